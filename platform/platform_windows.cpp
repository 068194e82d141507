#include "platform.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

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

void say(const char* text)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

// Runs on a thread of its own, which the system starts for each event.
BOOL WINAPI on_console_event(DWORD event)
{
    const LONG signal = signal_of_console_event(event);
    if (InterlockedCompareExchange(&first_interrupt, signal, 0) == 0) {
        // The console closing, a logoff or a shutdown ends the process as
        // soon as this returns: wait here (the system allows some seconds),
        // so that the program ends its work in order first.
        if (signal == SIGTERM)
            Sleep(INFINITE);
        return TRUE;
    }
    settle_killed_outputs(remove_file, say);
    ExitProcess(128 + signal);
    return TRUE;
}

}  // namespace

int signal_of_console_event(unsigned long event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
}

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

namespace {

// Windows's names are one name in any case.
std::string lower_case(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The full path of `path`, and where its last part begins.
std::string full_path(const char* path, std::size_t* name_at)
{
    char full[MAX_PATH];
    char* name = nullptr;
    const DWORD n = GetFullPathNameA(path, sizeof full, full, &name);
    if (n == 0 || n >= sizeof full)
        return "";
    *name_at = name ? static_cast<std::size_t>(name - full) : n;
    return full;
}

}  // namespace

output_place place_output(const char* named)
{
    output_place place;
    std::size_t name_at = 0;
    const std::string full = *named ? full_path(named, &name_at) : "";
    if (full.empty())
        return place;
    // A name of the devices' own space (\\.\pipe\..., \\.\NUL, and NUL or
    // CON, which name them): written through, and not opened here, where a
    // named pipe would spend one of its server's instances on a look.
    if (full.starts_with("\\\\.\\")) {
        place.how = output_place::through;
        place.where = named;
        place.same = lower_case(full);
        return place;
    }
    const HANDLE h = CreateFileA(named, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Not there: a new file, in a folder that is. A link to a file not
        // there yet is not followed here: refused, so that it stays a link.
        const DWORD error = GetLastError();
        const HANDLE link = CreateFileA(named, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr);
        if (link != INVALID_HANDLE_VALUE)
            CloseHandle(link);
        const DWORD folder = GetFileAttributesA(full.substr(0, name_at).c_str());
        if (error != ERROR_FILE_NOT_FOUND || link != INVALID_HANDLE_VALUE || name_at >= full.size() ||
            folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY))
            return place;
        place.how = output_place::beside;
        place.where = named;
        place.same = lower_case(full);
        return place;
    }
    BY_HANDLE_FILE_INFORMATION info;
    char final_path[MAX_PATH + 8];
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        place.how = output_place::through;
        place.where = named;
        place.same = lower_case(full);
    } else if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
               !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        // A link's final target, in place of the link.
        const DWORD n = GetFinalPathNameByHandleA(h, final_path, sizeof final_path, FILE_NAME_NORMALIZED);
        std::string where = n > 0 && n < sizeof final_path ? final_path : named;
        if (where.starts_with("\\\\?\\UNC\\"))
            where.replace(0, 8, "\\\\");
        else if (where.starts_with("\\\\?\\"))
            where.erase(0, 4);
        place.how = output_place::beside;
        place.where = where;
        place.same = std::to_string(info.dwVolumeSerialNumber) + ":" +
                     std::to_string((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    }
    CloseHandle(h);
    return place;
}

std::FILE* open_through(const char* path, void (*)(const char*))
{
    const HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return nullptr;
    }
    // In text mode, as the files moved into place are: each line ends in
    // CR LF.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND | _O_TEXT);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "a");
    if (!file)
        _close(fd);
    return file;
}

std::FILE* open_scratch()
{
    char folder[MAX_PATH], path[MAX_PATH];
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "xmm", 0, path)) {
        errno = ENOENT;
        return nullptr;
    }
    const HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileA(path);
        errno = EACCES;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (!file)
        _close(fd);
    return file;
}

std::size_t write_through(std::FILE* to, const char* data, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const unsigned most = static_cast<unsigned>(std::min<std::size_t>(n - done, 1u << 30));
        const int written = _write(_fileno(to), data + done, most);
        if (written <= 0)
            break;
        // Of `most`, whatever the line ends a text-mode write added.
        done += std::min(static_cast<std::size_t>(written), static_cast<std::size_t>(most));
    }
    return done;
}
