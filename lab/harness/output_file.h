// A file the run writes (--benchmark_out, --lab_trace), whole or not at
// all, to what the user named (place_output in platform/platform.h). A
// regular file, or a path not there yet, after any links: written into a
// temporary file beside it and moved into place whole when the run ends,
// interrupted or not, a link staying a link. A pipe or a device: written
// into a scratch file and through to it when the run ends, so that nothing
// reaches it before. A run that is refused or fails before the end, or is
// killed outright, leaves every target as it was.
#ifndef XMMBENCH_LAB_OUTPUT_FILE_H
#define XMMBENCH_LAB_OUTPUT_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/platform.h"

// "<target>.<process id>.part": beside the target, so that moving it there
// is a rename within one file system, and one a run (`pid` the run's).
std::string temporary_beside(const std::string& target, int pid);

class output_file {
public:
    // Opens the temporary file for `named`'s target, or the scratch file
    // and the target itself (`waiting` told when a pipe has no reader yet);
    // stream() is null when they cannot be (errno says why).
    explicit output_file(std::string named, void (*waiting)(const char* path) = nullptr);
    // One never committed is removed: nothing reaches its target.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    std::FILE* stream() const { return file; }
    const std::string& named() const { return name; }
    bool through() const { return place.how == output_place::through; }
    // Moves the file into place, or writes it through to its target; false
    // (errno set) when writing, moving or writing through failed. A target
    // moved into place is then left as it was, the temporary file removed;
    // of one written through, reached() bytes reached it.
    bool commit();
    std::size_t reached() const { return bytes_reached; }

private:
    std::string name;
    output_place place;
    std::string temporary;           // beside the target, or none
    std::FILE* file = nullptr;       // the temporary file, or the scratch file
    std::FILE* target = nullptr;     // the target written through, or none
    std::size_t bytes_reached = 0;
};

#endif
