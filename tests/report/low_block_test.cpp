// Placing the work buffer low on a system that may hand out high blocks:
// a fake system answers each request, so refusals and high or straddling
// blocks can be had at will.
#include <gtest/gtest.h>

#include <vector>

#include "kernels/kernel.h"
#include "platform/low_block.h"

namespace {

constexpr uintptr_t STEP = uintptr_t{16} << 20;
constexpr uintptr_t HIGH = uintptr_t{0x7FF0} << 32;  // where a 64-bit system likes to put blocks

// The block the fake system hands out when asked for one at `at`; 0 refuses.
typedef uintptr_t (*answer)(uintptr_t at);

struct fake_system {
    answer give;
    std::vector<uintptr_t> asked;     // the addresses requested, in order
    std::vector<uintptr_t> released;  // the blocks given back, in order
    std::size_t size = BUFFER_SIZE;   // the size every request must ask for
};
fake_system fake;

void* fake_alloc(uintptr_t at, std::size_t size)
{
    EXPECT_EQ(size, fake.size);
    fake.asked.push_back(at);
    return reinterpret_cast<void*>(fake.give(at));
}

void fake_free(void* block)
{
    fake.released.push_back(reinterpret_cast<uintptr_t>(block));
}

struct placement_case {
    const char* what;
    answer give;
    uintptr_t placed;  // 0: no block
    std::vector<uintptr_t> asked;
    std::vector<uintptr_t> released;
};

TEST(LowBlock, TakesTheFirstBlockThatEndsLowAndGivesBackTheRest)
{
    const placement_case cases[] = {
        {"the system's own choice is low", [](uintptr_t at) { return at ? 0 : uintptr_t{0x010A0000}; },
         0x010A0000, {0}, {}},
        {"the system's choice is high, the first low address is free",
         [](uintptr_t at) { return at ? at : HIGH; }, STEP, {0, STEP}, {HIGH}},
        {"a refused address is stepped over", [](uintptr_t at) { return at == 2 * STEP ? at : 0; },
         2 * STEP, {0, STEP, 2 * STEP}, {}},
        {"a block that straddles 4 GiB is given back",
         [](uintptr_t at) { return at ? at : uintptr_t{LOW_LIMIT - BUFFER_SIZE + 4096}; }, STEP, {0, STEP},
         {LOW_LIMIT - BUFFER_SIZE + 4096}},
        {"a block that ends exactly at 4 GiB is kept",
         [](uintptr_t at) { return at ? 0 : uintptr_t{LOW_LIMIT - BUFFER_SIZE}; }, LOW_LIMIT - BUFFER_SIZE,
         {0}, {}},
    };
    for (const placement_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = {c.give, {}, {}};
        void* block = place_low_block(BUFFER_SIZE, STEP, fake_alloc, fake_free);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block), c.placed);
        EXPECT_EQ(fake.asked, c.asked);
        EXPECT_EQ(fake.released, c.released);
    }
}

// When nothing low can be had the answer is null (the program then stops
// before its first row), every address up to the last one that fits has been
// tried once, and no block is kept.
TEST(LowBlock, NullWhenNoLowBlockCanBeHad)
{
    std::vector<uintptr_t> every;
    for (uint64_t at = 0; at < LOW_LIMIT; at += STEP)
        every.push_back(static_cast<uintptr_t>(at));
    const struct {
        answer give;
        std::size_t released;
    } cases[] = {
        {[](uintptr_t) { return uintptr_t{0}; }, 0},                 // every request refused
        {[](uintptr_t at) { return HIGH + at; }, every.size()},  // every block high
    };
    for (const auto& c : cases) {
        fake = {c.give, {}, {}};
        EXPECT_EQ(place_low_block(BUFFER_SIZE, STEP, fake_alloc, fake_free), nullptr);
        EXPECT_EQ(fake.asked, every);
        EXPECT_EQ(fake.released.size(), c.released);
    }
}

// A large region on a 2 MiB boundary (the mem family's): the highest
// boundary from which it ends at or below 4 GiB first, then each lower one;
// a block the system puts anywhere but where it was asked (an older system
// takes the address as a hint) is given back; null, every boundary down to
// the first tried, when none can be had or the region cannot fit at all.
TEST(LowBlock, AlignedRegionFromTheTopDown)
{
    constexpr uintptr_t ALIGN = uintptr_t{2} << 20;
    constexpr std::size_t SIZE = (std::size_t{1} << 30) + ALIGN;
    constexpr uintptr_t TOP = LOW_LIMIT - SIZE;  // a multiple of ALIGN
    const placement_case cases[] = {
        {"the highest boundary is free", [](uintptr_t at) { return at; }, TOP, {TOP}, {}},
        {"a refused boundary is stepped over", [](uintptr_t at) { return at < TOP ? at : 0; }, TOP - ALIGN,
         {TOP, TOP - ALIGN}, {}},
        {"a block placed elsewhere is given back",
         [](uintptr_t at) { return at == TOP ? HIGH : at == TOP - ALIGN ? at + 4096 : at; }, TOP - 2 * ALIGN,
         {TOP, TOP - ALIGN, TOP - 2 * ALIGN}, {HIGH, TOP - ALIGN + 4096}},
    };
    for (const placement_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = {c.give, {}, {}, SIZE};
        EXPECT_EQ(reinterpret_cast<uintptr_t>(place_low_aligned(SIZE, ALIGN, fake_alloc, fake_free)), c.placed);
        EXPECT_EQ(fake.asked, c.asked);
        EXPECT_EQ(fake.released, c.released);
    }

    fake = {[](uintptr_t) { return uintptr_t{0}; }, {}, {}, SIZE};
    EXPECT_EQ(place_low_aligned(SIZE, ALIGN, fake_alloc, fake_free), nullptr);
    ASSERT_EQ(fake.asked.size(), TOP / ALIGN);
    EXPECT_EQ(fake.asked.back(), ALIGN);

    fake = {[](uintptr_t at) { return at; }, {}, {}, LOW_LIMIT};
    EXPECT_EQ(place_low_aligned(LOW_LIMIT, ALIGN, fake_alloc, fake_free), nullptr);
    EXPECT_TRUE(fake.asked.empty());
}

}  // namespace
