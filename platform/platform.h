// The thin operating-system layer: one implementation file per system.
#ifndef XMMBENCH_PLATFORM_H
#define XMMBENCH_PLATFORM_H

// Raise the process's scheduling priority; a refusal is ignored.
void raise_priority();

// Pin the calling thread to the first logical processor it may run on.
// Returns that processor's number, or -1 when the request was refused.
int pin_to_first_cpu();

// The work buffer: BUFFER_SIZE bytes, read/write, zero-filled, page-aligned,
// in the low 4 GiB of the address space so that 32-bit chain cells can hold
// its addresses. Null when no such block can be had. Never released.
unsigned char* obtain_work_buffer();

// A steady clock's reading in seconds, finer than a microsecond: the
// system's own, unaffected by changes to the time of day.
double steady_seconds();

// Sleep for `ms` milliseconds, resuming when a signal cuts the sleep short.
void settle(unsigned ms);

#endif
