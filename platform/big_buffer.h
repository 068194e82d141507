// A large work region in the low 4 GiB of the address space (the mem
// family's chases move 32-bit addresses), on a huge-page boundary so that
// the system may back it with huge pages: xmmlab's (big_buffer_linux.cpp,
// big_buffer_windows.cpp).
#ifndef XMMBENCH_BIG_BUFFER_H
#define XMMBENCH_BIG_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;

// 4 KiB pages; 2 MiB pages (Linux: transparent huge pages; Windows: large
// pages, where the account may lock pages in memory).
enum class page_size { small, huge };

// Reserves `bytes` (a multiple of HUGE_PAGE) of address space on a
// HUGE_PAGE boundary below 4 GiB, inaccessible and backed by nothing; null
// when no such range is free.
unsigned char* reserve_low_region(std::size_t bytes);

// Gives a reserved region back.
void release_region(unsigned char* region, std::size_t bytes);

// Backs the reserved region afresh with zero-filled read/write memory and
// asks for pages of `pages` size (whatever it held is gone; a system
// that has no huge pages to give just then gives small ones); false when
// refused.
bool back_region(unsigned char* region, std::size_t bytes, page_size pages);

// Why this system never backs memory with huge pages, or null.
const char* huge_pages_refused_here();

// Bytes of the mapping that holds `at` backed by huge pages (Windows: the
// whole region, once it has large pages); -1 when that cannot be read.
int64_t huge_bytes_at(const void* at);

#if defined(__linux__)
// Why Linux never backs memory with transparent huge pages, or null, from
// its setting (/sys/kernel/mm/transparent_hugepage/enabled: `present` and
// its `setting`, e.g. "always [madvise] never").
const char* huge_pages_refused(bool present, const std::string& setting);

// Bytes of the mapping that holds `at` backed by huge pages, from the text
// of /proc/<pid>/smaps (its AnonHugePages); -1 when no mapping holds it.
int64_t huge_bytes_in(const std::string& smaps, uintptr_t at);
#endif

#endif
