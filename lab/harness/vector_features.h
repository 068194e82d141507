// Which transfer widths this processor and its operating system allow:
// pure decisions over the CPUID and XGETBV values, and the same read here.
#ifndef XMMBENCH_LAB_VECTOR_FEATURES_H
#define XMMBENCH_LAB_VECTOR_FEATURES_H

#include <cstdint>

struct cpu_state {
    uint32_t max_leaf;   // CPUID leaf 0, EAX: the highest basic leaf
    uint32_t leaf1_ecx;  // CPUID leaf 1, ECX
    uint32_t leaf7_ebx;  // CPUID leaf 7 subleaf 0, EBX (0 when max_leaf < 7)
    uint64_t xcr0;       // XGETBV(0) (0 when the OS has not set OSXSAVE)
};

enum class vector_feature { sse3, avx, avx512 };

// Null when the feature can be used, otherwise why not, for the skip
// message: e.g. "AVX-512 not enabled by this processor/OS (no AVX512F)".
const char* missing_feature(vector_feature f, const cpu_state& cpu);

// The values of the processor this runs on.
cpu_state cpu_state_here();

#endif
