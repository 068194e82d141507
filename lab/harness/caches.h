// The sizes of the data caches one core works through: L1D, L2 and L3, from
// CPUID or, failing that, from the system's list (Linux: sysfs; Windows:
// GetLogicalProcessorInformationEx), with where each came from. Pure
// decisions over register values and file contents, and the same read here.
#ifndef XMMBENCH_LAB_CACHES_H
#define XMMBENCH_LAB_CACHES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct cache_sizes {
    uint64_t l1d = 0, l2 = 0, l3 = 0;  // bytes; 0 where unknown
    std::string source;                // where each came from, or why it is unknown
};

// One cache as CPUID leaf 4 (Intel) or 0x8000001D (AMD) describes it, from
// that leaf's EAX, EBX and ECX (the two share a layout). Level 0: the list
// of caches has ended.
struct cache_level {
    unsigned level;
    bool holds_data;  // a data or unified cache
    uint64_t bytes;
};
cache_level decode_cache_leaf(uint32_t eax, uint32_t ebx, uint32_t ecx);

// AMD's fixed leaves: L1D from 0x80000005 ECX, L2 from 0x80000006 ECX, L3
// from 0x80000006 EDX; 0 where the field says none.
uint64_t amd_l1d_bytes(uint32_t ecx_80000005);
uint64_t amd_l2_bytes(uint32_t ecx_80000006);
uint64_t amd_l3_bytes(uint32_t edx_80000006);

// An AMD L3 is shared by one core complex, and none has held more than
// 96 MiB (the stacked-cache parts). CPUID saying more describes something
// else (a hypervisor passing on a whole socket's L3, say): it is not used.
constexpr uint64_t MAX_CORE_COMPLEX_L3 = uint64_t{128} << 20;

// What CPUID says about the caches: the leaves read, zero where absent.
struct cache_leaves {
    bool amd = false;  // AMD's (or Hygon's) leaves apply
    // Leaf 4 (Intel) or 0x8000001D (AMD), subleaf by subleaf: EAX, EBX, ECX.
    std::vector<std::array<uint32_t, 3>> listed;
    uint32_t ecx_80000005 = 0, ecx_80000006 = 0, edx_80000006 = 0;
};

// What sysfs says (/sys/devices/system/cpu/cpu0/cache/index*/): one entry
// per cache with its "level", "type" and "size" files' contents.
struct sysfs_cache {
    std::string level, type, size;  // "2", "Unified", "1024K"
};

// Windows lists the caches in the same terms (level; Data, Instruction or
// Unified; size in bytes).
//
// A system's list of caches by name, for the source text, and what it says
// where the list could not be read.
struct system_list {
    const char* name;
    const char* absent;
};
constexpr system_list SYSFS{"sysfs", "no sysfs cache directory"};
constexpr system_list WINDOWS_LIST{"GetLogicalProcessorInformationEx", "GetLogicalProcessorInformationEx failed"};

// The sizes from CPUID, each missing one from the system's list `from`
// (`sysfs_found`: the list was there at all), and the source text.
cache_sizes caches_from(const cache_leaves& cpuid, const std::vector<sysfs_cache>& sysfs, bool sysfs_found,
                        const system_list& from = SYSFS);

cache_sizes caches_here();

#endif
