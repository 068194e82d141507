// What xmmlab measures: one benchmark per case. Shared by the default rows
// and the extra families (offset sweeps, splits, wide transfers).
#ifndef XMMBENCH_LAB_CASE_H
#define XMMBENCH_LAB_CASE_H

// Passes of the lab's kernels: the report's kernel macros instantiated with
// fewer passes, so that one sample is much shorter than the host's 1 ms
// interruption period (a chain call takes about 40 us, a stream call 2 us).
#define LAB_PASSES 20

#ifndef __ASSEMBLER__
#include <string>

#include "driver/row.h"

struct lab_case {
    std::string name;    // the benchmark's name, e.g. "movdqu_ld_tp/offset:1"
    kernel fn;           // a kernel with LAB_PASSES passes
    int offset;          // bytes from the work buffer's base, or NO_ARG
    layout lay;          // laid before the case is measured, or null
    const char* skip;    // why the case cannot run on this machine, or null
    int parts = 1;       // short measurements taken together (see parts_for)
};

#endif
#endif
