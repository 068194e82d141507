#include "time_kernel.h"

#include <cstdio>
#include <x86intrin.h>

#include "platform/platform.h"
#include "report.h"

void time_kernel(const char* name, kernel fn, void* arg)
{
    settle(SETTLE_MS);
    fn(arg);
    const uint64_t t0 = __rdtsc();
    const uint32_t ops = fn(arg);
    const uint64_t t1 = __rdtsc();

    char label[LABEL_SIZE];
    format_label(label, name, arg);
    char line[LINE_SIZE];
    format_result_line(line, label, cycles_per_op(t0, t1, ops));
    // Each line leaves the process as it is printed, so an interrupted run
    // keeps every row measured so far.
    std::fputs(line, stdout);
    std::fflush(stdout);
}
