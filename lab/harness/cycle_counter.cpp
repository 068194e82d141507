/*
 * Opens the calling thread's core-cycle counter through perf_event_open and picks how to read it:
 * RDPMC through the event's mapped user page when the page allows it, read() on the descriptor
 * otherwise. open_perf_source maps the page before enabling the event, then chooses the read
 * function. It then runs the clock chain once and refuses a counter that advances too little. A
 * refused or closed source has a null read function, which marks it as the calibrated one.
 */
#include "cycle_counter.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <x86intrin.h>

#include "clock_chain.h"

// The threshold is half the clock chain's one-cycle additions, so a counter running below half the
// core clock is refused.
const counter_event CORE_CYCLES{PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES,
                                CLOCK_CHAIN_PASSES * OPS_PER_PASS / 2};

namespace {

uint64_t read_count(int fd)
{
    uint64_t value = 0;
    // A short or failed read counts as 0.
    if (read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value))
        return 0;
    return value;
}

uint64_t read_plain(const cycle_source& s)
{
    return read_count(s.fd);
}

uint64_t hardware_rdpmc(unsigned counter)
{
    return __rdpmc(static_cast<int>(counter));
}

uint64_t read_page(const cycle_source& s)
{
    uint64_t count = 0;
    // While the page offers no RDPMC, the same event is read with read().
    return read_user_page(s.page, hardware_rdpmc, count) ? count : read_count(s.fd);
}

inline void barrier()
{
    // A compiler-only barrier that emits no instruction; it keeps the lock reads from moving
    // across the reads of the page's fields.
    asm volatile("" ::: "memory");
}

std::string failed(const char* call)
{
    return std::string(call) + ": " + std::strerror(errno);
}

}  // namespace

bool read_user_page(const perf_event_mmap_page* page, uint64_t (*rdpmc)(unsigned counter), uint64_t& count)
{
    const volatile perf_event_mmap_page* pc = page;
    uint32_t seq;
    do {
        seq = pc->lock;
        barrier();
        const uint32_t index = pc->index;
        const unsigned width = pc->pmc_width;
        if (!pc->cap_user_rdpmc || index == 0 || width == 0 || width > 64)
            return false;
        // With pmc_width 48 and all 48 raw bits set, shifting left 16 and arithmetically back
        // gives -1, so the count is offset - 1.
        const int64_t pmc = static_cast<int64_t>(rdpmc(index - 1) << (64 - width)) >> (64 - width);
        count = static_cast<uint64_t>(pc->offset + pmc);
        barrier();
    } while (pc->lock != seq);
    return true;
}

cycle_source open_perf_source(const counter_event& event, perf_read how)
{
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = event.type;
    attr.config = event.config;
    // The event starts disabled and counts user space only, for this thread on any CPU (pid 0, cpu
    // -1).
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    cycle_source s;
    const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
    if (fd < 0) {
        s.note = failed("perf_event_open");
        return s;
    }
    s.fd = static_cast<int>(fd);
    std::string page_refused = "not asked for";
    if (how != perf_read::plain) {
        // Mapped before the event is enabled, so that enabling it fills in
        // the page's capabilities as they hold for a mapped event.
        void* const page = mmap(nullptr, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_READ, MAP_SHARED,
                                s.fd, 0);
        if (page == MAP_FAILED)
            page_refused = failed("mmap");
        else
            s.page = static_cast<const perf_event_mmap_page*>(page);
    }
    if (ioctl(s.fd, PERF_EVENT_IOC_ENABLE, 0) != 0) {
        // The message is built before closing, since closing can change errno and resets the note
        // with the rest of the source.
        const std::string why = failed("perf_event_open: enabling the counter");
        close_cycle_source(s);
        s.note = why;
        return s;
    }
    // perf_read::page takes the page even without cap_user_rdpmc and relies on read_page's
    // per-read fallback.
    if (s.page && (how == perf_read::page || s.page->cap_user_rdpmc)) {
        s.read = read_page;
        s.note = "read with RDPMC through the event's user page";
    } else {
        if (s.page)
            page_refused = "its user page does not allow RDPMC";
        s.read = read_plain;
        s.note = "read with read() (RDPMC: " + page_refused + ")";
    }

    const uint64_t start = s.read(s);
    lab_clock_chain(nullptr);
    // A source closed here has a null read function, so it is the calibrated one, with this note.
    if (s.read(s) - start < event.least_per_chain) {
        close_cycle_source(s);
        s.note = "perf_event_open: the counter does not count";
    }
    return s;
}

cycle_source open_cycle_source(counter_choice choice)
{
    // automatic and perf both open the counter; calibrated only carries its note.
    if (choice == counter_choice::calibrated) {
        cycle_source s;
        s.note = "chosen with --lab_counter=calibrated";
        return s;
    }
    return open_perf_source(CORE_CYCLES);
}

void close_cycle_source(cycle_source& s)
{
    if (s.page)
        munmap(const_cast<perf_event_mmap_page*>(s.page), static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    if (s.fd >= 0)
        close(s.fd);
    // After the reset, fd is -1 and page null, so a second call does nothing more than reset
    // again.
    s = cycle_source{};
}
