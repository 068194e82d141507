// The families on request (sweep, split, wide, chain, window): their names and
// filters, where they run (the report's rows too), what their chains walk,
// and when they are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "guarded.h"
#include "lab/families.h"
#include "lab/harness/vector_features.h"
#include "lab/ring.h"

extern "C" kernel_code chain_movd_movdqu_ld_lt_long, chain_ymm_vmovd_vmovdqu_ld_lt_long,
    chain_zmm_vmovd_vmovdqu64_ld_lt_long, chain_movd_movd_lt_long, chain_vmovd_vmovd_lt_long,
    chain_movd_vmovd_lt_long, chain_vmovd_movd_lt_long;

namespace {

constexpr uint32_t SSE3 = 1u << 0, OSXSAVE = 1u << 27, AVX = 1u << 28;
const cpu_state AVX2_ONLY{0xd, SSE3 | OSXSAVE | AVX, 0, 0x7};
const cpu_state AVX512{0xd, SSE3 | OSXSAVE | AVX, 1u << 16, 0xe7};
const cpu_state NO_SSE3{0x1, 0, 0, 0};

std::string family_of(const std::string& name)
{
    for (const char* f : {"sweep/", "split/line/", "split/page/", "wide/ymm/", "wide/zmm/", "chain/", "window/ymm/",
                          "window/zmm/", "window/"})
        if (name.starts_with(f))
            return f;
    return "";
}

int shown_offset(const std::string& name)
{
    return std::stoi(name.substr(name.rfind("/offset:") + 8));
}

// The parameters a name shows ("/offset:1/steps:3072"), in order.
std::vector<std::pair<std::string, double>> shown_params(const std::string& name)
{
    static const std::regex shown(R"(/(\w+):(\d+))");
    std::vector<std::pair<std::string, double>> params;
    for (std::sregex_iterator i(name.begin(), name.end(), shown), end; i != end; ++i)
        params.push_back({(*i)[1], std::stod((*i)[2])});
    return params;
}

// Every case of the families that run on request, for a processor in this
// state; but the forward and mem families', which have tests of their own
// (forward_test.cpp, mem_test.cpp).
std::vector<lab_case> on_request(const cpu_state& cpu)
{
    std::vector<lab_case> cases;
    for (const family& f : FAMILIES)
        if (!f.by_default && std::string(f.name) != "forward" && std::string(f.name) != "mem")
            for (lab_case& c : f.cases(cpu))
                cases.push_back(std::move(c));
    return cases;
}

// Where the case's argument lies from the buffer's base.
int buffer_offset(const lab_case& c)
{
    unsigned char base[1] = {};
    return static_cast<int>(static_cast<unsigned char*>(c.prepare(base)) - base);
}

TEST(SweepCases, NamesAreUniqueAndEachFamilyHasItsFilter)
{
    std::set<std::string> names;
    std::map<std::string, int> per_family;
    for (const lab_case& c : on_request(AVX512)) {
        EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
        const std::string family = family_of(c.name);
        EXPECT_NE(family, "") << c.name;
        ++per_family[family];
        EXPECT_TRUE(c.name.find("/offset:") != std::string::npos || family == "chain/") << c.name;
        // The parameters the name shows also reach the output as numbers.
        const auto shown = shown_params(c.name);
        ASSERT_EQ(c.params.size(), shown.size()) << c.name;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(c.params[i].name, shown[i].first) << c.name;
            EXPECT_EQ(c.params[i].value, shown[i].second) << c.name;
        }
    }
    EXPECT_EQ(per_family["sweep/"], 5 * 64);
    EXPECT_EQ(per_family["split/line/"], 3 * 64);
    EXPECT_EQ(per_family["split/page/"], 3 * 64);
    EXPECT_EQ(per_family["wide/ymm/"], 3 * 8);
    EXPECT_EQ(per_family["wide/zmm/"], 3 * 8);
    // Nine chains at two pass lengths, and the report's chain at two offsets.
    EXPECT_EQ(per_family["chain/"], 9 * 2 + 2);
    // In place and walking: two aligned kernels at offset 0, three others
    // (two for ZMM, which has no LDDQU) at offsets 0 and 4.
    EXPECT_EQ(per_family["window/"], 2 * (2 + 3 * 2));
    EXPECT_EQ(per_family["window/ymm/"], 2 * (2 + 3 * 2));
    EXPECT_EQ(per_family["window/zmm/"], 2 * (2 + 2 * 2));
}

