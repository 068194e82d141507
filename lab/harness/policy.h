// The policy a run's judgement and rounds follow: every knob of judge.h,
// samples.h, measure.h and rounds.h as this build has it, named as in the
// code. A run writes it into its JSON's context and its trace's header
// (`policy`), so that a result says which rules judged it.
#ifndef XMMBENCH_LAB_POLICY_H
#define XMMBENCH_LAB_POLICY_H

#include <string>
#include <vector>

struct knob {
    const char* name;  // the constant's name, in lower case: "agreement", "case_samples"
    double value;
};

// The knobs, in the order their headers give them.
const std::vector<knob>& policy_knobs();

// The knobs as one line: "name=value" pairs separated by single blanks,
// each value a plain decimal number, as short as reads back the same
// ("store_tolerance=0.006 ... agreement=0.004 ... case_samples=401").
std::string policy_text();

#endif
