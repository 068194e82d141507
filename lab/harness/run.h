// xmmlab's frame: Google Benchmark runs the cases of the families given;
// this registers them, prepares the machine and names the run's context.
#ifndef XMMBENCH_LAB_RUN_H
#define XMMBENCH_LAB_RUN_H

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "judge.h"
#include "lab/case.h"
#include "measure.h"

// Exit statuses. EXIT_RAN: every selected case ran, confirmed or unstable
// (a case skipped for want of a processor feature says why in its row).
// EXIT_USAGE: a flag or its value is wrong, or the filter is invalid or
// matches no case. EXIT_MACHINE: the machine cannot run the lab (no SSE2 or
// SSE3, no work buffer, or --lab_counter=perf where the counter is
// refused). In the last two nothing is measured.
constexpr int EXIT_RAN = 0;
constexpr int EXIT_MACHINE = 1;
constexpr int EXIT_USAGE = 2;

// Registers every family's cases (one benchmark per case, in the order
// given), parses xmmlab's own flags (--lab_counter, --lab_patience,
// --lab_trace), the
// families' own (--<family>_<flag>=VALUE, before the cases are made) and the
// harness's, prepares the machine, runs the cases, closes with a line on
// standard error and returns the exit status. Without --benchmark_filter
// only the families that run by default run; without --benchmark_min_time
// each repetition measures a case once.
int run_lab(int argc, char** argv, std::span<const family> families);

// The cases of a run, for its closing line: those that ran, those that were
// unstable in any repetition (with the rule of the latest such) and those
// skipped.
struct run_tally {
    std::set<std::string> ran, skipped;
    std::map<std::string, rule> unstable;

    // One repetition of a case: a case unstable once stays unstable, however
    // later repetitions are judged.
    void measured(const std::string& name, const case_result& r);
    // The rule of each case unstable at least once, a rule a case.
    std::vector<rule> unstable_rules() const;
};

// A case's label: its unstable label and the remark its read-back gives
// ("no huge pages given"), whichever are not empty, joined by ", ".
std::string case_label(const std::string& unstable, const std::string& remark);

// An unconfirmed case's label: "unstable", the rule that decided and by how
// much ("unstable: stores 24% above quiet (3 of 10 readings long)").
std::string unstable_label(const verdict& v);

// The run's closing line: how many cases ran, how many were confirmed, how
// many are unstable and by which rule (`unstable` holds the rule of each
// unstable case) and, when any are, what the user can do about it, as
// follows from those rules.
std::string closing_line(int ran, std::span<const rule> unstable, int skipped, double patience);

#endif
