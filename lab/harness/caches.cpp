/*
 * Finds the sizes of the L1 data, L2 and L3 caches one core uses, in bytes, and records where each
 * figure came from. caches_here reads raw CPUID registers into a cache_leaves and the operating
 * system's cache list into sysfs_cache entries, then hands both to caches_from, which decides
 * without touching the hardware. caches_from gives each level the first nonzero size it meets:
 * from the listed cache leaf, then AMD's fixed leaves, then the system list. On AMD an L3 above
 * MAX_CORE_COMPLEX_L3 is set aside, and the reason is kept for the source text.
 */
#include "caches.h"

#include <cpuid.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr uint32_t TOPOLOGY_EXTENSIONS = 1u << 22;  // 0x80000001 ECX: AMD lists its caches in 0x8000001D

// "48K", "1024K", "32M" as bytes; 0 when unreadable.
uint64_t sysfs_bytes(const std::string& size)
{
    char* end = nullptr;
    const uint64_t n = std::strtoull(size.c_str(), &end, 10);
    if (end == size.c_str())
        return 0;
    switch (*end) {
    case 'K':
        return n << 10;
    case 'M':
        return n << 20;
    case 'G':
        return n << 30;
    case '\0':
    case '\n':
        return n;
    }
    return 0;
}

#if defined(_WIN32)

// The caches processor 0 works through, as Windows lists them.
const system_list& system_caches(std::vector<sysfs_cache>& listed, bool& found)
{
    // The first call only asks for the buffer size; a zero size or a failing second call leaves
    // found false and the list empty.
    DWORD bytes = 0;
    GetLogicalProcessorInformationEx(RelationCache, nullptr, &bytes);
    std::vector<unsigned char> buffer(bytes);
    auto* const first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    found = bytes && GetLogicalProcessorInformationEx(RelationCache, first, &bytes);
    for (DWORD at = 0; found && at < bytes;) {
        const auto* const info = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(&buffer[at]);
        const CACHE_RELATIONSHIP& c = info->Cache;
        // Bit 0 of group 0's mask is processor 0; caches it does not share are skipped.
        if (c.GroupMask.Group == 0 && (c.GroupMask.Mask & 1))
            listed.push_back({std::to_string(c.Level),
                              c.Type == CacheInstruction ? "Instruction" : c.Type == CacheData ? "Data" : "Unified",
                              std::to_string(c.CacheSize)});
        // Records vary in length, so the walk advances by each record's own Size.
        at += info->Size;
    }
    return WINDOWS_LIST;
}

#else

const char* const SYSFS_CACHES = "/sys/devices/system/cpu/cpu0/cache";

// The caches cpu0 works through, as sysfs lists them.
const system_list& system_caches(std::vector<sysfs_cache>& listed, bool& found)
{
    std::error_code error;
    found = std::filesystem::is_directory(SYSFS_CACHES, error);
    // The directory's presence sets found; index0 onward is read, at most 16, until an index whose
    // level file is missing or empty.
    for (int index = 0; found && index < 16; ++index) {
        const std::string dir = std::string(SYSFS_CACHES) + "/index" + std::to_string(index) + "/";
        sysfs_cache c;
        std::ifstream(dir + "level") >> c.level;
        std::ifstream(dir + "type") >> c.type;
        std::ifstream(dir + "size") >> c.size;
        if (c.level.empty())
            break;
        listed.push_back(c);
    }
    return SYSFS;
}

#endif

// One level's slot in the cache_sizes being built and the source that filled it; the string stays
// empty while the level is unfilled.
struct level_found {
    uint64_t* bytes;
    std::string from;
};

}  // namespace

cache_level decode_cache_leaf(uint32_t eax, uint32_t ebx, uint32_t ecx)
{
    const unsigned type = eax & 0x1f;  // 0 none, 1 data, 2 instruction, 3 unified
    if (type == 0)
        return {0, false, 0};
    const uint64_t line = (ebx & 0xfff) + 1;
    const uint64_t partitions = ((ebx >> 12) & 0x3ff) + 1;
    const uint64_t ways = (ebx >> 22) + 1;
    const uint64_t sets = uint64_t{ecx} + 1;
    return {(eax >> 5) & 0x7, type != 2, ways * partitions * line * sets};
}

uint64_t amd_l1d_bytes(uint32_t ecx_80000005)
{
    // ECX bits 24-31 give the size in KiB: 0x20 there is 32 << 10 = 32768 bytes.
    return uint64_t{ecx_80000005 >> 24} << 10;  // KiB
}

uint64_t amd_l2_bytes(uint32_t ecx_80000006)
{
    // ECX bits 16-31 give KiB: 512 there is 524288 bytes.
    return uint64_t{ecx_80000006 >> 16} << 10;  // KiB
}

uint64_t amd_l3_bytes(uint32_t edx_80000006)
{
    // EDX bits 18-31 count 512 KiB units: 64 there is 64 << 19 = 33554432 bytes.
    return uint64_t{edx_80000006 >> 18} << 19;  // 512 KiB units
}

