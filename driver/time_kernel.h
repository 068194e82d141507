#ifndef XMMBENCH_TIME_KERNEL_H
#define XMMBENCH_TIME_KERNEL_H

#include "kernels/kernel.h"

// Pause before every row, so that each starts on a settled machine. A test
// build sets a shorter one.
#ifndef SETTLE_MS
#define SETTLE_MS 1000
#endif

// Settle, call the kernel once untimed, once between two reads of the
// time-stamp counter, and print the row's result line.
void time_kernel(const char* name, kernel fn, void* arg);

#endif
