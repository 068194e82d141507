#include "cycle_counter.h"

#include <cerrno>
#include <cstring>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "clock_chain.h"

cycle_counter open_cycle_counter()
{
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_CPU_CYCLES;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
    if (fd < 0)
        return {-1, std::string("perf_event_open: ") + std::strerror(errno)};

    const int counter = static_cast<int>(fd);
    const uint64_t start = read_cycles(counter);
    lab_clock_chain(nullptr);
    if (read_cycles(counter) - start < CLOCK_CHAIN_PASSES * OPS_PER_PASS / 2) {
        close(counter);
        return {-1, "perf_event_open: the cycle counter does not count"};
    }
    return {counter, {}};
}

uint64_t read_cycles(int fd)
{
    uint64_t value = 0;
    if (read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
        return 0;
    return value;
}

const char* cycles_source(const cycle_counter& c)
{
    return c.fd >= 0 ? "perf" : "calibrated";
}
