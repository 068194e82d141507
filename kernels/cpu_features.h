#ifndef XMMBENCH_CPU_FEATURES_H
#define XMMBENCH_CPU_FEATURES_H

#include <cstdint>

// CPUID leaf 1's ECX and EDX: what the processor says it supports (both
// zero where it has no leaf 1).
struct cpu_leaf1 {
    uint32_t ecx, edx;
};

cpu_leaf1 cpu_leaf1_here();

// What the kernels need that the processor lacks, from CPUID leaf 1's ECX
// and EDX: "SSE2", "SSE3", "SSE2 and SSE3", or null when nothing is missing.
const char* missing_sse(uint32_t leaf1_ecx, uint32_t leaf1_edx);

// The same for the processor this runs on.
const char* missing_sse_here();

#endif
