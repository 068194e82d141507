// Timing a case: samples of its kernel between runs of the clock chain (or
// read against the hardware's cycle counter), a sentinel read before, among and
// after its samples, and a fresh attempt when the sentinel says the core was
// not ours.
#ifndef XMMBENCH_LAB_MEASURE_H
#define XMMBENCH_LAB_MEASURE_H

#include "cycle_source.h"
#include "judge.h"
#include "lab/case.h"
#include "samples.h"

#include <cstdio>
#include <memory>
#include <span>
#include <vector>

// What every measurement of a run shares.
struct lab_setup {
    unsigned char* base[PLACEMENTS];  // the work buffers, as in the report: a case's
                                      // measurements alternate between them
    unsigned char* sentinel_base;  // the sentinel's own buffer (its stores would wipe a chain)
    cycle_source cycles;           // where the samples' core cycles come from
    double tick_overhead;          // ticks between two back-to-back counter reads
    double tsc_hz;                 // time-stamp-counter ticks per second
    double patience;               // seconds the run may spend measuring cases again
};

// Raises the priority, pins to one processor, obtains the buffers (every
// page of them the process's own, not a shared zero page), opens
// the cycle source `choice` asks for (the calibrated one, its note saying
// why, where the counter is refused), warms the core up and measures the
// time-stamp counter's rate and the source's read overhead. `pinned_cpu`
// gets the processor (or -1); false when a buffer cannot be had.
bool prepare_lab(lab_setup& s, int& pinned_cpu, counter_choice choice);

// The least count between two reads of `source` with two time-stamp-counter
// reads between them: what a sample's count holds beside the kernel.
double read_overhead(const cycle_source& source);

// A case's figures: confirmed, the mean of its agreeing pair of
// measurements; otherwise the median of its quiet measurements, or of all
// where none was quiet. A case beyond the core's caches with a quiet
// measurement in each buffer: the median of their moments, with their
// spread (moments_spread), confirmed where that lies within
// SHARED_AGREEMENT and moving with the host's traffic where it does not.
struct case_result {
    double ticks_per_op;
    double cycles_per_op;
    int kept;          // samples behind the figures
    int taken;         // samples the measurements behind them took
    int attempts;      // measurements of the case
    bool unstable;     // no two quiet measurements agreed (or, beyond the
                       // core's caches, too few were quiet)
    verdict why;       // why not: rule::agreement where quiet measurements
                       // disagreed, else the verdict of the last measurement
                       // that was not quiet
    readings back;     // what the case read back after its last measurement
    spread cycles_spread = {};  // beyond the core's caches: of the quiet moments'
    spread ticks_spread = {};   // cycles and ticks (moments 0: no spread)
    bool moves = false;  // its spread is wider than SHARED_AGREEMENT: not
                         // confirmed, and not unstable either
};