// Every chain of the chain family is there with passes of its family's
// length and LONG_PASS times as long, the same steps a call: the pairs the
// pass-length check compares.
TEST(ChainCases, EachChainWithTwoPassLengths)
{
    std::map<std::string, std::vector<int>> steps;
    for (const lab_case& c : on_request(AVX512)) {
        if (!c.name.starts_with("chain/") || c.name.starts_with("chain/restarted/"))
            continue;
        const std::size_t at = c.name.rfind("/steps:");
        steps[c.name.substr(0, at)].push_back(std::stoi(c.name.substr(at + 7)));
    }
    for (const auto& [chain, lengths] : steps) {
        SCOPED_TRACE(chain);
        ASSERT_EQ(lengths.size(), 2u);
        EXPECT_EQ(lengths[1], LONG_PASS * lengths[0]);
    }
}

// The sweep's stream loads off a 16-byte boundary are measured in parts as
// the default rows' are, and so are the window family's that walk as they
// do; nothing else is.
TEST(SweepCases, MisalignedStreamLoadsAreMeasuredInParts)
{
    for (const lab_case& c : on_request(AVX512)) {
        SCOPED_TRACE(c.name);
        const bool walks = c.name.starts_with("sweep/") ||
                           (c.name.starts_with("window/") && !c.name.ends_with("/window:64"));
        const bool misaligned_load =
            walks && c.name.find("_ld_tp/") != std::string::npos && shown_offset(c.name) % 16 != 0;
        EXPECT_EQ(c.how, misaligned_load ? plan::in_parts : plan::whole);
    }
}

// A case is judged by the sentinel readings that speak for it: a load
// stream by its loads, a chain by its round trip, a store stream by
// neither; the wide streams and the mem family by all (see lab/case.h).
TEST(SweepCases, EachCaseWatchesWhatSpeaksForItsKernel)
{
    std::vector<lab_case> cases = on_request(AVX512);
    for (const family& f : FAMILIES)
        if (f.by_default || std::string(f.name) == "forward")
            for (lab_case& c : f.cases(AVX512))
                cases.push_back(std::move(c));
    int seen = 0;
    for (const lab_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& n = c.name;
        const bool chain = n.find("_lt") != std::string::npos || n.starts_with("forward/");
        const bool load = n.find("_ld_tp") != std::string::npos, store = n.find("_st_tp") != std::string::npos;
        if (n.starts_with("wide/"))
            continue;
        ++seen;
        EXPECT_EQ(c.watch.loads, load && !chain);
        EXPECT_EQ(c.watch.round_trip, chain);
        EXPECT_TRUE(chain || load || store);
    }
    EXPECT_GT(seen, 0);
}

// A split case's 16 bytes straddle a line (and, in the page family, a
// page) exactly when its offset is past 48; the line family never
// straddles a page. The work buffer is page-aligned.
TEST(SweepCases, SplitCasesStraddleExactlyWhereTheirNamesSay)
{
    for (const lab_case& c : on_request(AVX512)) {
        const std::string family = family_of(c.name);
        if (!family.starts_with("split/"))
            continue;
        SCOPED_TRACE(c.name);
        const bool splits = shown_offset(c.name) > 48;
        const int offset = buffer_offset(c);
        EXPECT_EQ(offset % 64, shown_offset(c.name));
        EXPECT_EQ(offset % 64 + 16 > 64, splits);
        EXPECT_EQ(offset % 4096 + 16 > 4096, family == "split/page/" && splits);
    }
}

