// --lab_rejudge=TRACE: a recorded trace (--lab_trace) judged again by this
// build's policy, or with one rule left out (--lab_rejudge_without=RULE):
// its measurements played back through the rounds (rounds.h) in the order
// recorded, floors and all, and each case's result as the run would have
// written it in its trace.
#ifndef XMMBENCH_LAB_REJUDGE_H
#define XMMBENCH_LAB_REJUDGE_H

#include <cstdio>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "judge.h"
#include "lab/case.h"
#include "measure.h"

// The rules a re-judgement can leave out: those that judge a measurement
// (stores, loads, round trip, kept, halves, parts), named as the labels
// name them. Returns false for any other name (agreement and interrupted
// judge a case, not a measurement).
bool measurement_rule(const std::string& name, rule& r);

// "stores, loads, round trip, kept, halves, parts": for a refusal.
std::string measurement_rule_names();

struct rejudged_case {
    std::string name;
    case_result result;
};

struct rejudgement {
    std::string refused;               // why the trace cannot be judged again, or empty
    std::vector<rejudged_case> cases;  // those the trace measured, in the order a run writes them
    int unplaced = 0;                  // measurements no case of the trace claims
    int unknown = 0;                   // cases this build does not make: judged by every reading
};

// Reads the trace from `in` and judges it again. Each measurement is judged
// as this build judges one: by the readings its case watches (`find`
// gives this build's case of a name, or null), against the floors its
// quiet predecessors leave, with this build's tolerances; each case is
// settled as the rounds settle one, from the measurements recorded (a case
// that would be measured again where the trace holds no more is left as
// it stands). With `left_out` (not rule::none) that rule never decides
// against a measurement.
rejudgement rejudge(std::istream& in, const std::function<const lab_case*(const std::string&)>& find,
                    rule left_out = rule::none);

#endif
