// An earlier run read back (--lab_resume=FILE): the JSON a run of xmmlab
// wrote, interrupted or not, whose confirmed repetitions a new run carries
// into its own result as they were, measuring only the rest. A run goes on
// from another only where the two are alike in everything that makes
// their figures one run's: the machine, its CPU and caches, the build of
// xmmlab, the cases chosen (filter, family flags), the repetitions and the
// source of the cycles.
#ifndef XMMBENCH_LAB_EARLIER_RUN_H
#define XMMBENCH_LAB_EARLIER_RUN_H

#include <map>
#include <string>
#include <utility>
#include <vector>

// One repetition of a case that the earlier run confirmed, as its entry
// holds it.
struct carried {
    int measured_in = 1;  // the run that measured it: 1 the first of the runs the file holds (see run_dates)
    double ns_per_op = 0, cycles_per_op = 0;
    // Every number of the entry but Google Benchmark's own (times,
    // iterations, indices) and measured_in, in the entry's order.
    std::vector<std::pair<std::string, double>> counters;
    std::string label;  // a remark of the case's ("no huge pages given"), or empty
};

struct earlier_run {
    // The context's text values (the machine, the CPU, the build, the
    // filter, ...), as the file has them.
    std::map<std::string, std::string> context;
    std::vector<std::string> cases;  // every case it reports, in its order
    // The confirmed repetitions: (case, repetition index) -> what it says.
    std::map<std::pair<std::string, int>, carried> confirmed;
    // The dates (the context's `date`) of the runs whose measurements it
    // holds, oldest first: its `earlier_runs` and its own date. An entry's
    // measured_in counts from 1 in this list; one without is of its own run.
    std::vector<std::string> run_dates;
    int repetitions = 1;
};

// The file read back, or why a run cannot go on from it (`refused`, one
// line's worth, not naming the file): not JSON or cut short, not xmmlab's
// output, made by an xmmlab that does not name its build, or holding only
// the statistics of its repetitions.
struct read_back_run {
    earlier_run run;
    std::string refused;
};
read_back_run earlier_run_from(const std::string& text);
read_back_run read_earlier_run(const std::string& path);

// What must be alike for one run to go on from another: each a context
// key and this run's value ("host_name", "cpu_model", "xmmlab_version",
// "filter", "repetitions", "family_flags", "cycles_source", ...).
using run_identity = std::vector<std::pair<std::string, std::string>>;

// The first way the earlier run differs from this one, in words for one
// line ("was measured on another CPU (cpu_model 17; this one's 2)"), with
// what to do where a flag decides it; empty where they are alike.
std::string how_it_differs(const earlier_run& e, const run_identity& now);

// The context key that lists the earlier runs a result holds measurements
// of, and the counter that says which run measured a repetition.
constexpr const char* EARLIER_RUNS_KEY = "earlier_runs";
constexpr const char* MEASURED_IN = "measured_in";

#endif
