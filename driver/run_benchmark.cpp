/*
 * Runs the whole report: it refuses a processor without the kernels' SSE levels, raises priority,
 * pins to the first CPU and takes the low work buffer. It then times the throughput, chain and
 * same-address sections in that order, between header, separators and trailer. One `laid` record
 * is shared by all three sections, so a layout already in the buffer carries over into the next
 * section.
 */
#include "run_benchmark.h"

#include <cstdio>

#include "kernels/cpu_features.h"
#include "latency/latency_rows.h"
#include "platform/platform.h"
#include "report.h"
#include "throughput/throughput_rows.h"
#include "time_kernel.h"

namespace {

void emit(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// What the buffer holds now, so that a layout is laid right before the first
// row that needs it and not again for the rows that follow it.
struct laid {
    layout lay = nullptr;
    int offset = 0;
};

void run_section(section rows, unsigned char* base, laid& now)
{
    for (const row& r : rows) {
        // A row re-lays only when its layout function or its offset differs from what was last
        // laid; rows without a layout leave the record untouched.
        if (r.lay && (r.lay != now.lay || r.offset != now.offset)) {
            r.lay(base, r.offset);
            now = {r.lay, r.offset};
        }
        time_kernel(r.name, r.fn, row_arg(r, base));
    }
}

}  // namespace

int run_benchmark(cpu_leaf1 cpu)
{
    if (const char* missing = missing_sse(cpu.ecx, cpu.edx)) {
        std::fprintf(stderr, "xmmbench: this processor lacks %s, which the kernels need\n", missing);
        return 1;
    }
    raise_priority();
    pin_to_first_cpu();
    unsigned char* const base = obtain_work_buffer();
    if (!base) {
        std::fprintf(stderr, "xmmbench: cannot obtain a 16 KiB work buffer in the low 4 GiB of the address space\n");
        return 1;
    }

    laid now;
    emit(REPORT_HEADER);
    emit(REPORT_SEPARATOR);
    run_section(throughput_section, base, now);
    emit(REPORT_SEPARATOR);
    run_section(chain_section, base, now);
    emit(REPORT_SEPARATOR);
    run_section(same_address_section, base, now);
    emit(REPORT_TRAILER);

    // A failed write is reported here once, since emit and time_kernel ignore their own results.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "xmmbench: the report could not be written to standard output\n");
        return 1;
    }
    return 0;
}
