// Whether a block's pages are the process's own (Linux's /proc/self/pagemap:
// bit 63 present, bit 56 mapped by this process alone); a page never
// written is either not mapped yet or, on many kernels, the system's zero
// page, which every such page shares.
#ifndef XMMBENCH_TESTS_PAGES_H
#define XMMBENCH_TESTS_PAGES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline bool pages_of_its_own(const unsigned char* block, std::size_t size)
{
    std::FILE* map = std::fopen("/proc/self/pagemap", "rb");
    if (!map)
        return false;
    bool own = true;
    for (std::size_t page = 0; page < size / 4096; ++page) {
        uint64_t entry = 0;
        own = own && std::fseek(map, static_cast<long>((reinterpret_cast<uintptr_t>(block) / 4096 + page) * 8),
                                SEEK_SET) == 0 &&
              std::fread(&entry, sizeof entry, 1, map) == 1 && (entry >> 63 & 1) && (entry >> 56 & 1);
    }
    std::fclose(map);
    return own;
}

#endif