TEST(SweepCases, SkippedWhereTheProcessorOrTheOsLacksTheirWidth)
{
    for (const lab_case& c : on_request(AVX2_ONLY)) {
        SCOPED_TRACE(c.name);
        if (family_of(c.name) == "wide/zmm/" || family_of(c.name) == "window/zmm/" || c.name.starts_with("chain/zmm/")) {
            EXPECT_STREQ(c.skip, "AVX-512 not enabled by this processor/OS (no AVX512F)");
        } else {
            EXPECT_EQ(c.skip, nullptr);
        }
    }
    for (const lab_case& c : on_request(NO_SSE3)) {
        SCOPED_TRACE(c.name);
        const bool needs_more = c.name.find("lddqu") != std::string::npos || c.name.starts_with("wide/") ||
                                c.name.starts_with("window/ymm/") || c.name.starts_with("window/zmm/") ||
                                (c.name.starts_with("chain/") && c.name.find("vmov") != std::string::npos);
        EXPECT_EQ(c.skip != nullptr, needs_more);
    }
}

// A window case's transfers cross no page: its window, from its argument,
// ends inside the argument's page (the work buffer is page-aligned), and
// the argument lies at the offset its name shows. So its misaligned cases
// split lines and never a page, unlike the report's streams.
TEST(WindowCases, EachWindowLiesInsideOnePage)
{
    int seen = 0;
    for (const lab_case& c : on_request(AVX512)) {
        if (!c.name.starts_with("window/"))
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_STREQ(c.params.back().name, "window");
        const int window = static_cast<int>(c.params.back().value);
        const int offset = buffer_offset(c);
        EXPECT_EQ(offset, shown_offset(c.name));
        EXPECT_LE(offset % static_cast<int>(PAGE) + window, static_cast<int>(PAGE));
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

// The cells a ring chain from `start` passes through before it comes back
// to `start`, each inside `mem`; 0 when it leaves `mem` or never comes back.
int ring_length(const guarded& mem, const unsigned char* start)
{
    const unsigned char* at = start;
    for (int cells = 1; cells <= BUFFER_SIZE; ++cells) {
        if (at < mem.begin() || at + 4 > mem.end())
            return 0;
        uint32_t next;
        std::memcpy(&next, at, sizeof next);
        at = reinterpret_cast<const unsigned char*>(uintptr_t{next});
        if (at == start)
            return cells;
    }
    return 0;
}

// A ring chain steps by the width of the register its loads fill: every
// step of a 256-bit chain lands 32 bytes on, of a 512-bit one 64, of a
// 128-bit one 16, so that no load overlaps the one before and each lies as
// its offset places it; a lap covers the window from the case's offset.
// Laid whether or not the processor can run the case.
TEST(SweepCases, RingChainsStepByTheirRegistersWidth)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    int rings = 0;
    for (const lab_case& c : on_request(AVX512)) {
        if (c.name.find("_ld_lt/") == std::string::npos || c.name.find("/same/") != std::string::npos ||
            c.name.starts_with("chain/restarted/"))
            continue;
        SCOPED_TRACE(c.name);
        const int width = c.name.find("zmm/") != std::string::npos   ? 64
                          : c.name.find("ymm/") != std::string::npos ? 32
                                                                     : 16;
        const unsigned char* const start = walk_of(c.prepare(mem.begin()));
        ASSERT_EQ(start, mem.begin() + shown_offset(c.name));
        const int lap = ring_length(mem, start);
        ASSERT_EQ(lap, WINDOW_SIZE / width);
        const unsigned char* at = start;
        for (int step = 1; step < lap; ++step) {
            uint32_t next;
            std::memcpy(&next, at, sizeof next);
            ASSERT_EQ(uintptr_t{next}, reinterpret_cast<uintptr_t>(at) + width) << "step " << step;
            at += width;
        }
        ++rings;
    }
    EXPECT_GT(rings, 0);
}

// Every case of the report's rows and of these families that can run here
// runs inside a guarded work buffer, with its chain laid as the harness
// lays it: a ring chain's argument is its cursor, its chain a ring inside
// the buffer, and a pass walks whole laps, so the walk stops where it
// started; the report's chain (chain/restarted/) ends one window on from
// its start; a round trip takes no argument.
TEST(SweepCases, EveryCaseRunsInsideTheWorkBuffer)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    unsigned char in[128] = {}, out[128];
    std::vector<lab_case> cases = family_named("report")->cases(cpu_state_here());
    for (lab_case& c : on_request(cpu_state_here()))
        cases.push_back(std::move(c));
    for (const lab_case& c : cases) {
        if (c.skip)
            continue;
        SCOPED_TRACE(c.name);
        void* const arg = c.prepare(mem.begin());
        const bool chase = c.name.find("_ld_lt/") != std::string::npos;
        const bool restarted = c.name.starts_with("chain/restarted/");
        const bool round_trip = c.name.find("_lt") != std::string::npos && !chase;
        unsigned char* const start = chase && !restarted ? walk_of(arg) : static_cast<unsigned char*>(arg);
        if (round_trip) {
            EXPECT_EQ(arg, nullptr);
        } else {
            ASSERT_GE(start, mem.begin());
            ASSERT_LT(start, mem.end());
        }
        if (chase && !restarted) {
            ASSERT_GT(ring_length(mem, start), 0) << "its chain leaves the buffer or never comes back";
        }
        uint64_t walk = 0;
        EXPECT_GT(call_with_regs(c.fn, arg, in, out, &walk), 0u);
        if (restarted) {
            EXPECT_EQ(walk, reinterpret_cast<uintptr_t>(start + WINDOW_SIZE));
        } else if (chase) {
            EXPECT_EQ(walk, reinterpret_cast<uintptr_t>(start));
            EXPECT_EQ(walk_of(arg), start);
        }
    }
}

