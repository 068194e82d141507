// A row of the report: the kernel to time, named after itself, and where in
// the work buffer it runs. Rows are data; sections are tables of rows.
#ifndef XMMBENCH_ROW_H
#define XMMBENCH_ROW_H

#include <span>

#include "kernel.h"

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

inline void* row_arg(const row& r, unsigned char* base)
{
    return r.offset == NO_ARG ? nullptr : base + r.offset;
}

#endif
