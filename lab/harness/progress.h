// The line of progress on standard error while the rounds run, which may
// take minutes for a family of hundreds of cases: on a terminal one line,
// rewritten in place and taken away before the results are printed;
// elsewhere nothing, unless --lab_progress asks for it, and then one line
// at a time.
#ifndef XMMBENCH_LAB_PROGRESS_H
#define XMMBENCH_LAB_PROGRESS_H

#include <cstdio>
#include <string>

#include "rounds.h"

// Whether to show it: on a terminal only (automatic), or always, or never.
enum class progress_shown { automatic, always, never };

// On a terminal the line is rewritten at most every TERMINAL_EVERY seconds
// (quick enough to follow, not so often that writing it costs the run);
// elsewhere a line is written at most every LOG_EVERY seconds.
constexpr double TERMINAL_EVERY = 0.1;
constexpr double LOG_EVERY = 1.0;

// "xmmlab: round 3: 20 of 32 confirmed; machine busy: stores 6.6% slow;
// patience 14.2 s left"
std::string progress_text(const rounds_status& s);

class progress_line {
public:
    // Writes to `to`: a terminal `columns` wide (0: unknown) where
    // `terminal`, otherwise a file or a pipe.
    progress_line(std::FILE* to, bool terminal, int columns) : out(to), in_place(terminal), width(columns) {}
    // Shows `s` at `now` (seconds on any steady clock), unless the last
    // line is too recent.
    void show(const rounds_status& s, double now);
    // Takes the line away from a terminal.
    void clear();

private:
    std::FILE* out;
    bool in_place;
    int width;
    double last = -1e300;
    std::size_t shown = 0;  // the length of the line on the terminal
};

#endif
