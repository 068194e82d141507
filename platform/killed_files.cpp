/*
 * Records up to KILLED_FILES outputs still being written, in fixed slots, so that a second
 * interrupt's handler can remove their temporary files and name them in one line. output_pending
 * fills a free slot and marks it in use last. output_settled frees every slot of that name.
 * settle_killed_outputs reads only the marked slots and allocates nothing.
 */
#include "killed_files.h"

#include <csignal>
#include <cstring>

#include "platform.h"

namespace {

// Fixed storage: the handler that reads it may touch nothing that
// allocates, and an output is whole before its slot is marked in use.
struct pending {
    char named[4096];
    char temporary[4096];
};
pending outputs[KILLED_FILES];
volatile std::sig_atomic_t in_use[KILLED_FILES];

}  // namespace

void output_pending(const char* named, const char* temporary)
{
    // An output whose names do not fit, or that finds every slot taken, is not recorded, and
    // nothing reports it.
    for (int i = 0; i < KILLED_FILES; ++i)
        if (!in_use[i] && std::strlen(named) < sizeof outputs[i].named &&
            std::strlen(temporary) < sizeof outputs[i].temporary) {
            std::strcpy(outputs[i].named, named);
            std::strcpy(outputs[i].temporary, temporary);
            in_use[i] = 1;
            return;
        }
}

void output_settled(const char* named)
{
    for (int i = 0; i < KILLED_FILES; ++i)
        if (in_use[i] && std::strcmp(outputs[i].named, named) == 0)
            in_use[i] = 0;
}

void settle_killed_outputs(void (*remove)(const char* path), void (*say)(const char* text))
{
    int left = 0;
    for (int i = 0; i < KILLED_FILES; ++i)
        if (in_use[i]) {
            if (outputs[i].temporary[0] != '\0')
                remove(outputs[i].temporary);
            ++left;
        }
    say("xmmlab: interrupted again: ended at once, nothing written");
    for (int i = 0, named = 0; i < KILLED_FILES; ++i)
        if (in_use[i]) {
            ++named;
            // With three pending the line reads "; a, b and c"; with one, "; a".
            say(named == 1 ? "; " : named == left ? " and " : ", ");
            say(outputs[i].named);
        }
    say(left == 0 ? "\n" : left == 1 ? " stands as it was\n" : " stand as they were\n");
}
