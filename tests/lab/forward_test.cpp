// The forward family: its cases (names, where their steps store and load,
// skips, references) and its kernels run (which bytes they load and store,
// in which order, and nothing else).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "guarded.h"
#include "lab/families.h"
#include "lab/harness/vector_features.h"

extern "C" kernel_code forward_movdqu, forward_movdqu_lddqu, forward_movdqu_movq, forward_movdqu_movd,
    forward_movq_movdqu, forward_movq_movq_movdqu, forward_ymm_vmovdqu, forward_zmm_vmovdqu64;

extern "C" {
uint32_t call_with_ymm(kernel fn, void* arg, const void* in, void* out, uint64_t* walk);
uint32_t call_with_zmm(kernel fn, void* arg, const void* in, void* out, uint64_t* walk);
}

namespace {

constexpr uint32_t SSE3 = 1u << 0, OSXSAVE = 1u << 27, AVX = 1u << 28;
const cpu_state AVX512{0xd, SSE3 | OSXSAVE | AVX, 1u << 16, 0xe7};
const cpu_state AVX2_ONLY{0xd, SSE3 | OSXSAVE | AVX, 0, 0x7};
const cpu_state NO_SSE3{0x1, 0, 0, 0};

std::vector<lab_case> forward_cases(const cpu_state& cpu)
{
    return family_named("forward")->cases(cpu);
}

// What a case's name says: its kind, the store's offset and the load's
// distance from the store.
struct shown {
    std::string kind;
    int store, load;
};

shown shown_by(const std::string& name)
{
    static const std::regex form(R"(^forward/(.+)/store:(\d+)/load:([+-]\d+)$)");
    std::smatch m;
    if (!std::regex_match(name, m, form))
        return {"", -1, 0};
    return {m[1], std::stoi(m[2]), std::stoi(m[3])};
}

// The store and load addresses a case's fixture writes, from the base.
struct steps {
    long store, load;
};

steps steps_of(const lab_case& c, unsigned char* base)
{
    unsigned char* at[2];
    EXPECT_EQ(c.prepare(base), base) << "the argument is the base";
    std::memcpy(at, base, sizeof at);
    return {at[0] - base, at[1] - base};
}

// The widths a kind's store and load transfer.
struct widths {
    int store, load;
};

const std::map<std::string, widths> WIDTHS = {
    {"same/movdqu", {16, 16}},  {"movdqu", {16, 16}},          {"lddqu", {16, 16}},
    {"movdqu_movq", {16, 8}},   {"movdqu_movd", {16, 4}},      {"movq_movq_movdqu", {16, 16}},
    {"movq_movdqu", {8, 16}},   {"ymm/vmovdqu", {32, 32}},     {"zmm/vmovdqu64", {64, 64}},
    {"page/movdqu", {16, 16}},  {"alias/movdqu", {16, 16}},
};

TEST(ForwardCases, NamesCountsAndWhatTheyReport)
{
    std::set<std::string> names;
    std::map<std::string, int> per_kind;
    std::set<std::pair<int, int>> matrix;
    for (const lab_case& c : forward_cases(AVX512)) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(names.insert(c.name).second) << "twice";
        const shown s = shown_by(c.name);
        ASSERT_EQ(WIDTHS.count(s.kind), 1u) << "unknown kind";
        ++per_kind[s.kind];
        if (s.kind == "movdqu")
            matrix.insert({s.store, s.load});
        EXPECT_EQ(c.how, plan::brief);
        EXPECT_EQ(c.skip, nullptr);
        ASSERT_EQ(c.params.size(), 2u);
        EXPECT_STREQ(c.params[0].name, "store");
        EXPECT_EQ(c.params[0].value, s.store);
        EXPECT_STREQ(c.params[1].name, "load");
        EXPECT_EQ(c.params[1].value, s.load);
    }
    // Every store offset in a line against every load distance -16..+16.
    EXPECT_EQ(matrix.size(), 64u * 33u);
    EXPECT_EQ(*matrix.begin(), std::make_pair(0, -16));
    EXPECT_EQ(*matrix.rbegin(), std::make_pair(63, 16));
    const std::map<std::string, int> want = {
        {"same/movdqu", 1},  {"movdqu", 64 * 33},     {"lddqu", 1 + 15},       {"movdqu_movq", 3 * 2},
        {"movdqu_movd", 3 * 4}, {"movq_movq_movdqu", 3}, {"movq_movdqu", 3 * 2}, {"ymm/vmovdqu", 3 * 3},
        {"zmm/vmovdqu64", 3 * 3}, {"page/movdqu", 3},  {"alias/movdqu", 5},
    };
    EXPECT_EQ(per_kind, want);
}

