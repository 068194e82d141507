// xmmlab's own kernel shapes run (the split and wide families', the ring
// chains of every family): what they return, which memory they touch, what
// they leave in the registers.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "guarded.h"
#include "lab/case.h"
#include "lab/families.h"
#include "lab/harness/vector_features.h"
#include "lab/ring.h"

extern "C" kernel_code split_movdqu_ld_tp, split_lddqu_ld_tp, split_movdqu_st_tp, wide_ymm_vmovdqa_ld_tp,
    wide_ymm_vmovdqu_ld_tp, wide_ymm_vmovdqa_st_tp, wide_ymm_vmovdqu_st_tp, wide_ymm_vmovd_vmovdqa_ld_lt,
    wide_ymm_vmovd_vmovdqu_ld_lt, wide_zmm_vmovdqa64_ld_tp, wide_zmm_vmovdqu64_ld_tp,
    wide_zmm_vmovdqa64_st_tp, wide_zmm_vmovdqu64_st_tp, wide_zmm_vmovd_vmovdqa64_ld_lt,
    wide_zmm_vmovd_vmovdqu64_ld_lt, lab_movd_movdqa_ld_lt, lab_movd_movdqu_ld_lt, lab_movd_lddqu_ld_lt,
    sweep_movd_movdqu_ld_lt, sweep_movd_lddqu_ld_lt, chain_movd_movdqu_ld_lt, chain_movd_movdqu_ld_lt_long,
    chain_ymm_vmovd_vmovdqu_ld_lt, chain_ymm_vmovd_vmovdqu_ld_lt_long, chain_zmm_vmovd_vmovdqu64_ld_lt,
    chain_zmm_vmovd_vmovdqu64_ld_lt_long, chain_movd_movd_lt, chain_movd_movd_lt_long, chain_vmovd_vmovd_lt,
    chain_vmovd_vmovd_lt_long, chain_movd_vmovd_lt, chain_movd_vmovd_lt_long, chain_vmovd_movd_lt,
    chain_vmovd_movd_lt_long;

extern "C" {
uint32_t call_with_ymm(kernel fn, void* arg, const void* in, void* out, uint64_t* walk);
uint32_t call_with_zmm(kernel fn, void* arg, const void* in, void* out, uint64_t* walk);
}

namespace {

const unsigned char CANARY = 0x5a;

// Eight vector registers of up to 64 bytes, filled with distinct bytes.
struct registers {
    unsigned char in[512];
    unsigned char out[512];
    uint64_t walk = 0;
    registers()
    {
        for (int i = 0; i < 512; ++i)
            in[i] = static_cast<unsigned char>(0x80 + i * 3 % 127);
        std::memset(out, 0, sizeof out);
    }
};

// ---- The same-address form ----

struct same_kernel {
    const char* name;
    kernel fn;
    bool store;
};

const same_kernel SAME[] = {
    {"split_movdqu_ld_tp", split_movdqu_ld_tp, false},
    {"split_lddqu_ld_tp", split_lddqu_ld_tp, false},
    {"split_movdqu_st_tp", split_movdqu_st_tp, true},
};

constexpr uint32_t SAME_OPS = LAB_PASSES * OPS_PER_PASS;

// At the first and the last 16 bytes of a guarded page, so that a byte read
// or written before or after those 16 faults; and across the page boundary.
TEST(SameAddressKernels, TouchOnlyTheSixteenBytesAtTheirArgument)
{
    guarded mem(2);
    ASSERT_NE(mem.map, nullptr);
    for (int i = 0; i < 2 * static_cast<int>(PAGE); ++i)
        mem.begin()[i] = static_cast<unsigned char>(i * 7 % 251);
    for (const auto& k : SAME) {
        for (unsigned char* at : {mem.begin(), mem.end() - 16, mem.begin() + PAGE - 7}) {
            SCOPED_TRACE(std::string(k.name) + " at page offset " + std::to_string(at - mem.begin()));
            unsigned char before[16];
            std::memcpy(before, at, 16);
            registers regs;
            EXPECT_EQ(call_with_regs(k.fn, at, regs.in, regs.out, &regs.walk), SAME_OPS);
            if (k.store) {
                EXPECT_EQ(std::memcmp(at, regs.in + 112, 16), 0) << "XMM7 is not the last store";
                EXPECT_EQ(std::memcmp(regs.out, regs.in, 128), 0) << "a vector register changed";
                std::memcpy(at, before, 16);
            } else {
                for (int r = 0; r < 8; ++r)
                    EXPECT_EQ(std::memcmp(regs.out + 16 * r, at, 16), 0) << "XMM" << r;
            }
        }
    }
}

// Where a case puts its argument in the work buffer.
int buffer_offset_of(const char* family_name, const std::string& case_name)
{
    unsigned char base[1] = {};
    for (const lab_case& c : family_named(family_name)->cases(cpu_state_here()))
        if (c.name == case_name)
            return static_cast<int>(static_cast<unsigned char*>(c.prepare(base)) - base);
    ADD_FAILURE() << "no case " << case_name;
    return 0;
}

// The stores write nothing but their 16 bytes, wherever the split cases
// put them in the work buffer.
TEST(SameAddressKernels, StoresLeaveTheRestOfTheBuffer)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    for (int offset : {0, 1, buffer_offset_of("split", "split/line/movdqu_st_tp/offset:60"),
                       buffer_offset_of("split", "split/page/movdqu_st_tp/offset:63")}) {
        SCOPED_TRACE(offset);
        std::memset(mem.begin(), CANARY, BUFFER_SIZE);
        registers regs;
        EXPECT_EQ(call_with_regs(split_movdqu_st_tp, mem.begin() + offset, regs.in, regs.out, &regs.walk),
                  SAME_OPS);
        for (int i = 0; i < BUFFER_SIZE; ++i) {
            const int rel = i - offset;
            const unsigned char want = rel >= 0 && rel < 16 ? regs.in[112 + rel] : CANARY;
            ASSERT_EQ(mem.begin()[i], want) << "byte " << i;
        }
    }
}

