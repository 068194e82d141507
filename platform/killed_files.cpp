#include "killed_files.h"

#include <csignal>
#include <cstring>

#include "platform.h"

namespace {

// Fixed storage: the handler that reads it may touch nothing that
// allocates, and a path is whole before its slot is marked in use.
char files[KILLED_FILES][4096];
volatile std::sig_atomic_t in_use[KILLED_FILES];

}  // namespace

void remove_if_killed(const char* path)
{
    for (int i = 0; i < KILLED_FILES; ++i)
        if (!in_use[i] && std::strlen(path) < sizeof files[i]) {
            std::strcpy(files[i], path);
            in_use[i] = 1;
            return;
        }
}

void keep_if_killed(const char* path)
{
    for (int i = 0; i < KILLED_FILES; ++i)
        if (in_use[i] && std::strcmp(files[i], path) == 0)
            in_use[i] = 0;
}

void remove_killed_files(void (*remove)(const char* path))
{
    for (int i = 0; i < KILLED_FILES; ++i)
        if (in_use[i])
            remove(files[i]);
}
