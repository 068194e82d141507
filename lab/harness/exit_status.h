// xmmlab's exit statuses.
#ifndef XMMBENCH_LAB_EXIT_STATUS_H
#define XMMBENCH_LAB_EXIT_STATUS_H

// Exit statuses. EXIT_RAN: every selected case ran, confirmed or unstable
// (a case skipped for want of a processor feature says why in its row).
// EXIT_USAGE: a flag or its value is wrong (one file named for both
// outputs among them), or the filter is invalid or matches no case.
// EXIT_MACHINE: the machine cannot run the lab (no SSE2 or SSE3, no work
// buffer, or --lab_counter=perf where the counter is refused), or an output
// file could not be written. In the last two nothing is measured, or
// nothing is kept, and every file is as it was (but for what a failed
// write let reach a pipe or a device, as the run says). Also where the
// system refused a case the memory it needs in the middle of the run: the
// rounds end there, and the run reports and keeps every case as far as it
// was measured, as an interrupted run does.
// Interrupted (Ctrl-C, SIGTERM): EXIT_INTERRUPTED plus the signal, 130 or
// 143, as a shell gives a program the signal ends, with every case
// reported as far as it was measured.
constexpr int EXIT_RAN = 0;
constexpr int EXIT_MACHINE = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 128;

#endif
