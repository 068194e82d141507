#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "kernels/kernel.h"
#include "killed_files.h"
#include "low_block.h"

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
    return own_pages(p, BUFFER_SIZE);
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

namespace {

volatile std::sig_atomic_t first_interrupt = 0;

void remove_file(const char* path)
{
    unlink(path);
}

void on_interrupt(int signal)
{
    if (first_interrupt == 0) {
        first_interrupt = signal;
        return;
    }
    remove_killed_files(remove_file);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

void catch_interrupts()
{
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: a write under way is not cut short.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interrupt_signal()
{
    return first_interrupt;
}

bool stderr_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

int stderr_columns()
{
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

std::FILE* open_to_write(const char* path)
{
    return std::fopen(path, "w");
}

bool replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}
