// The report's timed row: one untimed call first (after the settle pause
// the first call runs slow), then the call it times. Built with no pause.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/time_kernel.h"

namespace {

int calls;

// Reports one operation on its first call and as many as a call can on its
// second: the row's figure shows which call was timed.
uint32_t counting_kernel(void*)
{
    return ++calls == 1 ? 1 : UINT32_MAX;
}

TEST(TimeKernel, WarmsUpThenTimesTheSecondCall)
{
    calls = 0;
    testing::internal::CaptureStdout();
    time_kernel("movd_movd_lt", counting_kernel, nullptr);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(line.rfind("movd_movd_lt         00000000 ", 0), 0u) << line;
    // The timed call's ticks over its operations: far below one tick each.
    EXPECT_LT(std::strtod(line.c_str() + 29, nullptr), 1.0) << line;
}

}  // namespace
