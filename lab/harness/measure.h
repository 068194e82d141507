// Timing a case: samples of its kernel between runs of the clock chain (or
// read against the hardware's cycle counter), a sentinel read before, among and
// after its samples, and a fresh attempt when the sentinel says the core was
// not ours.
#ifndef XMMBENCH_LAB_MEASURE_H
#define XMMBENCH_LAB_MEASURE_H

#include "cycle_source.h"
#include "lab/case.h"
#include "samples.h"

#include <vector>

// What every measurement of a run shares.
struct lab_setup {
    unsigned char* base;           // the work buffer, as in the report
    unsigned char* sentinel_base;  // the sentinel's own buffer (its stores would wipe a chain)
    cycle_source cycles;           // where the samples' core cycles come from
    double tick_overhead;          // ticks between two back-to-back counter reads
    double tsc_hz;                 // time-stamp-counter ticks per second
    double patience;               // seconds the run may spend on fresh attempts
};

// Raises the priority, pins to one processor, obtains the buffers, opens
// the cycle source `choice` asks for (the calibrated one, its note saying
// why, where the counter is refused), warms the core up and measures the
// time-stamp counter's rate and the source's read overhead. `pinned_cpu`
// gets the processor (or -1); false when a buffer cannot be had.
bool prepare_lab(lab_setup& s, int& pinned_cpu, counter_choice choice);

// The least count between two reads of `source` with two time-stamp-counter
// reads between them: what a sample's count holds beside the kernel.
double read_overhead(const cycle_source& source);

struct case_result {
    double ticks_per_op;
    double cycles_per_op;
    int kept;          // samples behind the figures
    int attempts;
    bool unstable;     // no attempt was confirmed: a sentinel reading disagreed, too
                       // few samples were kept or their halves drifted apart
};

// Samples per measurement of a case.
constexpr int CASE_SAMPLES = 801;
// The sentinel is read before a case's first sample, after every
// WATCH_EVERY of its samples (after every 1/WATCHES_AMONG of a measurement
// too short for that, so that a brief one too is read among its samples;
// in a case measured in parts, before every PARTS_WATCHED-th part instead)
// and after its last, SENTINEL_SAMPLES samples a reading: a neighbour that
// comes and goes within the case's 10-90 ms is caught in the middle as well
// as at the ends.
constexpr int SENTINEL_SAMPLES = 15;
constexpr int WATCH_EVERY = 100;
constexpr int WATCHES_AMONG = 4;
// Samples per measurement of a case measured briefly (plan::brief): a
// family of two thousand cases must run in about two minutes.
constexpr int BRIEF_SAMPLES = CASE_SAMPLES / 8;
// A sample calls the kernel as often as it takes to fill about this many
// ticks (the counter advances in steps of some ticks on a virtual machine).
constexpr double SAMPLE_TICKS = 30000;
// Attempts a case is given for every DEFAULT_PATIENCE seconds of the run's
// patience (see attempts_allowed).
constexpr int MAX_ATTEMPTS = 4;
// Further measurements a wandering row may take (see WANDER).
constexpr int EXTENSIONS = 2;
// A case measured in parts (plan::in_parts) is measured in this many short
// parts whose figures are averaged (see trimmed_parts).
constexpr int WANDERING_PARTS = 27;
// A case measured in parts takes samples twice as long and half as many, so
// that half as many clock-chain runs lie between them: each part runs its
// kernel about as long as a ninth of a measurement.
constexpr double PART_SAMPLE_TICKS = 2 * SAMPLE_TICKS;
constexpr int PART_SAMPLES = CASE_SAMPLES / 18;
constexpr int PARTS_WATCHED = 3;
// A case beyond the core's own caches (plan::beyond_core) shares its L3 and
// memory with the host's other work, and one kernel call can take a tenth
// of a millisecond (a chase step in memory takes hundreds of nanoseconds
// here): it takes a quarter as many samples, each at least four times as
// long, so that each sample streams or chases far enough to average the
// memory's own jitter. Its halves must agree within SHARED_HALVES_AGREEMENT.
constexpr int SHARED_SAMPLES = CASE_SAMPLES / 4;
constexpr double SHARED_SAMPLE_TICKS = 4 * SAMPLE_TICKS;
// Time a whole run may spend on fresh attempts unless --lab_patience says
// otherwise, and the pause before one.
constexpr double DEFAULT_PATIENCE = 3.0;
constexpr unsigned RETRY_PAUSE_MS = 20;

// Attempts a case may take with the run's `patience` (at least one): a
// longer patience lets a case wait out a busy stretch.
int attempts_allowed(double patience);

// A measurement is confirmed when the sentinel says the core was ours
// (core_was_ours), at least a third of the samples `taken` were kept and its
// figures `agreed` (its halves, or its parts).
bool measurement_confirmed(const sentinel_readings& watch, int kept, int taken, bool agreed);

// Prepares the case's buffer, then measures until its sentinel confirms it, up
// to attempts_allowed and within the run's patience. A measurement is
// CASE_SAMPLES samples (BRIEF_SAMPLES for a case measured briefly); an
// attempt whose halves drift apart by more than WANDER, with at least a
// third of its samples kept, is extended by up to EXTENSIONS further
// measurements, taken together. A case measured in parts is measured
// WANDERING_PARTS times instead, PART_SAMPLES samples of PART_SAMPLE_TICKS each, and
// its parts taken together as trimmed_parts says; they must agree within
// PARTS_AGREEMENT. A case beyond the core is measured once, SHARED_SAMPLES
// samples of SHARED_SAMPLE_TICKS. An attempt's time counts from after its
// fixture: laying a large buffer is not measuring.
case_result measure_case(const lab_case& c, const lab_setup& s);

// Figures per operation of `fn`, from `count` samples of about
// `sample_ticks` each. With `watch`, the sentinel's readings around and among
// the samples are appended to it.
figure sample_kernel(kernel fn, void* arg, const lab_setup& s, int count, double sample_ticks = SAMPLE_TICKS,
                     sentinel_readings* watch = nullptr);

#endif
