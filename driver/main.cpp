#include "run_benchmark.h"

// The command line and the environment change nothing.
int main()
{
    return run_benchmark(cpu_leaf1_here());
}
