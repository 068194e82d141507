// A run's cases measured together, in rounds, until each is confirmed or
// the run's patience is spent or the run is interrupted: the step between
// planning the cases and reporting them. Measuring one case once is
// measure.h's.
#ifndef XMMBENCH_LAB_ROUNDS_H
#define XMMBENCH_LAB_ROUNDS_H

#include <cmath>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "judge.h"
#include "lab/case.h"
#include "measure.h"

// A run measures its cases in rounds: each case once, then each once more
// in the other buffer, and after that each case not yet confirmed once a
// round, for as long as the run's patience lasts (DEFAULT_PATIENCE seconds
// unless --lab_patience says otherwise). Each measurement waits until the
// sentinel reads quiet, re-reading it after a pause of RETRY_PAUSE_MS; the
// wait counts against the patience, and so does the measuring from the
// third round on (the first two rounds measure every case, patience or
// not). So a busy stretch delays every unconfirmed case alike rather than
// eating the patience on the first ones, and a longer patience lets the
// run wait out longer busy stretches.
// The default is what a host busy in waves asks for: on Zen 5, with the
// host's neighbours busy for seconds at a time, runs of the report's rows
// with a patience of 2 s confirmed 0-2 of 32 rows while other builds ran,
// and runs that met a busy stretch of 15-20 s needed more than 20 s; a
// patience of 30 s waited such stretches out (docs/output.md gives the
// runs). It costs a quiet host nothing: the rounds stop once every case is
// confirmed, after two rounds of about 1.9 s each there. A host busy
// throughout makes the run last the patience and a few seconds more, and
// the line of progress says what it waits for.
constexpr double DEFAULT_PATIENCE = 30.0;
constexpr unsigned RETRY_PAUSE_MS = 20;
// The rounds every case is measured in, whatever the patience: one
// measurement in each buffer.
constexpr int FIRST_ROUNDS = PLACEMENTS;

// Where the rounds are, for the line of progress.
struct rounds_status {
    int round = 0;
    int confirmed = 0, cases = 0;  // cases settled so far (confirmed, or characterised by their spread),
                                   // of all the rounds measure
    double patience_left = 0;      // seconds
    std::string doing;             // "measuring movdqu_ld_tp/offset:4", "machine busy: stores 6.6% slow"
};

// What a run carries from one case to the next.
struct run_state {
    quiet_floors floors;       // lowered by every confirmed measurement
    double retry_seconds = 0;  // spent measuring cases after their first rounds, and waiting for quiet
    int rounds = 0;            // the most rounds any call of measure_cases measured in
    double started = NAN;      // when the first measurement began (instrument::seconds)
    bool cut_short = false;    // the rounds ended because the run was interrupted
    bool refused = false;      // the rounds ended because a case's fixture could not be laid
    std::FILE* trace = nullptr;  // one line per measurement (--lab_trace), or none
    std::function<void(const rounds_status&)> progress;  // told where the rounds are, or none
};

// A case the rounds never reached (an interrupted run's): no figure, no
// measurement.
inline const case_result NOT_MEASURED{NAN, NAN, 0, 0, 0, true, {rule::interrupted, 0}, {}};

// Measures `cases` in rounds (see DEFAULT_PATIENCE) until each is
// confirmed by two quiet measurements that agree (agreeing_pair), or, beyond
// the core's caches, has a quiet measurement in each buffer (its figure and
// spread from their moments: moments_spread), the patience is spent or the
// run is interrupted (the measurement under way ends first); their results
// in the same order. A measurement is
// measure_once's; its time counts from after its fixture: laying a large
// buffer is not measuring. Every measurement, and every case's result, goes
// to the run's trace, if any. A case unconfirmed when the run was
// interrupted is unstable by rule::interrupted; one never measured is
// NOT_MEASURED.
std::vector<case_result> measure_cases(std::span<const lab_case* const> cases, const lab_setup& s, run_state& run,
                                       instrument& with);

// One case alone, in the same rounds.
case_result measure_case(const lab_case& c, const lab_setup& s, run_state& run, instrument& with);

#endif
