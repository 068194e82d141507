// The operating-system layer's pause: as long as asked, its whole seconds
// and its fraction of a second alike (a lower bound only: the system may
// always sleep longer).
#include <gtest/gtest.h>

#include <chrono>

#include "platform/platform.h"

TEST(Platform, SettleLastsAtLeastTheMillisecondsAsked)
{
    for (const unsigned ms : {250u, 20u}) {
        const auto start = std::chrono::steady_clock::now();
        settle(ms);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took.count(), ms / 1000.0) << ms << " ms";
    }
}
