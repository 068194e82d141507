// The kernels run: what they return, which memory they touch, what they
// leave in the registers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guarded.h"
#include "latency/chain_kernels.h"
#include "latency/chain_layouts.h"
#include "throughput/stream_kernels.h"

namespace {

constexpr uint32_t ALL_OPS = PASSES * OPS_PER_PASS;

struct named_kernel {
    const char* name;
    kernel fn;
};

const named_kernel loads[] = {
    {"movdqa_ld_tp", movdqa_ld_tp}, {"movdqu_ld_tp", movdqu_ld_tp}, {"lddqu_ld_tp", lddqu_ld_tp}};
const named_kernel stores[] = {{"movdqa_st_tp", movdqa_st_tp}, {"movdqu_st_tp", movdqu_st_tp}};
const named_kernel chains[] = {{"movd_movdqa_ld_lt", movd_movdqa_ld_lt},
                               {"movd_movdqu_ld_lt", movd_movdqu_ld_lt},
                               {"movd_lddqu_ld_lt", movd_lddqu_ld_lt}};
const int OFFSETS[] = {0, 1, 2, 4, 8};

bool aligned_only(const char* name)
{
    return std::strstr(name, "movdqa") != nullptr;
}

// 128 distinct, recognisable register bytes.
struct registers {
    unsigned char in[128];
    unsigned char out[128];
    uint64_t walk = 0;
    registers()
    {
        for (int i = 0; i < 128; ++i)
            in[i] = static_cast<unsigned char>(0x80 + i);
        std::memset(out, 0, sizeof out);
    }
    uint32_t call(kernel fn, void* arg) { return call_with_regs(fn, arg, in, out, &walk); }
};

// Exactly the WINDOW_SIZE bytes between two guard pages: any access outside
// faults, before or after.
TEST(StreamKernels, ReturnOpsAndStayInsideTheirWindow)
{
    guarded mem(WINDOW_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    for (const auto& k : loads) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.fn(mem.begin()), ALL_OPS);
    }
    for (const auto& k : stores) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.fn(mem.begin()), ALL_OPS);
    }
}

// Stores at every offset: the window holds the register pattern repeated,
// every byte around it keeps its canary, and no vector register changes.
TEST(StreamKernels, StoresWriteTheRegisterPatternOverExactlyTheWindow)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    const unsigned char CANARY = 0x5a;
    for (const auto& k : stores) {
        for (int offset : OFFSETS) {
            if (aligned_only(k.name) && offset % 16)
                continue;
            SCOPED_TRACE(std::string(k.name) + " at offset " + std::to_string(offset));
            std::memset(mem.begin(), CANARY, BUFFER_SIZE);
            registers regs;
            EXPECT_EQ(regs.call(k.fn, mem.begin() + offset), ALL_OPS);
            EXPECT_EQ(std::memcmp(regs.out, regs.in, sizeof regs.in), 0) << "a vector register changed";
            for (int i = 0; i < BUFFER_SIZE; ++i) {
                const int rel = i - offset;
                const unsigned char want =
                    rel >= 0 && rel < WINDOW_SIZE ? regs.in[rel % 128] : CANARY;
                ASSERT_EQ(mem.begin()[i], want) << "byte " << i << " of the buffer";
            }
        }
    }
}

// A load kernel leaves XMMk holding the 16 bytes at arg + 12160 + 16k.
TEST(StreamKernels, LoadsLeaveTheLastBlockInTheRegisters)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    for (int i = 0; i < BUFFER_SIZE; ++i)
        mem.begin()[i] = static_cast<unsigned char>(i * 7 % 251);
    for (const auto& k : loads) {
        for (int offset : OFFSETS) {
            if (aligned_only(k.name) && offset % 16)
                continue;
            SCOPED_TRACE(std::string(k.name) + " at offset " + std::to_string(offset));
            registers regs;
            EXPECT_EQ(regs.call(k.fn, mem.begin() + offset), ALL_OPS);
            EXPECT_EQ(std::memcmp(regs.out, mem.begin() + offset + WINDOW_SIZE - 128, 128), 0);
        }
    }
}

// A forward chain laid over exactly the window: the last cell points at the
// guard page, which the kernel must not load. The walk ends there, and only
// XMM0 changes.
TEST(ChainKernels, FollowAForwardChainToItsEndAndNoFurther)
{
    guarded mem(WINDOW_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    link_forward(mem.begin(), mem.end());
    for (const auto& k : chains) {
        SCOPED_TRACE(k.name);
        registers regs;
        EXPECT_EQ(regs.call(k.fn, mem.begin()), ALL_OPS);
        EXPECT_EQ(regs.walk, reinterpret_cast<uintptr_t>(mem.end()));
        EXPECT_EQ(std::memcmp(regs.out + 16, regs.in + 16, 112), 0) << "XMM1..XMM7 changed";
    }
}

TEST(ChainKernels, MisalignedChainsEndOneWindowOnFromTheirStart)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    for (int offset : OFFSETS) {
        lay_forward(mem.begin(), offset);
        for (const auto& k : chains) {
            if (aligned_only(k.name) && offset % 16)
                continue;
            SCOPED_TRACE(std::string(k.name) + " at offset " + std::to_string(offset));
            registers regs;
            EXPECT_EQ(regs.call(k.fn, mem.begin() + offset), ALL_OPS);
            EXPECT_EQ(regs.walk, reinterpret_cast<uintptr_t>(mem.begin() + offset + WINDOW_SIZE));
        }
    }
}

TEST(ChainKernels, SameAddressChainNeverLeavesTheBase)
{
    guarded mem(BUFFER_SIZE / PAGE);
    ASSERT_NE(mem.map, nullptr);
    link_to_base(mem.begin());
    for (const auto& k : chains) {
        SCOPED_TRACE(k.name);
        registers regs;
        EXPECT_EQ(regs.call(k.fn, mem.begin()), ALL_OPS);
        EXPECT_EQ(regs.walk, reinterpret_cast<uintptr_t>(mem.begin()));
        uint32_t low;
        std::memcpy(&low, regs.out, sizeof low);
        EXPECT_EQ(low, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mem.begin())));
    }
}

// The round trip reads no memory (a null argument would fault) and hands
// the walking register back as it found it.
TEST(ChainKernels, RoundTripKeepsTheWalkingRegister)
{
    registers regs;
    regs.walk = 0x12345678;
    EXPECT_EQ(regs.call(movd_movd_lt, nullptr), ALL_OPS);
    EXPECT_EQ(regs.walk, 0x12345678u);
    EXPECT_EQ(std::memcmp(regs.out + 16, regs.in + 16, 112), 0) << "XMM1..XMM7 changed";
}

}  // namespace
