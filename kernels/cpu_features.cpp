/*
 * Reads CPUID leaf 1 and reports which of SSE2 (EDX bit 26) and SSE3 (ECX bit 0) the processor
 * lacks.
 */
#include "kernels/cpu_features.h"

#include <cpuid.h>

const char* missing_sse(uint32_t leaf1_ecx, uint32_t leaf1_edx)
{
    const bool sse2 = leaf1_edx & (1u << 26);
    const bool sse3 = leaf1_ecx & (1u << 0);
    if (!sse2 && !sse3)
        return "SSE2 and SSE3";
    if (!sse2)
        return "SSE2";
    if (!sse3)
        return "SSE3";
    return nullptr;
}

cpu_leaf1 cpu_leaf1_here()
{
    unsigned eax, ebx, ecx, edx;
    // Without leaf 1 both registers come back zero, so missing_sse then names both features.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return {0, 0};
    return {ecx, edx};
}

const char* missing_sse_here()
{
    const cpu_leaf1 cpu = cpu_leaf1_here();
    return missing_sse(cpu.ecx, cpu.edx);
}
