#include "platform.h"

#include <windows.h>

#include "kernels/kernel.h"
#include "low_block.h"

void raise_priority()
{
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
}

int pin_to_first_cpu()
{
    return SetThreadAffinityMask(GetCurrentThread(), 1) != 0 ? 0 : -1;
}

#if defined(_WIN64)

// Blocks are handed out on 64 KiB boundaries; the addresses tried are 16 MiB
// apart, so that a few occupied regions are stepped over quickly.
static const uintptr_t LOW_STEP = 16u << 20;

static void* reserve_and_commit(uintptr_t at, std::size_t size)
{
    return VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

static void release(void* block)
{
    VirtualFree(block, 0, MEM_RELEASE);
}

unsigned char* obtain_work_buffer()
{
    return static_cast<unsigned char*>(place_low_block(BUFFER_SIZE, LOW_STEP, reserve_and_commit, release));
}

#else

// Every address of a 32-bit process is low.
unsigned char* obtain_work_buffer()
{
    return static_cast<unsigned char*>(VirtualAlloc(NULL, BUFFER_SIZE, MEM_COMMIT, PAGE_READWRITE));
}

#endif

void settle(unsigned ms)
{
    Sleep(ms);
}

double steady_seconds()
{
    LARGE_INTEGER count, per_second;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&per_second);
    return static_cast<double>(count.QuadPart) / static_cast<double>(per_second.QuadPart);
}
