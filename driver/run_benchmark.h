#ifndef XMMBENCH_RUN_BENCHMARK_H
#define XMMBENCH_RUN_BENCHMARK_H

#include "kernels/cpu_features.h"

// Runs the whole report on a processor with these features (none of it
// where the kernels need what it lacks); returns the exit status.
int run_benchmark(cpu_leaf1 cpu);

#endif