// Samples per measurement of a case. A confirmed figure rests on two
// measurements, so 401 each: as many samples as one measurement of 801
// did, and a run of the report's rows twice over takes about as long.
constexpr int CASE_SAMPLES = 401;
// The sentinel is read before a case's first sample, after every
// WATCH_EVERY of its samples (after every 1/WATCHES_AMONG of a measurement
// too short for that, so that a brief one too is read among its samples;
// in a case measured in parts, before every PARTS_WATCHED-th part instead)
// and after its last, SENTINEL_SAMPLES samples a reading: a neighbour that
// comes and goes within the case's 10-90 ms is caught in the middle as well
// as at the ends.
constexpr int SENTINEL_SAMPLES = 15;
constexpr int WATCH_EVERY = 50;
constexpr int WATCHES_AMONG = 4;
// Samples per measurement of a case measured briefly (plan::brief): a
// family of two thousand cases must run in a few minutes.
constexpr int BRIEF_SAMPLES = 100;
// A sample calls the kernel as often as it takes to fill about this many
// ticks (the counter advances in steps of some ticks on a virtual machine).
constexpr double SAMPLE_TICKS = 30000;
// Further measurements a wandering row may take (see WANDER).
constexpr int EXTENSIONS = 2;
// A case measured in parts (plan::in_parts) is measured in this many short
// parts whose figures are averaged (see trimmed_parts).
constexpr int WANDERING_PARTS = 27;
// A case measured in parts takes samples twice as long, so that half as
// many clock-chain runs lie between them, PART_SAMPLES a part: 27 parts
// whose 21 counted parts spread by 1.2-3% on Zen 5 (PARTS_AGREEMENT).
constexpr double PART_SAMPLE_TICKS = 2 * SAMPLE_TICKS;
constexpr int PART_SAMPLES = 44;
constexpr int PARTS_WATCHED = 3;
// A case beyond the core's own caches (plan::beyond_core) shares its L3 and
// memory with the host's other work, whose traffic moves its cost from one
// moment to the next, and one kernel call can take a tenth of a
// millisecond (a chase step in memory takes hundreds of nanoseconds here).
// A measurement of it is MOMENTS runs of MOMENT_SAMPLES samples, one after
// the other, each sample at least four times as long as a default row's so
// that it streams or chases far enough to average the memory's own jitter;
// the sentinel is read before each run and after the last. Each run is one
// moment's figure, and the case is reported as the median of its quiet
// moments with their spread (moments_spread in judge.h). Four moments of
// 50 samples are the one run of 200 samples this plan took before, cut in
// four: the same samples, sentinel readings and time. Two quiet
// measurements give eight moments, whose spread is reproducible enough
// (judge.h). On Zen 5 the host's traffic moved a case about as much
// between the moments of one measurement as between rounds, and moments
// of 100 or 200 samples (those of 50 taken together) spread at most 6
// points less than those of 50: the spread is the traffic's at that
// grain, not a noisy figure's.
constexpr int MOMENTS = 4;
constexpr int MOMENT_SAMPLES = 50;
constexpr int SHARED_SAMPLES = MOMENTS * MOMENT_SAMPLES;
constexpr double SHARED_SAMPLE_TICKS = 4 * SAMPLE_TICKS;
// What measuring asks of the machine: the real one times kernels on this
// core (machine_instrument); a test's plays back what it was told to, so
// that the decisions of measure_case can be checked.
struct instrument {
    virtual ~instrument() = default;
    // `count` samples of `fn`, about `sample_ticks` each, with the
    // sentinel read among them into `watch` if given (sample_kernel).
    virtual figure sample(kernel fn, void* arg, int count, double sample_ticks, sentinel_readings* watch) = 0;
    // One reading of each of the sentinel's kinds, appended to `watch`.
    virtual void read_sentinel(sentinel_readings& watch) = 0;
    // A steady clock, in seconds.
    virtual double seconds() = 0;
    // The pause before the sentinel is read again.
    virtual void pause() = 0;
    // Whether the run has been interrupted (Ctrl-C): the rounds then end.
    virtual bool interrupted() { return false; }
    // One measurement of `c` (measure_once, below, by default); a playback
    // of a trace gives the one recorded.
    virtual figure measure(const lab_case& c, void* arg, sentinel_readings& watch, sample_agreement& samples,
                           std::vector<figure>* moments);
    // Whether a measurement of `c` can be had: always on a machine; a
    // playback of a trace has only those recorded, and the rounds pass
    // over a case it has none left of.
    virtual bool offers(const lab_case&) { return true; }
};

std::unique_ptr<instrument> machine_instrument(const lab_setup& s);

// One measurement of `c` as its plan says (see measure_cases in
// rounds.h): its figures, with the sentinel's readings appended to `watch`
// and what its samples said of themselves in `samples`. A case beyond the
// core's caches appends the figure of each of its moments to `moments`,
// where given; its figures are their medians.
figure measure_once(const lab_case& c, void* arg, instrument& with, sentinel_readings& watch,
                    sample_agreement& samples, std::vector<figure>* moments = nullptr);

// A plan's name, as the trace gives it: "whole", "in_parts", ...
const char* plan_name(plan how);

// Figures per operation of `fn`, from `count` samples of about
// `sample_ticks` each. With `watch`, the sentinel's readings around and among
// the samples are appended to it.
figure sample_kernel(kernel fn, void* arg, const lab_setup& s, int count, double sample_ticks = SAMPLE_TICKS,
                     sentinel_readings* watch = nullptr);

#endif
