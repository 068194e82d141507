// The hardware's count of core clock cycles, where the system offers it.
#ifndef XMMBENCH_LAB_CYCLE_COUNTER_H
#define XMMBENCH_LAB_CYCLE_COUNTER_H

#include <cstdint>
#include <string>

struct cycle_counter {
    int fd;              // the open counter, or -1
    std::string refusal; // why there is none (empty when fd >= 0)
};

// Opens a counter of the calling thread's user-space core cycles
// (perf_event_open) and checks that it counts.
cycle_counter open_cycle_counter();

// The counter's value now.
uint64_t read_cycles(int fd);

// Which source the run's core cycles come from: "perf" or "calibrated".
const char* cycles_source(const cycle_counter& c);

#endif
