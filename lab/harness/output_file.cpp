#include "output_file.h"

#include <cerrno>
#include <unistd.h>

#include "platform/platform.h"

std::string temporary_beside(const std::string& target, int pid)
{
    return target + "." + std::to_string(pid) + ".part";
}

output_file::output_file(std::string target)
    : where(std::move(target)), temporary(temporary_beside(where, static_cast<int>(getpid())))
{
    file = open_to_write(temporary.c_str());
    if (file)
        remove_if_killed(temporary.c_str());
}

output_file::~output_file()
{
    if (!file)
        return;
    std::fclose(file);
    std::remove(temporary.c_str());
    keep_if_killed(temporary.c_str());
}

bool output_file::commit()
{
    if (!file)
        return false;
    // A write that failed on the way leaves the stream's error set; closing
    // flushes the rest, and says so when that fails.
    bool whole = std::ferror(file) == 0;
    errno = whole ? 0 : EIO;
    whole = std::fclose(file) == 0 && whole;
    file = nullptr;
    const bool moved = whole && replace_file(temporary.c_str(), where.c_str());
    if (!moved) {
        const int error = errno ? errno : EIO;
        std::remove(temporary.c_str());
        errno = error;
    }
    keep_if_killed(temporary.c_str());
    return moved;
}
