#include "platform.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "kernels/kernel.h"
#include "killed_files.h"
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
    return own_pages(place_low_block(BUFFER_SIZE, LOW_STEP, reserve_and_commit, release), BUFFER_SIZE);
}

#else

// Every address of a 32-bit process is low.
unsigned char* obtain_work_buffer()
{
    return own_pages(VirtualAlloc(NULL, BUFFER_SIZE, MEM_COMMIT, PAGE_READWRITE), BUFFER_SIZE);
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

namespace {

volatile LONG first_interrupt = 0;

void remove_file(const char* path)
{
    DeleteFileA(path);
}

// Runs on a thread of its own, which the system starts for each event.
BOOL WINAPI on_console_event(DWORD event)
{
    const LONG signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 15;
    if (InterlockedCompareExchange(&first_interrupt, signal, 0) == 0) {
        // The console closing, a logoff or a shutdown ends the process as
        // soon as this returns: wait here (the system allows some seconds),
        // so that the program ends its work in order first.
        if (signal == 15)
            Sleep(INFINITE);
        return TRUE;
    }
    remove_killed_files(remove_file);
    ExitProcess(128 + signal);
    return TRUE;
}

}  // namespace

void catch_interrupts()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

int interrupt_signal()
{
    return static_cast<int>(first_interrupt);
}

bool stderr_is_terminal()
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int stderr_columns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

std::FILE* open_to_write(const char* path)
{
    const HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_TEXT);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w");
    if (!file)
        _close(fd);
    return file;
}

bool replace_file(const char* from, const char* to)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING))
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}
