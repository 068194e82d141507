/*
 * Reads the vendor string, family, model and stepping, the hypervisor bit and the trimmed brand
 * string through CPUID into one cpu_info; a field whose leaf is unavailable keeps its zero or
 * empty value.
 */
#include "cpu_info.h"

#include <cpuid.h>
#include <cstring>

void decode_signature(unsigned eax, cpu_info& into)
{
    const unsigned base_family = (eax >> 8) & 0xf;
    const unsigned base_model = (eax >> 4) & 0xf;
    into.stepping = eax & 0xf;
    // EAX 0x00A20F10 has base family 0xF and extended family 0x0A, giving 25, and base model 1
    // with extended model 2, giving 0x21 = 33.
    into.family = base_family == 0xf ? base_family + ((eax >> 20) & 0xff) : base_family;
    into.model = base_family == 0x6 || base_family == 0xf ? base_model + (((eax >> 16) & 0xf) << 4)
                                                          : base_model;
}

cpu_info cpu_info_here()
{
    cpu_info info{};
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
        char vendor[13] = {};
        std::memcpy(vendor, &ebx, 4);
        std::memcpy(vendor + 4, &edx, 4);
        std::memcpy(vendor + 8, &ecx, 4);
        info.vendor = vendor;
    }
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        decode_signature(eax, info);
        // Leaf 1 ECX bit 31.
        info.hypervisor = ecx & (1u << 31);
    }
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000, nullptr)) >= 0x80000004u) {
        char brand[49] = {};
        // Leaves 0x80000002 to 0x80000004 each give 16 bytes of the 48-byte brand; the 49th byte
        // stays zero and ends the string.
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __get_cpuid(0x80000002 + leaf, &eax, &ebx, &ecx, &edx);
            const unsigned regs[4] = {eax, ebx, ecx, edx};
            std::memcpy(brand + 16 * leaf, regs, 16);
        }
        info.brand = brand;
        const std::size_t first = info.brand.find_first_not_of(' ');
        const std::size_t last = info.brand.find_last_not_of(' ');
        // A brand of only blanks becomes empty.
        info.brand = first == std::string::npos ? "" : info.brand.substr(first, last - first + 1);
    }
    return info;
}