cache_sizes caches_from(const cache_leaves& cpuid, const std::vector<sysfs_cache>& sysfs, bool sysfs_found,
                        const system_list& from)
{
    cache_sizes s;
    // Indexed by level minus one; a nonzero byte count marks a level as taken, so no later source
    // overwrites it.
    level_found levels[] = {{&s.l1d, ""}, {&s.l2, ""}, {&s.l3, ""}};
    const char* const listed_leaf = cpuid.amd ? "cpuid 0x8000001d" : "cpuid leaf 4";
    for (const auto& regs : cpuid.listed) {
        const cache_level c = decode_cache_leaf(regs[0], regs[1], regs[2]);
        // caches_here stores the type-0 entry last, so it ends the walk.
        if (c.level == 0)
            break;
        // Instruction caches, levels above 3, zero sizes and levels already filled are passed
        // over, so the first data or unified cache of a level wins.
        if (!c.holds_data || c.level > 3 || !c.bytes || *levels[c.level - 1].bytes)
            continue;
        *levels[c.level - 1].bytes = c.bytes;
        levels[c.level - 1].from = listed_leaf;
    }
    if (cpuid.amd) {
        const uint64_t fixed[] = {amd_l1d_bytes(cpuid.ecx_80000005), amd_l2_bytes(cpuid.ecx_80000006),
                                  amd_l3_bytes(cpuid.edx_80000006)};
        const char* const leaf[] = {"cpuid 0x80000005", "cpuid 0x80000006", "cpuid 0x80000006"};
        for (int i = 0; i < 3; ++i) {
            // The fixed leaves only fill levels the listed leaf left at zero.
            if (*levels[i].bytes || !fixed[i])
                continue;
            *levels[i].bytes = fixed[i];
            levels[i].from = leaf[i];
        }
    }
    std::string dropped;  // why an L3 CPUID gave is not used
    // Checked after both CPUID sources, so either one's L3 is judged; once cleared, the system
    // list may still fill L3 within the limit.
    if (cpuid.amd && s.l3 > MAX_CORE_COMPLEX_L3) {
        dropped = levels[2].from + " says " + std::to_string(s.l3) +
                  " bytes, more than one AMD core complex holds; ";
        s.l3 = 0;
        levels[2].from.clear();
    }
    for (const sysfs_cache& c : sysfs) {
        const int level = std::atoi(c.level.c_str());
        const uint64_t bytes = sysfs_bytes(c.size);
        // atoi gives 0 for an unreadable level, which falls outside 1-3; "Instruction" entries and
        // zero sizes are skipped too.
        if (level < 1 || level > 3 || c.type.starts_with("Instruction") || !bytes || *levels[level - 1].bytes)
            continue;
        // The AMD limit holds for the list's L3 as well, so an oversized L3 stays unknown.
        if (level == 3 && cpuid.amd && bytes > MAX_CORE_COMPLEX_L3)
            continue;
        *levels[level - 1].bytes = bytes;
        levels[level - 1].from = from.name;
    }
    const char* const names[] = {"l1d", "l2", "l3"};
    // The text reads like "l1d: cpuid leaf 4; l2: cpuid leaf 4; l3: unknown (sysfs has none)".
    // Only L3 carries the dropped reason, and where the list was not found its absent text
    // replaces "has none".
    for (int i = 0; i < 3; ++i) {
        if (!s.source.empty())
            s.source += "; ";
        s.source += names[i];
        if (*levels[i].bytes) {
            s.source += ": " + levels[i].from;
        } else {
            s.source += ": unknown (" + (i == 2 ? dropped : std::string()) +
                        (sysfs_found ? std::string(from.name) + " has none" : from.absent) + ")";
        }
    }
    return s;
}

cache_sizes caches_here()
{
    cache_leaves cpuid;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __get_cpuid(0, &eax, &ebx, &ecx, &edx);
    const unsigned max_leaf = eax;
    char vendor[13] = {};
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    // The vendor string is EBX, EDX, ECX of leaf 0 in that order; Hygon is treated as AMD.
    cpuid.amd = std::strcmp(vendor, "AuthenticAMD") == 0 || std::strcmp(vendor, "HygonGenuine") == 0;
    const unsigned max_extended = __get_cpuid_max(0x80000000, nullptr);
    unsigned list_leaf = 0;
    // Any vendor not counted as AMD uses leaf 4. AMD uses 0x8000001D only when the extended range
    // reaches it and 0x80000001 reports topology extensions; otherwise listed stays empty.
    if (!cpuid.amd && max_leaf >= 4) {
        list_leaf = 4;
    } else if (cpuid.amd && max_extended >= 0x8000001d) {
        __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
        if (ecx & TOPOLOGY_EXTENSIONS)
            list_leaf = 0x8000001d;
    }
    // Each subleaf is one cache, up to the first of type 0.
    for (unsigned sub = 0; list_leaf && sub < 16; ++sub) {
        // The type-0 entry is stored before stopping so caches_from sees the end marker.
        __cpuid_count(list_leaf, sub, eax, ebx, ecx, edx);
        cpuid.listed.push_back({eax, ebx, ecx});
        if ((eax & 0x1f) == 0)
            break;
    }
    // The fixed AMD leaves are read only when 0x80000006 exists; otherwise their fields stay zero
    // and give no size.
    if (cpuid.amd && max_extended >= 0x80000006) {
        __get_cpuid(0x80000005, &eax, &ebx, &ecx, &edx);
        cpuid.ecx_80000005 = ecx;
        __get_cpuid(0x80000006, &eax, &ebx, &ecx, &edx);
        cpuid.ecx_80000006 = ecx;
        cpuid.edx_80000006 = edx;
    }

    std::vector<sysfs_cache> listed;
    bool found = false;
    const system_list& from = system_caches(listed, found);
    return caches_from(cpuid, listed, found, from);
}
