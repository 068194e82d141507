// A file the run writes in place of another (--benchmark_out, --lab_trace):
// written into a temporary file beside its target and moved into place
// whole when the run ends, interrupted or not. A run that is refused or
// fails, or is killed outright, leaves the target as it was.
#ifndef XMMBENCH_LAB_OUTPUT_FILE_H
#define XMMBENCH_LAB_OUTPUT_FILE_H

#include <cstdio>
#include <string>

// "<target>.<process id>.part": beside the target, so that moving it there
// is a rename within one file system, and one a run (`pid` the run's).
std::string temporary_beside(const std::string& target, int pid);

class output_file {
public:
    // Opens the temporary file for `target`; stream() is null when it
    // cannot be (errno says why).
    explicit output_file(std::string target);
    // One never committed is removed.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    std::FILE* stream() const { return file; }
    const std::string& target() const { return where; }
    // Closes the temporary file and moves it into place; false (errno set)
    // when writing or moving failed, the temporary file then removed and
    // the target left as it was.
    bool commit();

private:
    std::string where, temporary;
    std::FILE* file = nullptr;
};

#endif