// ---- The 256- and 512-bit kernels ----

typedef uint32_t (*wide_call)(kernel, void*, const void*, void*, uint64_t*);

struct wide_kind {
    const char* name;
    int width;
    vector_feature needs;
    wide_call call;
    kernel load_aligned, load, store_aligned, store;
};

const wide_kind YMM = {"ymm", 32, vector_feature::avx, call_with_ymm,
                       wide_ymm_vmovdqa_ld_tp, wide_ymm_vmovdqu_ld_tp,
                       wide_ymm_vmovdqa_st_tp, wide_ymm_vmovdqu_st_tp};
const wide_kind ZMM = {"zmm", 64, vector_feature::avx512, call_with_zmm,
                       wide_zmm_vmovdqa64_ld_tp, wide_zmm_vmovdqu64_ld_tp,
                       wide_zmm_vmovdqa64_st_tp, wide_zmm_vmovdqu64_st_tp};

const int OFFSETS[] = {0, 1, 2, 4, 8, 16, 32, 63};

class WideKernels : public ::testing::TestWithParam<wide_kind> {
protected:
    void SetUp() override
    {
        if (const char* why = missing_feature(GetParam().needs, cpu_state_here()))
            GTEST_SKIP() << why;
    }
    int width() const { return GetParam().width; }
    uint32_t ops() const { return LAB_PASSES * (WINDOW_SIZE / width()); }
    uint32_t call(kernel fn, void* arg, registers& regs) const
    {
        return GetParam().call(fn, arg, regs.in, regs.out, &regs.walk);
    }
    // After VZEROUPPER only the low 16 bytes of each register remain.
    void expect_upper_cleared(const registers& regs) const
    {
        for (int r = 0; r < 8; ++r)
            for (int i = 16; i < width(); ++i)
                ASSERT_EQ(regs.out[width() * r + i], 0) << "byte " << i << " of register " << r;
    }
};

