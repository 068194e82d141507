// The hardware's count of core clock cycles, where the system offers it:
// on Linux through perf_event_open, read with RDPMC through the event's user
// page where the page allows it, with read() otherwise. Windows offers
// programs no such counter (cycle_counter_windows.cpp).
#ifndef XMMBENCH_LAB_CYCLE_COUNTER_H
#define XMMBENCH_LAB_CYCLE_COUNTER_H

#include <cstdint>

#include "cycle_source.h"

// The source `choice` asks for: the counter of CORE_CYCLES unless the
// clock chain is chosen. Where the counter is refused the source is the
// calibrated one, its note the refusal.
cycle_source open_cycle_source(counter_choice choice);

void close_cycle_source(cycle_source& s);

#if defined(__linux__)
#include <linux/perf_event.h>

// What a counter counts (perf_event_attr's type and config) and how far it
// must advance over one run of the clock chain to be believed.
struct counter_event {
    uint32_t type;
    uint64_t config;
    uint64_t least_per_chain;
};

// The calling thread's user-space core cycles; a counter that opens but
// counts less than half the clock chain's cycles is refused.
extern const counter_event CORE_CYCLES;

// How the counter is read: RDPMC through the user page where the page
// allows it, read() otherwise (best); read() always (plain); through the
// page always (page: each read falls back to read() while the page offers
// no RDPMC, which lets a test run the page's loop on a software event).
enum class perf_read { best, plain, page };

// Opens `event` for the calling thread and checks that it counts. Refused:
// a source without a read function whose note says why.
cycle_source open_perf_source(const counter_event& event, perf_read how = perf_read::best);

// One read of the counter through its user page, the loop perf_event_open(2)
// documents: under the page's lock, the page's offset plus the hardware
// counter `rdpmc` reads (index - 1), sign-extended from pmc_width bits; again
// if the lock moved meanwhile. False where the page offers no RDPMC just now
// (no cap_user_rdpmc, or index 0: the event is not on the hardware), and the
// caller reads the event with read() instead. The page's time fields are not
// needed: the one event is never multiplexed.
bool read_user_page(const perf_event_mmap_page* page, uint64_t (*rdpmc)(unsigned counter), uint64_t& count);

#endif

#endif
