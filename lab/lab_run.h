// xmmlab's frame: Google Benchmark runs the cases; this registers them,
// prepares the machine and names the run's context.
#ifndef XMMBENCH_LAB_RUN_H
#define XMMBENCH_LAB_RUN_H

#include <vector>

#include "lab_case.h"

// Names starting with these run only when a filter asks for them.
#define EXTRA_FAMILIES "^(sweep|split|wide)/"

// One benchmark per case, in the order given.
void register_cases(const std::vector<lab_case>& cases);

// Parses the harness's flags, prepares the machine, runs the registered
// cases and returns the exit status. Without --benchmark_filter only the
// default cases run (not EXTRA_FAMILIES); without --benchmark_min_time each
// repetition measures a case once.
int run_lab(int argc, char** argv);

#endif
