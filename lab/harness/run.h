// xmmlab's frame: Google Benchmark runs the cases of the families given;
// this registers them, prepares the machine and names the run's context.
#ifndef XMMBENCH_LAB_RUN_H
#define XMMBENCH_LAB_RUN_H

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "exit_status.h"
#include "judge.h"
#include "lab/case.h"
#include "measure.h"
#include "words.h"

// The run, one step after the other: every flag checked (xmmlab's own,
// the families' own, --<family>_<flag>=VALUE, before the cases are made,
// and the harness's), the filter's cases chosen (without --benchmark_filter
// only the families that run by default), the machine prepared, the
// output files opened beside their targets, the cases measured in rounds
// (rounds.h) and reported by the harness, one benchmark a case and one
// figure a repetition, the outputs moved into place and a closing line on
// standard error. Returns the exit status.
int run_lab(int argc, char** argv, std::span<const family> families);

// The cases a filter chooses, in order (a regular expression searched for
// in the name, POSIX extended as the harness reads it; a leading '-' chooses
// the names it does not match; empty or "all" chooses all), those skipped
// here too; `refused` says why the filter chooses nothing, or is empty.
struct filtered {
    std::vector<const lab_case*> cases;
    std::string refused;
};
filtered filter_cases(const std::string& filter, std::span<const lab_case* const> all);

#endif
