#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

void say(const char* text)
{
    // Nothing to do where standard error is gone: the process ends anyway.
    for (std::size_t n = std::strlen(text); n > 0;) {
        const ssize_t written = write(STDERR_FILENO, text, n);
        if (written <= 0)
            return;
        text += written;
        n -= static_cast<std::size_t>(written);
    }
}

void on_interrupt(int signal)
{
    if (first_interrupt == 0) {
        first_interrupt = signal;
        return;
    }
    settle_killed_outputs(remove_file, say);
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

namespace {

// The folder a path lies in: "." for a bare name.
std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A link in /proc (/proc/self/fd/1, where /dev/stdout leads) names a file
// the process has open, which may be a pipe or a file that has no path any
// more: what it reads as is no path to follow.
bool names_an_open_file(const std::string& link)
{
    struct statfs fs;
    return statfs(folder_of(link).c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool writable_folder(const std::string& folder)
{
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
}

// As many links as the system follows in one path.
constexpr int MOST_LINKS = 40;

// How often a pipe that no one reads yet is tried again.
constexpr unsigned READER_PAUSE_MS = 20;

}  // namespace

output_place place_output(const char* named)
{
    output_place place;
    if (*named == '\0')
        return place;
    // The links followed one at a time, a relative one from its own folder,
    // to the file they end at or to a path not there yet.
    std::string at = named;
    struct stat st;
    for (int links = 0;; ++links) {
        if (lstat(at.c_str(), &st) != 0) {
            char folder[PATH_MAX];
            const std::string name = at.substr(at.rfind('/') + 1);
            if (errno != ENOENT || name.empty() || !writable_folder(folder_of(at)) ||
                !realpath(folder_of(at).c_str(), folder))
                return place;
            place.how = output_place::beside;
            place.where = at;
            place.same = std::string(folder) + "/" + name;
            return place;
        }
        if (!S_ISLNK(st.st_mode) || names_an_open_file(at))
            break;
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0 || links == MOST_LINKS)
            return place;
        target[n] = '\0';
        at = target[0] == '/' ? std::string(target) : folder_of(at) + "/" + target;
    }
    if (stat(at.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || access(at.c_str(), W_OK) != 0)
        return place;
    if (S_ISREG(st.st_mode) && !writable_folder(folder_of(at)))
        return place;
    place.how = S_ISREG(st.st_mode) && !names_an_open_file(at) ? output_place::beside : output_place::through;
    place.where = at;
    place.same = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return place;
}

std::FILE* open_to_write(const char* path)
{
    return std::fopen(path, "w");
}

bool replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

std::FILE* open_through(const char* path, void (*waiting)(const char* path))
{
    // Opened without waiting, so that a pipe with no reader yet says so
    // (ENXIO) and the wait for one can end on an interrupt; then made to
    // wait on each write as any descriptor does.
    bool told = false;
    int fd;
    while ((fd = open(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO) {
        if (interrupt_signal()) {
            errno = EINTR;
            return nullptr;
        }
        if (!told && waiting)
            waiting(path);
        told = true;
        settle(READER_PAUSE_MS);
    }
    if (fd < 0)
        return nullptr;
    std::FILE* file = nullptr;
    if (fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0 || !(file = fdopen(fd, "a")))
        close(fd);
    return file;
}

std::FILE* open_scratch()
{
    return std::tmpfile();
}

std::size_t write_through(std::FILE* to, const char* data, std::size_t n)
{
    struct sigaction ignore {}, was {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &was);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t written = write(fileno(to), data + done, n - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    const int error = errno;
    sigaction(SIGPIPE, &was, nullptr);
    errno = error;
    return done;
}