// Every case but the aliasing ones is read against the same-address step of
// its width, which comes before it in the list (so a whole run measures it
// first) and is its own kind's at store 0, load +0.
TEST(ForwardCases, ReadAgainstTheirWidthsSameAddressStep)
{
    std::set<std::string> before;
    for (const lab_case& c : forward_cases(AVX512)) {
        SCOPED_TRACE(c.name);
        const std::string kind = shown_by(c.name).kind;
        if (kind == "alias/movdqu") {
            EXPECT_FALSE(c.against);
        } else {
            ASSERT_TRUE(c.against);
            EXPECT_STREQ(c.against->counter, "forwarded");
            EXPECT_EQ(c.against->within, 0.25);
            const std::string reference = kind == "ymm/vmovdqu" || kind == "zmm/vmovdqu64"
                                              ? "forward/" + kind + "/store:0/load:+0"
                                              : "forward/same/movdqu/store:0/load:+0";
            EXPECT_EQ(c.against->reference, reference);
            EXPECT_TRUE(before.count(reference) || reference == c.name) << "listed after its reader";
        }
        before.insert(c.name);
    }
}

// A case forwarded when its step costs what its reference's costs, within
// the tolerance above or below; a step far cheaper than the reference's did
// not forward either (the reference measured something else).
TEST(ForwardCases, ForwardedOnlyWithinTheToleranceEitherSide)
{
    const std::vector<lab_case> cases = forward_cases(AVX512);
    const auto c = std::find_if(cases.begin(), cases.end(),
                                [](const lab_case& c) { return c.name == "forward/movdqu/store:17/load:-3"; });
    ASSERT_NE(c, cases.end());
    ASSERT_TRUE(c->against);
    const double reference = 9.0, within = c->against->within;
    const struct {
        double share;  // of the reference's cycles
        bool forwarded;
    } rows[] = {
        {1, true},
        {1 + 0.9 * within, true},
        {1 - 0.9 * within, true},
        {1 + 1.1 * within, false},
        {1 - 1.1 * within, false},
        {NAN, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(c->against->agrees(row.share * reference, reference), row.forwarded) << row.share;
}

TEST(ForwardCases, SkippedWhereTheProcessorOrTheOsLacksTheirWidth)
{
    for (const auto& [cpu, skipped] : {std::pair{AVX2_ONLY, std::set<std::string>{"zmm/vmovdqu64"}},
                                       std::pair{NO_SSE3, std::set<std::string>{"lddqu", "ymm/vmovdqu",
                                                                                "zmm/vmovdqu64"}}}) {
        for (const lab_case& c : forward_cases(cpu)) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.skip != nullptr, skipped.count(shown_by(c.name).kind) == 1);
        }
    }
}

// The fixture puts the store at the offset the name shows into a 64-byte
// line and the load at the distance it shows; both inside the buffer and
// clear of the two addresses at its base. Only the page cases split a page;
// the aliasing cases' loads do not overlap their stores and split no line.
TEST(ForwardCases, StepsLieWhereTheNamesSay)
{
    std::vector<unsigned char> buffer(BUFFER_SIZE);
    for (const lab_case& c : forward_cases(AVX512)) {
        SCOPED_TRACE(c.name);
        const shown s = shown_by(c.name);
        const widths w = WIDTHS.at(s.kind);
        const steps at = steps_of(c, buffer.data());
        EXPECT_EQ(at.store % 64, s.store);
        EXPECT_EQ(at.load - at.store, s.load);
        const int stored = s.kind == "movq_movq_movdqu" ? 16 : w.store;
        for (auto [from, bytes] : {std::pair{at.store, stored}, std::pair{at.load, w.load}}) {
            EXPECT_GE(from, 16);
            EXPECT_LE(from + bytes, BUFFER_SIZE);
            EXPECT_EQ(from / 4096 != (from + bytes - 1) / 4096, s.kind == "page/movdqu") << "page split at " << from;
        }
        if (s.kind == "alias/movdqu") {
            EXPECT_TRUE(at.load >= at.store + 16 || at.load + 16 <= at.store);
            EXPECT_EQ(at.load / 64, (at.load + 15) / 64) << "the load splits a line";
        }
    }
}

// ---- The kernels ----

const unsigned char CANARY = 0x5a;
constexpr uint32_t STEPS = LAB_PASSES * OPS_PER_PASS;

typedef uint32_t (*call)(kernel, void*, const void*, void*, uint64_t*);

struct forward_kernel {
    const char* name;
    kernel fn;
    int load, store;  // bytes
    int second;       // the second store's displacement, or 0
    call with;        // the caller that sets and captures its register
    vector_feature needs;
};

const forward_kernel KERNELS[] = {
    {"movdqu", forward_movdqu, 16, 16, 0, call_with_regs, vector_feature::sse3},
    {"movdqu_lddqu", forward_movdqu_lddqu, 16, 16, 0, call_with_regs, vector_feature::sse3},
    {"movdqu_movq", forward_movdqu_movq, 8, 16, 0, call_with_regs, vector_feature::sse3},
    {"movdqu_movd", forward_movdqu_movd, 4, 16, 0, call_with_regs, vector_feature::sse3},
    {"movq_movdqu", forward_movq_movdqu, 16, 8, 0, call_with_regs, vector_feature::sse3},
    {"movq_movq_movdqu", forward_movq_movq_movdqu, 16, 8, 8, call_with_regs, vector_feature::sse3},
    {"ymm_vmovdqu", forward_ymm_vmovdqu, 32, 32, 0, call_with_ymm, vector_feature::avx},
    {"zmm_vmovdqu64", forward_zmm_vmovdqu64, 64, 64, 0, call_with_zmm, vector_feature::avx512},
};