TEST_P(WideKernels, StreamsReturnTheirTransfersAndStayInsideTheWindow)
{
    guarded mem(WINDOW_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    const wide_kind& w = GetParam();
    for (kernel fn : {w.load_aligned, w.load, w.store_aligned, w.store}) {
        registers regs;
        EXPECT_EQ(call(fn, mem.begin(), regs), ops());
    }
}

TEST_P(WideKernels, StoresWriteTheRegisterPatternOverExactlyTheWindow)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    const wide_kind& w = GetParam();
    const int block = 8 * width();
    for (int offset : OFFSETS) {
        for (kernel fn : {w.store_aligned, w.store}) {
            if (fn == w.store_aligned && offset % width())
                continue;
            SCOPED_TRACE("offset " + std::to_string(offset) + (fn == w.store ? " unaligned" : " aligned"));
            std::memset(mem.begin(), CANARY, BUFFER_SIZE);
            registers regs;
            EXPECT_EQ(call(fn, mem.begin() + offset, regs), ops());
            for (int i = 0; i < BUFFER_SIZE; ++i) {
                const int rel = i - offset;
                const unsigned char want = rel >= 0 && rel < WINDOW_SIZE ? regs.in[rel % block] : CANARY;
                ASSERT_EQ(mem.begin()[i], want) << "byte " << i << " of the buffer";
            }
            for (int r = 0; r < 8; ++r)
                EXPECT_EQ(std::memcmp(regs.out + width() * r, regs.in + width() * r, 16), 0) << "register " << r;
            expect_upper_cleared(regs);
        }
    }
}

