// What the processor says about itself through CPUID.
#ifndef XMMBENCH_LAB_CPU_INFO_H
#define XMMBENCH_LAB_CPU_INFO_H

#include <string>

struct cpu_info {
    std::string vendor;  // "AuthenticAMD", "GenuineIntel", ...
    std::string brand;   // the brand string, blanks trimmed; empty if none
    unsigned family, model, stepping;  // with the extended fields folded in
    bool hypervisor;     // a hypervisor says it is present
};

// From leaf 1's EAX: family and model with their extended parts, as the
// vendors define them (extended family added from family 15 on, extended
// model used for family 6 and from 15 on).
void decode_signature(unsigned eax, cpu_info& into);

cpu_info cpu_info_here();

#endif
