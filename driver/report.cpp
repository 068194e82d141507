/*
 * Turns two time-stamp counter reads into mean ticks per operation, and formats the row label and
 * result line into fixed arrays, which snprintf truncates rather than overruns.
 */
#include "report.h"

#include <cinttypes>
#include <cstdio>

double cycles_per_op(uint64_t t0, uint64_t t1, uint32_t ops)
{
    return static_cast<double>(t1 - t0) / static_cast<double>(ops);
}

void format_label(char (&label)[LABEL_SIZE], const char* name, const void* arg)
{
    std::snprintf(label, sizeof label, "%-20s %08" PRIXPTR, name,
                  reinterpret_cast<uintptr_t>(arg));
}

void format_result_line(char (&line)[LINE_SIZE], const char* label, double cycles)
{
    std::snprintf(line, sizeof line, "%-33s %6.3f\n", label, cycles);
}
