// The thin operating-system layer: one implementation file per system.
#ifndef XMMBENCH_PLATFORM_H
#define XMMBENCH_PLATFORM_H

#include <cstdio>

// Raise the process's scheduling priority; a refusal is ignored.
void raise_priority();

// Pin the calling thread to the first logical processor it may run on.
// Returns that processor's number, or -1 when the request was refused.
int pin_to_first_cpu();

// The work buffer: BUFFER_SIZE bytes, read/write, zero-filled, page-aligned,
// in the low 4 GiB of the address space so that 32-bit chain cells can hold
// its addresses, every page of it the process's own (own_pages in
// low_block.h). Null when no such block can be had. Never released.
unsigned char* obtain_work_buffer();

// A steady clock's reading in seconds, finer than a microsecond: the
// system's own, unaffected by changes to the time of day.
double steady_seconds();

// Sleep for `ms` milliseconds, resuming when a signal cuts the sleep short.
void settle(unsigned ms);

// Interrupts: Ctrl-C and a request to terminate (SIGINT and SIGTERM; on
// Windows the console's control events). Once caught, the first is only
// noted, so that the program can end its work in order and keep what it
// has; a second ends the process at once, as the signal would have, after
// removing the files handed to remove_if_killed.
void catch_interrupts();
// The first interrupt's signal: SIGINT (2) for Ctrl-C or Ctrl-Break, SIGTERM
// (15) for a request to terminate (on Windows: the console closed, the user
// logging off, the system shutting down); 0 while none came.
int interrupt_signal();
// A file a second interrupt removes (a temporary one, not yet moved into
// place), up to KILLED_FILES of them; keep_if_killed takes it back.
constexpr int KILLED_FILES = 4;
void remove_if_killed(const char* path);
void keep_if_killed(const char* path);

// Whether standard error is a terminal (a console on Windows), and its width
// in columns (0 where it is not known).
bool stderr_is_terminal();
int stderr_columns();

// Opens the file at `path` for writing, emptied (as fopen's "w"), in a way
// that lets remove_if_killed's files go while they are open (Windows
// removes no open file otherwise); null (errno set) when it cannot.
std::FILE* open_to_write(const char* path);

// Moves the file `from` into the place of `to`, replacing `to` whole if it
// is there; false (errno set) when it cannot.
bool replace_file(const char* from, const char* to);

#endif
