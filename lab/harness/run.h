// xmmlab's frame: Google Benchmark runs the cases of the families given;
// this registers them, prepares the machine and names the run's context.
#ifndef XMMBENCH_LAB_RUN_H
#define XMMBENCH_LAB_RUN_H

#include <span>

#include "lab/case.h"

// Registers every family's cases (one benchmark per case, in the order
// given), parses the harness's flags and the families' own
// (--<family>_<flag>=VALUE, before the cases are made), prepares the
// machine, runs the cases and returns the exit status. Without --benchmark_filter only the families
// that run by default run; without --benchmark_min_time each repetition
// measures a case once.
int run_lab(int argc, char** argv, std::span<const family> families);

#endif
