// Memory for kernel tests: low 4 GiB (the chain cells are 32 bits), with
// inaccessible guard pages around it, so a kernel that reaches outside the
// range it was given faults.
#ifndef XMMBENCH_TESTS_GUARDED_H
#define XMMBENCH_TESTS_GUARDED_H

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

#include "kernels/kernel.h"

extern "C" uint32_t call_with_regs(kernel fn, void* arg, const void* xmm_in, void* xmm_out,
                                   uint64_t* walk);

constexpr std::size_t PAGE = 4096;

// `pages` accessible pages between two guard pages.
struct guarded {
    unsigned char* map = nullptr;
    std::size_t pages;

    explicit guarded(std::size_t accessible_pages) : pages(accessible_pages)
    {
        void* p = mmap(nullptr, (pages + 2) * PAGE, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED)
            return;
        map = static_cast<unsigned char*>(p);
        if (mprotect(map + PAGE, pages * PAGE, PROT_READ | PROT_WRITE) != 0) {
            munmap(map, (pages + 2) * PAGE);
            map = nullptr;
        }
    }
    ~guarded()
    {
        if (map)
            munmap(map, (pages + 2) * PAGE);
    }
    guarded(const guarded&) = delete;
    guarded& operator=(const guarded&) = delete;

    unsigned char* begin() const { return map + PAGE; }
    unsigned char* end() const { return map + PAGE + pages * PAGE; }
};

#endif
