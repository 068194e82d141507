// The mem family's region on Windows: address space reserved with
// VirtualAlloc on a 2 MiB boundary below 4 GiB, then committed with 4 KiB
// pages, or allocated afresh with large pages, which Windows gives only to
// an account that may lock pages in memory, and only all at once.
#include "big_buffer.h"

#include <windows.h>

#include "low_block.h"

namespace {

// The region while it holds large pages (all of them present from the
// start), else null.
const void* large_region = nullptr;
std::size_t large_bytes = 0;

void* reserve_at(uintptr_t at, std::size_t size)
{
    return VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_RESERVE, PAGE_NOACCESS);
}

void release(void* block)
{
    VirtualFree(block, 0, MEM_RELEASE);
    if (block == large_region)
        large_region = nullptr;
}

// Enables the privilege to lock pages in memory in this process's token;
// false where the account does not hold it.
bool may_lock_pages()
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES asked{};
    asked.PrivilegeCount = 1;
    asked.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges succeeds for a privilege not held, and says so
    // through the last error.
    const bool held = LookupPrivilegeValueA(nullptr, "SeLockMemoryPrivilege", &asked.Privileges[0].Luid) &&
                      AdjustTokenPrivileges(token, FALSE, &asked, 0, nullptr, nullptr) &&
                      GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return held;
}

}  // namespace

unsigned char* reserve_low_region(std::size_t bytes)
{
    return static_cast<unsigned char*>(place_low_aligned(bytes, HUGE_PAGE, reserve_at, release));
}

void release_region(unsigned char* region, std::size_t)
{
    release(region);
}

bool back_region(unsigned char* region, std::size_t bytes, page_size pages)
{
    // Given back and taken again at the same address: a fresh allocation is
    // zero-filled, and large pages come with nothing else. Where they cannot
    // be had just then (physical memory too fragmented), small pages serve.
    release(region);
    if (pages == page_size::huge &&
        VirtualAlloc(region, bytes, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE) == region) {
        large_region = region;
        large_bytes = bytes;
        return true;
    }
    return VirtualAlloc(region, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) == region;
}

const char* huge_pages_refused_here()
{
    const SIZE_T large = GetLargePageMinimum();
    if (large == 0)
        return "this system has no large pages";
    if (HUGE_PAGE % large != 0)
        return "this system's large pages are not 2 MiB";
    if (!may_lock_pages())
        return "2 MiB pages are Windows's large pages, which need the privilege to lock pages in memory "
               "(SeLockMemoryPrivilege, \"Lock pages in memory\"): this account does not hold it";
    return nullptr;
}

int64_t huge_bytes_at(const void* at)
{
    MEMORY_BASIC_INFORMATION m;
    if (VirtualQuery(at, &m, sizeof m) == 0)
        return -1;
    return large_region && m.AllocationBase == large_region ? static_cast<int64_t>(large_bytes) : 0;
}
