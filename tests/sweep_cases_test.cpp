// The extra families' cases: their names and filters, where they run, and
// when they are skipped.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "guarded.h"
#include "lab/report_cases.h"
#include "lab/sweep_cases.h"

namespace {

constexpr uint32_t SSE3 = 1u << 0, OSXSAVE = 1u << 27, AVX = 1u << 28;
const cpu_state AVX2_ONLY{0xd, SSE3 | OSXSAVE | AVX, 0, 0x7};
const cpu_state AVX512{0xd, SSE3 | OSXSAVE | AVX, 1u << 16, 0xe7};
const cpu_state NO_SSE3{0x1, 0, 0, 0};

std::string family_of(const std::string& name)
{
    for (const char* f : {"sweep/", "split/line/", "split/page/", "wide/ymm/", "wide/zmm/"})
        if (name.starts_with(f))
            return f;
    return "";
}

int shown_offset(const std::string& name)
{
    return std::stoi(name.substr(name.rfind("/offset:") + 8));
}

TEST(SweepCases, NamesAreUniqueAndEachFamilyHasItsFilter)
{
    std::set<std::string> names;
    std::map<std::string, int> per_family;
    for (const lab_case& c : sweep_cases(AVX512)) {
        EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
        const std::string family = family_of(c.name);
        EXPECT_NE(family, "") << c.name;
        ++per_family[family];
        EXPECT_NE(c.name.find("/offset:"), std::string::npos) << c.name;
    }
    EXPECT_EQ(per_family["sweep/"], 5 * 64);
    EXPECT_EQ(per_family["split/line/"], 3 * 64);
    EXPECT_EQ(per_family["split/page/"], 3 * 64);
    EXPECT_EQ(per_family["wide/ymm/"], 3 * 8);
    EXPECT_EQ(per_family["wide/zmm/"], 3 * 8);
}

// The sweep's stream loads off a 16-byte boundary are measured in parts as
// the default rows' are, and nothing else is.
TEST(SweepCases, MisalignedStreamLoadsAreMeasuredInParts)
{
    for (const lab_case& c : sweep_cases(AVX512)) {
        SCOPED_TRACE(c.name);
        const bool misaligned_load = c.name.starts_with("sweep/") && c.name.find("_ld_tp/") != std::string::npos &&
                                     shown_offset(c.name) % 16 != 0;
        EXPECT_EQ(c.parts, misaligned_load ? WANDERING_PARTS : 1);
    }
}

// A split case's 16 bytes straddle a line (and, in the page family, a
// page) exactly when its offset is past 48; the line family never
// straddles a page. The work buffer is page-aligned.
TEST(SweepCases, SplitCasesStraddleExactlyWhereTheirNamesSay)
{
    for (const lab_case& c : sweep_cases(AVX512)) {
        const std::string family = family_of(c.name);
        if (!family.starts_with("split/"))
            continue;
        SCOPED_TRACE(c.name);
        const bool splits = shown_offset(c.name) > 48;
        EXPECT_EQ(c.offset % 64, shown_offset(c.name));
        EXPECT_EQ(c.offset % 64 + 16 > 64, splits);
        EXPECT_EQ(c.offset % 4096 + 16 > 4096, family == "split/page/" && splits);
    }
}

TEST(SweepCases, SkippedWhereTheProcessorOrTheOsLacksTheirWidth)
{
    for (const lab_case& c : sweep_cases(AVX2_ONLY)) {
        SCOPED_TRACE(c.name);
        if (family_of(c.name) == "wide/zmm/") {
            EXPECT_STREQ(c.skip, "AVX-512 not enabled by this processor/OS (no AVX512F)");
        } else {
            EXPECT_EQ(c.skip, nullptr);
        }
    }
    for (const lab_case& c : sweep_cases(NO_SSE3)) {
        SCOPED_TRACE(c.name);
        const bool needs_more = c.name.find("lddqu") != std::string::npos || c.name.starts_with("wide/");
        EXPECT_EQ(c.skip != nullptr, needs_more);
    }
}

// Every case that can run here runs inside a guarded work buffer, with its
// chain laid as the harness lays it: a chain ends one window on from its
// start.
TEST(SweepCases, EveryCaseRunsInsideTheWorkBuffer)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    unsigned char in[128] = {}, out[128];
    for (const lab_case& c : sweep_cases()) {
        if (c.skip)
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.offset, 0);
        if (c.lay)
            c.lay(mem.begin(), c.offset);
        uint64_t walk = 0;
        EXPECT_GT(call_with_regs(c.fn, mem.begin() + c.offset, in, out, &walk), 0u);
        if (c.lay) {
            EXPECT_EQ(walk, reinterpret_cast<uintptr_t>(mem.begin() + c.offset + WINDOW_SIZE));
        }
    }
}

}  // namespace
