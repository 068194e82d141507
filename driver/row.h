// A row of the report: the kernel to time, named after itself, and where in
// the work buffer it runs. Rows are data; sections are tables of rows.
#ifndef XMMBENCH_ROW_H
#define XMMBENCH_ROW_H

#include <span>

#include "kernels/kernel.h"

// Prepares the buffer for a row (lays a pointer chain); `offset` is the row's.
typedef void (*layout)(unsigned char* base, int offset);

constexpr int NO_ARG = -1;  // the row's kernel is called with a null argument

struct row {
    const char* name;
    kernel fn;
    int offset;     // bytes from the buffer base, or NO_ARG
    layout lay;     // what the buffer must hold for the row, or null
};

typedef std::span<const row> section;

// The argument for a kernel run `offset` bytes into the buffer (or NO_ARG).
inline void* arg_at(unsigned char* base, int offset)
{
    return offset == NO_ARG ? nullptr : base + offset;
}

inline void* row_arg(const row& r, unsigned char* base)
{
    return arg_at(base, r.offset);
}

#endif
