#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include "kernels/kernel.h"

// The analogue of a high priority class: a clearly raised, not real-time,
// priority. Needs privilege; without it the run goes on at normal priority.
static const int RAISED_NICE = -10;

void raise_priority()
{
    setpriority(PRIO_PROCESS, 0, RAISED_NICE);
}

int pin_to_first_cpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
        }
    }
    return -1;
}

unsigned char* obtain_work_buffer()
{
    void* p = mmap(nullptr, BUFFER_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    if (reinterpret_cast<uintptr_t>(p) + BUFFER_SIZE > (uintptr_t{1} << 32)) {
        munmap(p, BUFFER_SIZE);
        return nullptr;
    }
    return static_cast<unsigned char*>(p);
}

void settle(unsigned ms)
{
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

double steady_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
