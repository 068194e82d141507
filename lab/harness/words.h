// What a user reads of a run, beside the figures: each unconfirmed case's
// label, the line of progress while the rounds run and the closing line.
// Each says first what happened, in plain words; the rule that decided is
// named last, as the trace names it.
#ifndef XMMBENCH_LAB_WORDS_H
#define XMMBENCH_LAB_WORDS_H

#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "judge.h"

struct case_result;

// The cases of a run, for its closing line: those measured, those unstable
// in any repetition (with the rule of the latest such), those the host's
// traffic moved in any repetition (and unstable in none), those skipped and
// those an interrupted run never measured.
struct run_tally {
    std::set<std::string> ran, skipped, not_measured, moving;
    std::set<std::string> carried;  // a repetition carried, confirmed, from the run gone on from
    std::map<std::string, rule> unstable;

    // One repetition of a case: a case unstable once stays unstable, however
    // later repetitions are judged.
    void measured(const std::string& name, const case_result& r);
    // The rule of each case unstable at least once, a rule a case.
    std::vector<rule> unstable_rules() const;
    // The cases characterised by their spread, and unstable in no repetition.
    int moved() const;
};

// A case's label: its unstable label and the remark its read-back gives
// ("no huge pages given"), whichever are not empty, joined by ", ".
std::string case_label(const std::string& unstable, const std::string& remark);

// An unconfirmed case's label: "unstable: ", what happened and by how much,
// then the rule in brackets ("unstable: the machine was busy while this
// case ran: the store sentinel read 24.3% slow in 3 of 10 readings [rule:
// stores]").
std::string unstable_label(const verdict& v);

// The label of a case beyond the core's caches whose spread is wider than a
// confirmed figure's agreement: "moves: ", by how much, and the spread
// ("moves: the host's traffic moves this figure by 14.2%: 0.612 to 0.699
// cycles over the middle 75% of 8 quiet moments").
std::string moves_label(const spread& s);

// What a reading of the sentinel that is not quiet says, for the line of
// progress: "machine busy: stores 6.6% slow".
std::string busy_words(const verdict& v);

// How a run ended, for its closing line.
struct run_summary {
    int ran = 0;                // cases measured
    std::vector<rule> unstable;  // the rule of each unstable case
    int skipped = 0;            // not supported here
    int not_measured = 0;       // never reached by an interrupted run
    int rounds = 0;             // rounds the run measured in
    double patience = 0;        // --lab_patience
    int interrupted_by = 0;     // the signal that interrupted the run; 0: none did
    int carried = 0;            // cases not measured again, confirmed in the run gone on from
    std::string resumed_from = {};  // that run's file (--lab_resume), or empty
    std::string go_on = {};         // the command that goes on from this run, or empty
                                    // where it wrote no JSON file to go on from
    int moving = 0;                 // characterised by their spread: the host's traffic moves them
};

// The run's closing line: how many cases ran and in how many rounds, how
// many were confirmed, how many the host's traffic moves (each a median
// with its spread), how many are unstable and by which rule, how many were
// carried from the run it went on from, whether the run was interrupted
// and, when any case is unstable, what the user can do about it, as
// follows from those rules; when cases are left unconfirmed, the command
// that measures only them (or how to have one).
std::string closing_line(const run_summary& s);

#endif
