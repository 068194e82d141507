/*
 * Decides from CPUID and XGETBV values whether SSE3, AVX or AVX-512 can be used, giving null when
 * it can or a reason for the skip message. cpu_state_here reads those values from the processor
 * this runs on, while missing_feature only judges a cpu_state it is given, so any state can be
 * judged. The AVX-512 decision first requires everything the AVX decision does.
 */
#include "vector_features.h"

#include <cpuid.h>

namespace {

constexpr uint32_t SSE3 = 1u << 0;      // leaf 1 ECX
constexpr uint32_t OSXSAVE = 1u << 27;  // leaf 1 ECX: XGETBV may be used
constexpr uint32_t AVX = 1u << 28;      // leaf 1 ECX
constexpr uint32_t AVX512F = 1u << 16;  // leaf 7 EBX

// XCR0 state components the OS saves and so allows.
constexpr uint64_t XMM_YMM = 0x6;          // SSE and AVX state
constexpr uint64_t OPMASK_ZMM = 0xe0;      // opmask, ZMM0..15 upper halves, ZMM16..31

const char* missing_avx(const cpu_state& cpu)
{
    if (!(cpu.leaf1_ecx & AVX))
        return "AVX not enabled by this processor/OS (no AVX)";
    // Both the instruction bit and the OS's consent are needed; a state with the XMM and YMM bits
    // of xcr0 set but OSXSAVE clear is still refused.
    if (!(cpu.leaf1_ecx & OSXSAVE) || (cpu.xcr0 & XMM_YMM) != XMM_YMM)
        return "AVX not enabled by this processor/OS (YMM state not enabled by the OS)";
    return nullptr;
}

const char* missing_avx512(const cpu_state& cpu)
{
    // leaf7_ebx means nothing when leaf 7 is beyond the highest basic leaf, so max_leaf is checked
    // first.
    if (cpu.max_leaf < 7 || !(cpu.leaf7_ebx & AVX512F))
        return "AVX-512 not enabled by this processor/OS (no AVX512F)";
    // Any AVX shortfall is reported under one AVX-512 reason rather than its own wording.
    if (missing_avx(cpu))
        return "AVX-512 not enabled by this processor/OS (no AVX)";
    // Every component in OPMASK_ZMM must be enabled, not just one of them.
    if ((cpu.xcr0 & OPMASK_ZMM) != OPMASK_ZMM)
        return "AVX-512 not enabled by this processor/OS (ZMM state not enabled by the OS)";
    return nullptr;
}

}  // namespace

const char* missing_feature(vector_feature f, const cpu_state& cpu)
{
    switch (f) {
    case vector_feature::sse3:
        return (cpu.leaf1_ecx & SSE3) ? nullptr : "SSE3 not supported by this processor";
    case vector_feature::avx:
        return missing_avx(cpu);
    case vector_feature::avx512:
        return missing_avx512(cpu);
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer.
    return "unknown feature";
}

cpu_state cpu_state_here()
{
    cpu_state cpu{};
    unsigned eax, ebx, ecx, edx;
    // The highest basic leaf; cpuid.h gives 0 where CPUID is not available, and then no leaf is
    // read.
    cpu.max_leaf = __get_cpuid_max(0, nullptr);
    // On failure leaf1_ecx stays 0, so SSE3, AVX and OSXSAVE all read absent.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        cpu.leaf1_ecx = ecx;
    if (cpu.max_leaf >= 7) {
        // Leaf 7 needs subleaf 0 in ECX; __cpuid_count does not check the leaf against max_leaf
        // itself, hence the guard.
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        cpu.leaf7_ebx = ebx;
    }
    // XGETBV faults unless the OS has set OSXSAVE.
    if (cpu.leaf1_ecx & OSXSAVE) {
        uint32_t lo, hi;
        // XGETBV with ECX 0 returns XCR0 split across EDX (high) and EAX (low).
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        cpu.xcr0 = (uint64_t{hi} << 32) | lo;
    }
    return cpu;
}