// A load kernel leaves register k holding the low 16 bytes of the last
// block's k-th transfer.
TEST_P(WideKernels, LoadsLeaveTheLastBlockInTheRegisters)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    for (int i = 0; i < BUFFER_SIZE; ++i)
        mem.begin()[i] = static_cast<unsigned char>(i * 7 % 251);
    const wide_kind& w = GetParam();
    const int last_block = WINDOW_SIZE - 8 * width();
    for (int offset : OFFSETS) {
        for (kernel fn : {w.load_aligned, w.load}) {
            if (fn == w.load_aligned && offset % width())
                continue;
            SCOPED_TRACE("offset " + std::to_string(offset) + (fn == w.load ? " unaligned" : " aligned"));
            registers regs;
            EXPECT_EQ(call(fn, mem.begin() + offset, regs), ops());
            for (int r = 0; r < 8; ++r)
                EXPECT_EQ(std::memcmp(regs.out + width() * r, mem.begin() + offset + last_block + width() * r, 16), 0)
                    << "register " << r;
            expect_upper_cleared(regs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, WideKernels, ::testing::Values(YMM, ZMM),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The ring chains ----

// link_ring: each cell points one step on, the last back to the start, and
// no other byte changes.
TEST(RingChains, EachCellPointsOneStepOnAndTheLastBackToTheStart)
{
    unsigned char buffer[128];
    std::memset(buffer, CANARY, sizeof buffer);
    unsigned char* const start = buffer + 3;
    link_ring(start, 20, 5);
    for (int i = 0; i < static_cast<int>(sizeof buffer); ++i) {
        const int rel = i - 3;
        if (rel >= 0 && rel % 20 < 4 && rel / 20 < 5)
            continue;
        ASSERT_EQ(buffer[i], CANARY) << "byte " << i;
    }
    for (int k = 0; k < 5; ++k) {
        uint32_t cell;
        std::memcpy(&cell, start + 20 * k, sizeof cell);
        EXPECT_EQ(cell, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start + 20 * ((k + 1) % 5)))) << k;
    }
}

// Every ring chain kernel of the lab, and the bytes a step of it loads.
struct ring_kernel {
    const char* name;
    kernel fn;
    int step;
    std::optional<vector_feature> needs;
};

constexpr auto SSE3 = vector_feature::sse3;
constexpr auto AVX = vector_feature::avx;
constexpr auto AVX512 = vector_feature::avx512;

const ring_kernel RINGS[] = {
    {"lab_movd_movdqa_ld_lt", lab_movd_movdqa_ld_lt, 16, {}},
    {"lab_movd_movdqu_ld_lt", lab_movd_movdqu_ld_lt, 16, {}},
    {"lab_movd_lddqu_ld_lt", lab_movd_lddqu_ld_lt, 16, SSE3},
    {"sweep_movd_movdqu_ld_lt", sweep_movd_movdqu_ld_lt, 16, {}},
    {"sweep_movd_lddqu_ld_lt", sweep_movd_lddqu_ld_lt, 16, SSE3},
    {"wide_ymm_vmovd_vmovdqa_ld_lt", wide_ymm_vmovd_vmovdqa_ld_lt, 32, AVX},
    {"wide_ymm_vmovd_vmovdqu_ld_lt", wide_ymm_vmovd_vmovdqu_ld_lt, 32, AVX},
    {"wide_zmm_vmovd_vmovdqa64_ld_lt", wide_zmm_vmovd_vmovdqa64_ld_lt, 64, AVX512},
    {"wide_zmm_vmovd_vmovdqu64_ld_lt", wide_zmm_vmovd_vmovdqu64_ld_lt, 64, AVX512},
    {"chain_movd_movdqu_ld_lt", chain_movd_movdqu_ld_lt, 16, {}},
    {"chain_movd_movdqu_ld_lt_long", chain_movd_movdqu_ld_lt_long, 16, {}},
    {"chain_ymm_vmovd_vmovdqu_ld_lt", chain_ymm_vmovd_vmovdqu_ld_lt, 32, AVX},
    {"chain_ymm_vmovd_vmovdqu_ld_lt_long", chain_ymm_vmovd_vmovdqu_ld_lt_long, 32, AVX},
    {"chain_zmm_vmovd_vmovdqu64_ld_lt", chain_zmm_vmovd_vmovdqu64_ld_lt, 64, AVX512},
    {"chain_zmm_vmovd_vmovdqu64_ld_lt_long", chain_zmm_vmovd_vmovdqu64_ld_lt_long, 64, AVX512},
};

class RingKernels : public ::testing::TestWithParam<ring_kernel> {
protected:
    void SetUp() override
    {
        if (GetParam().needs)
            if (const char* why = missing_feature(*GetParam().needs, cpu_state_here()))
                GTEST_SKIP() << why;
    }
    int step() const { return GetParam().step; }
    // Steps a call: a pass is one lap of the window's ring, in every pass length.
    uint32_t ops() const { return LAB_PASSES * RING_STEPS(step()); }
    uint32_t call(void* cursor, registers& regs) const
    {
        const wide_call with = step() == 64 ? call_with_zmm : step() == 32 ? call_with_ymm : call_with_regs;
        return with(GetParam().fn, cursor, regs.in, regs.out, &regs.walk);
    }
    // Only register 0 changes, and a wide chain clears the upper halves.
    void expect_other_registers_kept(const registers& regs) const
    {
        for (int r = 1; r < 8; ++r)
            EXPECT_EQ(std::memcmp(regs.out + step() * r, regs.in + step() * r, 16), 0) << "register " << r;
        for (int r = 0; r < 8; ++r)
            for (int i = 16; i < step(); ++i)
                ASSERT_EQ(regs.out[step() * r + i], 0) << "byte " << i << " of register " << r;
    }
};

// A ring over exactly the window, between guard pages: every pass walks
// one lap and the walk stops where it started, inside the window.
TEST_P(RingKernels, ALapAPassInsideTheWindow)
{
    guarded mem(WINDOW_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    link_ring(mem.begin(), step(), RING_STEPS(step()));
    unsigned char* cursor = mem.begin();
    registers regs;
    EXPECT_EQ(call(&cursor, regs), ops());
    EXPECT_EQ(cursor, mem.begin());
    EXPECT_EQ(regs.walk, reinterpret_cast<uintptr_t>(mem.begin()));
    expect_other_registers_kept(regs);
}

// A ring whose length divides no call's steps: where the walk stops shows
// that it took every step, and that each call set off from where the last
// one stopped (the cursor), not from the ring's start.
TEST_P(RingKernels, EachCallCarriesOnWhereTheLastStopped)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    const int cells = 16000 / step();
    const bool aligned_only = std::strstr(GetParam().name, "movdqa") != nullptr;
    for (int offset : {0, 1}) {
        if (aligned_only && offset)
            continue;
        SCOPED_TRACE("offset " + std::to_string(offset));
        unsigned char* const start = mem.begin() + offset;
        link_ring(start, step(), cells);
        unsigned char* cursor = start;
        for (uint64_t calls = 1; calls <= 3; ++calls) {
            registers regs;
            EXPECT_EQ(call(&cursor, regs), ops());
            unsigned char* const stop = start + step() * (calls * ops() % cells);
            EXPECT_EQ(cursor, stop) << "after call " << calls;
            EXPECT_EQ(regs.walk, reinterpret_cast<uintptr_t>(stop));
            expect_other_registers_kept(regs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lab, RingKernels, ::testing::ValuesIn(RINGS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The window family ----

typedef uint32_t (*vector_call)(kernel, void*, const void*, void*, uint64_t*);

// Every window case as the harness prepares it, in a guarded work buffer: a
// store case writes its registers over exactly its window from its
// argument, block after block (where a block is larger than its window,
// its last registers last), and nothing else; a load case leaves each
// register holding its transfer of the window's last block. Each makes
// WINDOW_SIZE / width transfers a pass, keeps the low 16 bytes of the
// registers it stores and, if wide, clears the upper register state.
TEST(WindowKernels, EachCaseTransfersExactlyItsWindow)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    int ran = 0;
    for (const lab_case& c : family_named("window")->cases(cpu_state_here())) {
        if (c.skip)
            continue;
        SCOPED_TRACE(c.name);
        const int width = c.name.starts_with("window/zmm/") ? 64 : c.name.starts_with("window/ymm/") ? 32 : 16;
        const vector_call call = width == 64 ? call_with_zmm : width == 32 ? call_with_ymm : call_with_regs;
        const int block = 8 * width;
        ASSERT_STREQ(c.params.back().name, "window");
        const int window = static_cast<int>(c.params.back().value);
        const bool store = c.name.find("_st_tp/") != std::string::npos;
        for (int i = 0; i < BUFFER_SIZE; ++i)
            mem.begin()[i] = store ? CANARY : static_cast<unsigned char>(i * 7 % 251);
        unsigned char* const at = static_cast<unsigned char*>(c.prepare(mem.begin()));
        registers regs;
        EXPECT_EQ(call(c.fn, at, regs.in, regs.out, &regs.walk), uint32_t{LAB_PASSES} * (WINDOW_SIZE / width));
        if (store) {
            for (int i = 0; i < BUFFER_SIZE; ++i) {
                const long rel = mem.begin() + i - at;
                // Its last writer: the window's last register, or the block's.
                const long from = window < block ? block - window + rel : rel % block;
                const unsigned char want = rel >= 0 && rel < window ? regs.in[from] : CANARY;
                ASSERT_EQ(mem.begin()[i], want) << "byte " << i << " of the buffer";
            }
            for (int r = 0; r < 8; ++r)
                EXPECT_EQ(std::memcmp(regs.out + width * r, regs.in + width * r, 16), 0) << "register " << r;
        } else {
            const int last_block = window > block ? window - block : 0;
            for (int r = 0; r < 8; ++r)
                EXPECT_EQ(std::memcmp(regs.out + width * r, at + last_block + width * r % window, 16), 0)
                    << "register " << r;
        }
        for (int r = 0; r < 8; ++r)
            for (int i = 16; i < width; ++i)
                ASSERT_EQ(regs.out[width * r + i], 0) << "byte " << i << " of register " << r;
        ++ran;
    }
    EXPECT_GT(ran, 0);
}

// ---- The chain family's round trips ----

struct round_trip {
    const char* name;
    kernel fn;
    bool vex;  // needs AVX
};

const round_trip ROUND_TRIPS[] = {
    {"chain_movd_movd_lt", chain_movd_movd_lt, false},
    {"chain_movd_movd_lt_long", chain_movd_movd_lt_long, false},
    {"chain_vmovd_vmovd_lt", chain_vmovd_vmovd_lt, true},
    {"chain_vmovd_vmovd_lt_long", chain_vmovd_vmovd_lt_long, true},
    {"chain_movd_vmovd_lt", chain_movd_vmovd_lt, true},
    {"chain_movd_vmovd_lt_long", chain_movd_vmovd_lt_long, true},
    {"chain_vmovd_movd_lt", chain_vmovd_movd_lt, true},
    {"chain_vmovd_movd_lt_long", chain_vmovd_movd_lt_long, true},
};

// They read no memory (a null argument would fault), make as many steps a
// call whatever their pass length, and hand the walking register back as
// they found it.
TEST(ChainRoundTrips, KeepTheWalkingRegister)
{
    const bool avx = missing_feature(vector_feature::avx, cpu_state_here()) == nullptr;
    for (const round_trip& k : ROUND_TRIPS) {
        if (k.vex && !avx)
            continue;
        SCOPED_TRACE(k.name);
        registers regs;
        regs.walk = 0x12345678;
        EXPECT_EQ(call_with_regs(k.fn, nullptr, regs.in, regs.out, &regs.walk), uint32_t{LAB_PASSES} * OPS_PER_PASS);
        EXPECT_EQ(regs.walk, 0x12345678u);
        EXPECT_EQ(std::memcmp(regs.out + 16, regs.in + 16, 112), 0) << "XMM1..XMM7 changed";
    }
}

}  // namespace
