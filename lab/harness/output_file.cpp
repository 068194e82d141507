/*
 * Writes an output either to a pid-named temporary beside its target, which replaces the target on
 * commit, or to a scratch file copied through an already-opened target on commit. The constructor
 * picks the way from place_output and calls output_pending; commit finishes the output, and the
 * destructor discards an uncommitted one, removing its temporary.
 */
#include "output_file.h"

#include <cerrno>
#include <unistd.h>

// The pid keeps processes writing one target apart: "out.csv" from pid 1234 gives
// "out.csv.1234.part".
std::string temporary_beside(const std::string& target, int pid)
{
    return target + "." + std::to_string(pid) + ".part";
}

output_file::output_file(std::string named, void (*waiting)(const char* path))
    : name(std::move(named)), place(place_output(name.c_str()))
{
    if (place.how == output_place::refused) {
        // Keeps an errno place_output left, else reports EACCES, so a refused output still has a
        // reason.
        errno = errno ? errno : EACCES;
        return;
    }
    if (place.how == output_place::beside) {
        temporary = temporary_beside(place.where, static_cast<int>(getpid()));
        file = open_to_write(temporary.c_str());
    } else if ((target = open_through(place.where.c_str(), waiting))) {
        file = open_scratch();
        if (!file) {
            // Saved because fclose may change errno; the scratch file's failure is what the caller
            // sees.
            const int error = errno;
            std::fclose(target);
            target = nullptr;
            errno = error;
        }
    }
    if (file)
        output_pending(name.c_str(), temporary.c_str());
}

output_file::~output_file()
{
    // Commit nulls file, so a committed output has nothing to undo here.
    if (!file)
        return;
    std::fclose(file);
    if (target)
        std::fclose(target);
    if (!temporary.empty())
        std::remove(temporary.c_str());
    output_settled(name.c_str());
}

bool output_file::commit()
{
    if (!file)
        return false;
    // A write that failed on the way leaves the stream's error set; closing
    // or flushing writes the rest, and says so when that fails.
    bool whole = std::ferror(file) == 0;
    errno = whole ? 0 : EIO;
    if (!target) {
        whole = std::fclose(file) == 0 && whole;
        file = nullptr;
        // A second interrupt from here on has nothing to remove.
        output_settled(name.c_str());
        // The temporary replaces the target only when every write and the close succeeded.
        const bool moved = whole && replace_file(temporary.c_str(), place.where.c_str());
        if (!moved) {
            const int error = errno ? errno : EIO;
            std::remove(temporary.c_str());
            errno = error;
        }
        return moved;
    }
    // From here on what is written reaches the target.
    output_settled(name.c_str());
    whole = std::fflush(file) == 0 && whole;
    std::rewind(file);
    char chunk[1 << 16];
    // Stops at the first short write; bytes_reached still counts what reached the target.
    for (std::size_t n; whole && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        const std::size_t written = write_through(target, chunk, n);
        bytes_reached += written;
        whole = written == n;
    }
    whole = whole && std::ferror(file) == 0;
    // EIO where the failing call left errno zero; set after the closes so they cannot overwrite
    // it.
    const int error = whole ? 0 : errno ? errno : EIO;
    std::fclose(file);
    std::fclose(target);
    file = target = nullptr;
    errno = error;
    return whole;
}
