// The thin operating-system layer: one implementation file per system.
#ifndef XMMBENCH_PLATFORM_H
#define XMMBENCH_PLATFORM_H

#include <cstddef>
#include <cstdio>
#include <string>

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
// removing the temporary files of the outputs not yet written and saying,
// in one line on standard error, that nothing was written to them.
void catch_interrupts();
// The first interrupt's signal: SIGINT (2) for Ctrl-C or Ctrl-Break, SIGTERM
// (15) for a request to terminate (on Windows: the console closed, the user
// logging off, the system shutting down); 0 while none came.
int interrupt_signal();
// An output not yet written, up to KILLED_FILES of them: a second interrupt
// removes its temporary file (`temporary`; none where empty) and names it
// (`named`, as the user named it) among the files it left as they were;
// output_settled takes it back once it is written or given up.
constexpr int KILLED_FILES = 4;
void output_pending(const char* named, const char* temporary);
void output_settled(const char* named);

#if defined(_WIN32)
// The signal a console's control event stands for: SIGINT for Ctrl-C and
// Ctrl-Break, SIGTERM for the console closing, a logoff or a shutdown.
int signal_of_console_event(unsigned long event);
#endif

// Whether standard error is a terminal (a console on Windows), and its width
// in columns (0 where it is not known).
bool stderr_is_terminal();
int stderr_columns();

// Where an output (--benchmark_out, --lab_trace) goes, as the path named
// resolves.
struct output_place {
    enum how_written {
        // Into a temporary file beside `where` and moved there whole: a
        // regular file or a path not there yet, after any links (a link
        // stays a link, its final target written).
        beside,
        // Through to `where` as it is, since no move can serve: a pipe, a
        // device, a file an open descriptor names (/dev/stdout,
        // /proc/self/fd/N).
        through,
        // Not at all: a folder, a missing folder, a loop of links, a file
        // or folder the run may not write.
        refused,
    } how = refused;
    std::string where;  // the file written
    // What two places share when they are one file: the device and file
    // number of one that is there, the full path of a new one.
    std::string same;
};
output_place place_output(const char* named);

// Opens the file at `path` for writing, emptied (as fopen's "w"), in a way
// that lets a second interrupt remove it while it is open (Windows removes
// no open file otherwise); null (errno set) when it cannot.
std::FILE* open_to_write(const char* path);

// Moves the file `from` into the place of `to`, replacing `to` whole if it
// is there; false (errno set) when it cannot.
bool replace_file(const char* from, const char* to);

// Opens `path` to write through to it, appending (so that a file an open
// descriptor names keeps what was written through the descriptor). A pipe
// that no one reads yet is waited for, `waiting` called once, until a
// reader comes or the run is interrupted. Null (errno set; EINTR when
// interrupted) when it cannot be opened.
std::FILE* open_through(const char* path, void (*waiting)(const char* path));

// A file of the system's temporary folder that is gone once closed, for
// what is written through at the end; null (errno set) when there is none.
std::FILE* open_scratch();

// Writes `n` bytes of `data` to `to`, unbuffered, where a reader that went
// away is a failed write (EPIPE), not the end of the program; the bytes
// written, fewer than `n` (errno set) when a write failed.
std::size_t write_through(std::FILE* to, const char* data, std::size_t n);

#endif
