// xmmlab's frame: Google Benchmark runs the cases of the families given;
// this registers them, prepares the machine and names the run's context.
#ifndef XMMBENCH_LAB_RUN_H
#define XMMBENCH_LAB_RUN_H

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "judge.h"
#include "lab/case.h"
#include "measure.h"
#include "words.h"

// Exit statuses. EXIT_RAN: every selected case ran, confirmed or unstable
// (a case skipped for want of a processor feature says why in its row).
// EXIT_USAGE: a flag or its value is wrong (one file named for both
// outputs among them), or the filter is invalid or matches no case.
// EXIT_MACHINE: the machine cannot run the lab (no SSE2 or SSE3, no work
// buffer, or --lab_counter=perf where the counter is refused), or an output
// file could not be written. In the last two nothing is measured, or
// nothing is kept, and every file is as it was (but for what a failed
// write let reach a pipe or a device, as the run says).
// Interrupted (Ctrl-C, SIGTERM): EXIT_INTERRUPTED plus the signal, 130 or
// 143, as a shell gives a program the signal ends, with every case
// reported as far as it was measured.
constexpr int EXIT_RAN = 0;
constexpr int EXIT_MACHINE = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INTERRUPTED = 128;

// The run, one step after the other: every flag checked (xmmlab's own,
// the families' own, --<family>_<flag>=VALUE, before the cases are made,
// and the harness's), the filter's cases chosen (without --benchmark_filter
// only the families that run by default), the machine prepared, the
// output files opened beside their targets, the cases measured in rounds
// (rounds.h) and reported by the harness, one benchmark a case and one
// figure a repetition, the outputs moved into place and a closing line on
// standard error. Returns the exit status.
int run_lab(int argc, char** argv, std::span<const family> families);

// The cases a filter chooses, in order (a regular expression searched for
// in the name, POSIX extended as the harness reads it; a leading '-' chooses
// the names it does not match; empty or "all" chooses all), those skipped
// here too; `refused` says why the filter chooses nothing, or is empty.
struct filtered {
    std::vector<const lab_case*> cases;
    std::string refused;
};
filtered filter_cases(const std::string& filter, std::span<const lab_case* const> all);

#endif
