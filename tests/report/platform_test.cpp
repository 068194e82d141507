// The operating-system layer's pause: as long as asked, its whole seconds
// and its fraction of a second alike (a lower bound only: the system may
// always sleep longer).
#include <gtest/gtest.h>

#include <chrono>

#include "kernels/kernel.h"
#include "platform/platform.h"
#include "tests/support/pages.h"

TEST(Platform, SettleLastsAtLeastTheMillisecondsAsked)
{
    for (const unsigned ms : {250u, 20u}) {
        const auto start = std::chrono::steady_clock::now();
        settle(ms);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took.count(), ms / 1000.0) << ms << " ms";
    }
}

// The work buffer as obtained: zero-filled, and every page of it the
// process's own, so that the report's load rows read its own pages, not one
// zero page shared through all of them.
TEST(Platform, WorkBufferIsZeroAndItsOwn)
{
    const unsigned char* buffer = obtain_work_buffer();
    ASSERT_NE(buffer, nullptr);
    // Before anything here reads it: a page never written is not mapped.
    EXPECT_TRUE(pages_of_its_own(buffer, BUFFER_SIZE));
    for (std::size_t i = 0; i < BUFFER_SIZE; ++i)
        ASSERT_EQ(buffer[i], 0) << i;
}