class ForwardKernels : public ::testing::TestWithParam<forward_kernel> {
protected:
    void SetUp() override
    {
        if (const char* why = missing_feature(GetParam().needs, cpu_state_here()))
            GTEST_SKIP() << why;
    }
};

// Eight registers of up to 64 bytes each.
struct registers {
    unsigned char in[512];
    unsigned char out[512] = {};
    uint64_t walk = 0;
    registers()
    {
        for (int i = 0; i < 512; ++i)
            in[i] = static_cast<unsigned char>(0x80 + i * 3 % 127);
    }
};

// Load and store apart, at the two ends of a guarded buffer, so that a byte
// touched beyond either faults: every step stores the loaded bytes (zero-
// extended to the store's width), and nothing else in the buffer changes.
TEST_P(ForwardKernels, StoreWhatTheyLoadAndTouchNothingElse)
{
    const forward_kernel& k = GetParam();
    guarded mem(2);
    ASSERT_NE(mem.map, nullptr);
    std::memset(mem.begin(), CANARY, 2 * PAGE);
    unsigned char* const load = mem.begin() + 16;
    for (int i = 0; i < k.load; ++i)
        load[i] = static_cast<unsigned char>(i + 1);
    const int stored = k.second + k.store;
    unsigned char* const store = mem.end() - stored;
    unsigned char* at[2] = {store, load};
    std::memcpy(mem.begin(), at, sizeof at);

    registers regs;
    EXPECT_EQ(k.with(k.fn, mem.begin(), regs.in, regs.out, &regs.walk), STEPS);

    unsigned char value[64] = {};
    std::memcpy(value, load, k.load);
    for (int i = 0; i < 2 * static_cast<int>(PAGE); ++i) {
        const unsigned char* p = mem.begin() + i;
        unsigned char want = mem.begin()[i];
        if (p >= store && p < store + stored)
            want = value[(p - store) % k.store];
        else if (p >= mem.begin() + 16)
            want = p < load + k.load ? load[p - load] : CANARY;
        ASSERT_EQ(*p, want) << "byte " << i;
    }
    // The register holds the loaded value; a YMM or ZMM kernel leaves the
    // upper halves cleared.
    EXPECT_EQ(std::memcmp(regs.out, value, 16), 0);
    const int width = std::max(k.load, 16);
    for (int i = 16; i < width; ++i)
        EXPECT_EQ(regs.out[i], 0) << "byte " << i << " of the register";
}

// Each step loads first: a call with the load and the store at one address
// picks up what memory holds, not what the register held (the low bytes
// that every store writes back as loaded stay as they were, and the
// register's low 16 bytes, all that VZEROUPPER leaves, hold them); where the
// stores write back all they loaded, memory is left as it was.
TEST_P(ForwardKernels, EachStepLoadsBeforeItStores)
{
    const forward_kernel& k = GetParam();
    guarded mem(1);
    ASSERT_NE(mem.map, nullptr);
    unsigned char* const at = mem.begin() + 64;
    for (int i = 0; i < 64; ++i)
        at[i] = static_cast<unsigned char>(0x11 * (i % 15 + 1));
    unsigned char before[64];
    std::memcpy(before, at, 64);
    unsigned char* addresses[2] = {at, at};
    std::memcpy(mem.begin(), addresses, sizeof addresses);

    registers regs;
    EXPECT_EQ(k.with(k.fn, mem.begin(), regs.in, regs.out, &regs.walk), STEPS);
    EXPECT_EQ(std::memcmp(regs.out, before, std::min({k.load, k.store, 16})), 0) << "the register's value came back";
    if (k.load >= k.store && !k.second) {
        EXPECT_EQ(std::memcmp(at, before, 64), 0) << "the register's value was stored";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ForwardKernels, ::testing::ValuesIn(KERNELS),
                         [](const auto& info) { return std::string(info.param.name); });

// Every case that can run here runs in a guarded work buffer, as the
// harness lays it.
TEST(ForwardCases, EveryCaseRunsInsideTheWorkBuffer)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    registers regs;
    for (const lab_case& c : forward_cases(cpu_state_here())) {
        if (c.skip)
            continue;
        SCOPED_TRACE(c.name);
        call with = c.fn == forward_ymm_vmovdqu     ? call_with_ymm
                    : c.fn == forward_zmm_vmovdqu64 ? call_with_zmm
                                                    : call_with_regs;
        EXPECT_EQ(with(c.fn, c.prepare(mem.begin()), regs.in, regs.out, &regs.walk), STEPS);
    }
}

}  // namespace
