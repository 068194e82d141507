#ifndef XMMBENCH_RUN_BENCHMARK_H
#define XMMBENCH_RUN_BENCHMARK_H

// Runs the whole report; returns the exit status.
int run_benchmark();

#endif
