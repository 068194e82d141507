#include <gtest/gtest.h>

#include <cstring>

#include "guarded.h"
#include "latency/chain_layouts.h"

namespace {

uint32_t cell(const unsigned char* at)
{
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

uint32_t addr(const unsigned char* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

class Layouts : public ::testing::Test {
protected:
    guarded mem{BUFFER_SIZE / PAGE};
    unsigned char* base() { return mem.begin(); }
};

// Each forward chain, laid as the rows lay it (also over the leftovers of
// the chain before it), is intact for all the steps a pass takes.
TEST_F(Layouts, ForwardChainsLeadSixteenBytesOnAtEveryOffset)
{
    ASSERT_NE(mem.map, nullptr);
    for (int offset : {0, 1, 2, 4, 8}) {
        SCOPED_TRACE(offset);
        lay_forward(base(), offset);
        for (int k = 0; k < OPS_PER_PASS; ++k)
            ASSERT_EQ(cell(base() + offset + 16 * k), addr(base() + offset + 16 * k + 16)) << "step " << k;
    }
}

// The aligned chain fills the whole buffer (its last cell points 12 bytes
// past the end, never followed); the misaligned ones stop at 15360 and leave
// what lies beyond.
TEST_F(Layouts, ForwardChainLimits)
{
    ASSERT_NE(mem.map, nullptr);
    lay_forward(base(), 0);
    EXPECT_EQ(cell(base() + BUFFER_SIZE - 4), addr(base() + BUFFER_SIZE + 12));
    lay_forward(base(), 1);
    EXPECT_EQ(cell(base() + 1 + 15356), addr(base() + 1 + 15372));
    EXPECT_EQ(cell(base() + 15364), addr(base() + 15380)) << "the aligned chain's cell past the limit";
}

TEST_F(Layouts, ForwardChainWritesOnlyFromStartToLimit)
{
    ASSERT_NE(mem.map, nullptr);
    std::memset(base(), 0xcc, BUFFER_SIZE);
    link_forward(base() + 2, base() + 10);  // cells at 2 and 6
    EXPECT_EQ(base()[0], 0xcc);
    EXPECT_EQ(base()[1], 0xcc);
    EXPECT_EQ(cell(base() + 2), addr(base() + 18));
    EXPECT_EQ(cell(base() + 6), addr(base() + 22));
    EXPECT_EQ(base()[10], 0xcc);
}

TEST_F(Layouts, LinkToBasePointsEveryCellAtTheBase)
{
    ASSERT_NE(mem.map, nullptr);
    lay_forward(base(), 8);
    link_to_base(base());
    for (int a = 0; a < BUFFER_SIZE; a += 4)
        ASSERT_EQ(cell(base() + a), addr(base())) << "cell " << a;
}

}  // namespace
