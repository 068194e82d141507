// A program holding the report's kernels and every kernel of the extra
// families, for reading them back with the disassembler.
#include "lab/sweep_cases.h"
#include "latency/latency_rows.h"
#include "throughput/throughput_rows.h"

int main()
{
    return throughput_section.empty() || chain_section.empty() || sweep_cases().empty();
}
