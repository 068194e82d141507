// The report's texts and the formatting of one result line.
#ifndef XMMBENCH_REPORT_H
#define XMMBENCH_REPORT_H

#include <cstddef>
#include <cstdint>

#define REPORT_HEADER "algorithm                         cycles\n"
#define REPORT_SEPARATOR "----------------------------------------\n"
#define REPORT_TRAILER "\n\n"

constexpr std::size_t LABEL_SIZE = 40;  // room for a name, a blank and a 64-bit address
constexpr std::size_t LINE_SIZE = 80;   // room for any figure a 64-bit tick count gives

// Mean ticks per operation: the unsigned 64-bit difference over `ops`.
double cycles_per_op(uint64_t t0, uint64_t t1, uint32_t ops);

// The name padded to 20 characters, a blank, the address in upper-case
// hexadecimal, at least 8 digits (exactly 8 for the low 4 GiB that the work
// buffer lives in; a wider address is shown whole, never cut).
void format_label(char (&label)[LABEL_SIZE], const char* name, const void* arg);

// The label padded to 33 characters, a blank, the figure with 3 decimals in
// a field of at least 6, a newline.
void format_result_line(char (&line)[LINE_SIZE], const char* label, double cycles);

#endif