// The chain family's kernels with long passes: LONG_PASS times the steps a
// pass, LONG_PASS times fewer passes.
const kernel LONG_PASS_KERNELS[] = {
    chain_movd_movdqu_ld_lt_long, chain_ymm_vmovd_vmovdqu_ld_lt_long, chain_zmm_vmovd_vmovdqu64_ld_lt_long,
    chain_movd_movd_lt_long,      chain_vmovd_vmovd_lt_long,          chain_movd_vmovd_lt_long,
    chain_vmovd_movd_lt_long,
};

// A chain case's `steps` are what its kernel walks a pass: the steps of a
// call over its passes; whole laps of its ring; the stretch of the
// report's chain (16 bytes a step) that a restarted pass walks.
TEST(ChainCases, StepsAreWhatTheKernelWalksAPass)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    unsigned char in[128] = {}, out[128];
    for (const lab_case& c : family_named("chain")->cases(cpu_state_here())) {
        if (c.skip)
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.params.empty());
        ASSERT_STREQ(c.params.back().name, "steps");
        const auto steps = static_cast<uint32_t>(c.params.back().value);
        const bool long_passes = std::find(std::begin(LONG_PASS_KERNELS), std::end(LONG_PASS_KERNELS), c.fn) !=
                                 std::end(LONG_PASS_KERNELS);
        const uint32_t passes = long_passes ? LAB_PASSES / LONG_PASS : LAB_PASSES;
        void* const arg = c.prepare(mem.begin());
        const bool restarted = c.name.starts_with("chain/restarted/");
        const int lap = arg && !restarted ? ring_length(mem, walk_of(arg)) : 0;
        uint64_t walk = 0;
        EXPECT_EQ(call_with_regs(c.fn, arg, in, out, &walk), passes * steps);
        if (restarted) {
            EXPECT_EQ(walk, reinterpret_cast<uintptr_t>(arg) + uint64_t{16} * steps);
        } else if (arg) {
            ASSERT_GT(lap, 0);
            EXPECT_EQ(steps % lap, 0u) << "a pass stops off its start, a lap is " << lap;
        }
    }
}

}  // namespace
