// Where a sample's core cycles come from: a counter read before and after
// the kernel's calls, or none, and the clock chain beside each sample gives
// them (calibrated). The sampling code takes the source it is given, so that
// a test can hand it a counter whose values it controls.
#ifndef XMMBENCH_LAB_CYCLE_SOURCE_H
#define XMMBENCH_LAB_CYCLE_SOURCE_H

#include <cstdint>
#include <string>

struct perf_event_mmap_page;

struct cycle_source {
    // The count now; null for the calibrated source.
    uint64_t (*read)(const cycle_source& self) = nullptr;
    int fd = -1;                                 // the perf event, or -1
    const perf_event_mmap_page* page = nullptr;  // its user page, when read with RDPMC
    double overhead = 0;  // counts between two reads with nothing but two
                          // time-stamp-counter reads between them
    std::string note;     // how the counter is read, or why there is none
};

// Which source a run asks for (--lab_counter): the hardware's cycle counter
// where it counts and the clock chain otherwise, the counter or nothing, or
// the clock chain.
enum class counter_choice { automatic, perf, calibrated };

// "perf" where the source counts, "calibrated" otherwise.
inline const char* source_name(const cycle_source& s)
{
    return s.read ? "perf" : "calibrated";
}

#endif
