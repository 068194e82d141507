// Loaded into xmmlab (LD_PRELOAD) by a test: the system refuses to back a
// large region with memory (a writable mapping of 64 MiB or more at a fixed
// address, as the mem family's region is backed), as a system short of
// memory would, while everything smaller is mapped as usual.
#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>

extern "C" void* mmap(void* addr, std::size_t len, int prot, int flags, int fd, off_t off)
{
    using mmap_fn = void* (*)(void*, std::size_t, int, int, int, off_t);
    static const auto real = reinterpret_cast<mmap_fn>(dlsym(RTLD_NEXT, "mmap"));
    if ((flags & MAP_FIXED) && (prot & PROT_WRITE) && len >= (std::size_t{64} << 20)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return real(addr, len, prot, flags, fd, off);
}
