#include "rounds.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "trace.h"
#include "words.h"

namespace {

// One case's measurements so far.
struct case_progress {
    std::vector<measured> ms;
    std::vector<figure> figures;
    std::vector<int> taken;
    std::vector<sentinel_readings> watched_readings;
    std::vector<sample_agreement> samples;
    std::vector<std::vector<figure>> moments;  // of each measurement, beyond the core's caches
    verdict last_busy{rule::stores, NAN};  // the verdict of its latest measurement that was not quiet
    readings back;
    pair_of pair;
    bool settled = false;  // measured enough: confirmed, or beyond the core's caches, characterised
};

// How far two quiet measurements of a case measured as `how` may lie apart.
double agreement_of(plan how)
{
    return how == plan::beyond_core ? SHARED_AGREEMENT : AGREEMENT;
}

// Whether a case beyond the core's caches has a quiet measurement in each
// buffer: moments taken at two moments of the run at least, in each of
// its places. Its spread needs no pair that agrees.
bool quiet_in_each_buffer(const case_progress& p)
{
    bool quiet[PLACEMENTS] = {};
    for (const measured& m : p.ms)
        quiet[m.placement] = quiet[m.placement] || (m.quiet && std::isfinite(m.cycles));
    return std::all_of(std::begin(quiet), std::end(quiet), [](bool q) { return q; });
}

// The pair, and whether the rounds need measure the case again.
void settle(const lab_case& c, case_progress& p)
{
    p.pair = agreeing_pair(p.ms, agreement_of(c.how));
    p.settled = c.how == plan::beyond_core ? quiet_in_each_buffer(p) : p.pair.found();
}

// One measurement of `c` in buffer `placement`, judged and traced, after
// `waited` seconds of waiting for quiet; false, nothing measured, where its
// fixture could not be laid.
bool measure_in(const lab_case& c, int placement, const lab_setup& s, run_state& run, instrument& with,
                case_progress& p, double waited)
{
    void* const arg = c.prepare(s.base[placement]);
    if (arg == FIXTURE_REFUSED)
        return false;
    const double start = with.seconds();
    if (std::isnan(run.started))
        run.started = start;
    sentinel_readings watch;
    sample_agreement samples{};
    std::vector<figure> moments;
    const figure f = with.measure(c, arg, watch, samples, &moments);
    const std::vector<verdict> against = verdicts_against(watch, run.floors, samples, c.watch);
    const verdict v = against.empty() ? verdict{} : against.front();
    const double seconds = with.seconds() - start;
    const int attempt = static_cast<int>(p.ms.size()) + 1;
    if (run.trace)
        trace_measurement(run.trace, {c.name, attempt, placement, plan_name(c.how), watch, run.floors, f, samples,
                                      against, seconds, start - run.started, waited, moments});
    if (v.confirmed())
        run.floors = lowered_floors(run.floors, watch);
    else
        p.last_busy = v;
    p.ms.push_back({f.cycles, placement, v.confirmed()});
    p.figures.push_back(f);
    p.taken.push_back(samples.taken);
    p.watched_readings.push_back(watch);
    p.samples.push_back(samples);
    p.moments.push_back(std::move(moments));
    if (c.read_back)
        p.back = c.read_back();
    settle(c, p);
    return true;
}

// Every measurement of `c` judged again against the run's floors as they
// are now: a floor only falls, and a measurement that was quiet against a
// floor learned while a neighbour held the core may not be against a later
// one.
void judge_again(const lab_case& c, const run_state& run, case_progress& p)
{
    for (std::size_t i = 0; i < p.ms.size(); ++i) {
        const verdict v = judge(p.watched_readings[i], run.floors, p.samples[i], c.watch);
        if (p.ms[i].quiet && !v.confirmed())
            p.last_busy = v;
        p.ms[i].quiet = v.confirmed();
    }
    settle(c, p);
}

// The rounds' bookkeeping for the line of progress.
struct tracker {
    run_state& run;
    const lab_setup& s;
    rounds_status now;

    void tell(std::string doing)
    {
        if (!run.progress)
            return;
        now.patience_left = std::max(0.0, s.patience - run.retry_seconds);
        now.doing = std::move(doing);
        run.progress(now);
    }
};

// What a reading that is not quiet says, for the line of progress.
std::string busy_now(const sentinel_readings& now, const quiet_floors& floors, const watched& watch)
{
    const verdict v = judge(now, floors, {1, 1, NAN, INFINITY, rule::halves}, watch);
    return v.confirmed() ? "machine busy" : busy_words(v);
}

enum class wait_ended { quiet, patience_spent, interrupted };

// Waits until one reading of the sentinel is quiet for `c`, pausing between
// readings, while the patience lasts and the run is not interrupted.
wait_ended wait_for_quiet(const lab_case& c, const lab_setup& s, run_state& run, instrument& with, tracker& t)
{
    for (;;) {
        if (with.interrupted())
            return wait_ended::interrupted;
        const double start = with.seconds();
        sentinel_readings now;
        with.read_sentinel(now);
        const bool quiet = reads_quiet(now, run.floors, c.watch);
        if (!quiet) {
            t.tell(busy_now(now, run.floors, c.watch));
            with.pause();
        }
        run.retry_seconds += with.seconds() - start;
        if (quiet)
            return wait_ended::quiet;
        if (run.retry_seconds >= s.patience)
            return wait_ended::patience_spent;
    }
}

// Quiet measurements in both buffers that never agreed: how far apart, and
// whether each buffer's, two or more, agree among themselves (two values,
// one a buffer) or not (a spread).
verdict two_values(const case_progress& p, double within)
{
    std::vector<double> by_buffer[PLACEMENTS], all;
    for (const measured& m : p.ms)
        if (m.quiet && std::isfinite(m.cycles)) {
            by_buffer[m.placement].push_back(m.cycles);
            all.push_back(m.cycles);
        }
    if (std::any_of(std::begin(by_buffer), std::end(by_buffer), [](const auto& b) { return b.empty(); }))
        return {};
    const auto [low, high] = std::minmax_element(all.begin(), all.end());
    verdict why{rule::agreement, *high / *low - 1};
    why.long_readings = static_cast<int>(all.size());
    why.readings = static_cast<int>(p.ms.size());
    why.low = *low;
    why.high = *high;
    const auto agree_within = [within](const std::vector<double>& xs) {
        const auto [l, h] = std::minmax_element(xs.begin(), xs.end());
        return xs.size() >= 2 && *h / *l - 1 <= within;
    };
    if (std::all_of(std::begin(by_buffer), std::end(by_buffer), agree_within)) {
        why.by_buffer = true;
        const double a = median(by_buffer[0]), b = median(by_buffer[1]);
        why.low = std::min(a, b);
        why.high = std::max(a, b);
        why.by = why.high / why.low - 1;
    }
    return why;
}

// A case beyond the core's caches with a quiet measurement in each buffer:
// the median of the quiet moments, with their spread.
case_result characterised(const case_progress& p)
{
    std::vector<double> ticks, cycles;
    int kept = 0, taken = 0;
    for (std::size_t i = 0; i < p.ms.size(); ++i) {
        if (!p.ms[i].quiet)
            continue;
        kept += p.figures[i].kept;
        taken += p.taken[i];
        for (const figure& m : p.moments[i])
            if (m.kept > 0) {
                ticks.push_back(m.ticks);
                cycles.push_back(m.cycles);
            }
    }
    const spread in_cycles = moments_spread(cycles), in_ticks = moments_spread(ticks);
    return {in_ticks.median, in_cycles.median, kept, taken, static_cast<int>(p.ms.size()), false, {}, p.back,
            in_cycles, in_ticks, in_cycles.moves()};
}

case_result result_of(const lab_case& c, const case_progress& p, bool interrupted)
{
    const int attempts = static_cast<int>(p.ms.size());
    if (c.how == plan::beyond_core && p.settled)
        return characterised(p);
    if (p.pair.found()) {
        const figure &a = p.figures[p.pair.first], &b = p.figures[p.pair.second];
        return {(a.ticks + b.ticks) / 2, (a.cycles + b.cycles) / 2, a.kept + b.kept,
                p.taken[p.pair.first] + p.taken[p.pair.second], attempts, false, {}, p.back};
    }
    if (attempts == 0)
        return NOT_MEASURED;
    // Not confirmed: the median of the quiet measurements, or of all where
    // none was quiet.
    const auto is_quiet = [](const measured& m) { return m.quiet; };
    const bool any_quiet = std::any_of(p.ms.begin(), p.ms.end(), is_quiet);
    std::vector<double> ticks, cycles;
    int kept = 0, taken = 0;
    for (std::size_t i = 0; i < p.ms.size(); ++i) {
        if (any_quiet && !p.ms[i].quiet)
            continue;
        taken += p.taken[i];
        if (p.figures[i].kept > 0) {
            ticks.push_back(p.figures[i].ticks);
            cycles.push_back(p.figures[i].cycles);
            kept += p.figures[i].kept;
        }
    }
    verdict why = p.last_busy;
    if (interrupted)
        why = {rule::interrupted, static_cast<double>(attempts)};
    else if (const verdict two = two_values(p, agreement_of(c.how)); !two.confirmed() && c.how != plan::beyond_core)
        why = two;
    return {median(ticks), median(cycles), kept, taken, attempts, true, why, p.back};
}

}  // namespace

std::vector<case_result> measure_cases(std::span<const lab_case* const> cases, const lab_setup& s, run_state& run,
                                       instrument& with)
{
    std::vector<case_progress> done(cases.size());
    tracker t{run, s, {0, 0, static_cast<int>(cases.size()), 0, ""}};
    bool go_on = true, interrupted = false;
    for (int round = 1; go_on; ++round) {
        const bool again = round > FIRST_ROUNDS;  // counts against the patience
        bool measured_any = false;
        t.now.round = round;
        for (std::size_t i = 0; i < cases.size() && go_on; ++i) {
            if (done[i].settled || !with.offers(*cases[i]))
                continue;
            // Measure when the sentinel reads quiet; the first two rounds
            // measure all the same once the patience is spent.
            const double waiting_from = with.seconds();
            const wait_ended waited = run.retry_seconds < s.patience ? wait_for_quiet(*cases[i], s, run, with, t)
                                                                    : wait_ended::patience_spent;
            interrupted = waited == wait_ended::interrupted || with.interrupted();
            if (interrupted || (again && waited == wait_ended::patience_spent)) {
                go_on = false;
                break;
            }
            t.tell("measuring " + cases[i]->name);
            const double start = with.seconds();
            if (!measure_in(*cases[i], (round - 1) % PLACEMENTS, s, run, with, done[i], start - waiting_from)) {
                run.refused = true;  // the machine cannot lay it: the rounds end as on an interrupt
                go_on = false;
                break;
            }
            measured_any = true;
            run.rounds = std::max(run.rounds, round);
            if (again)
                run.retry_seconds += with.seconds() - start;
        }
        for (std::size_t i = 0; i < cases.size(); ++i)
            judge_again(*cases[i], run, done[i]);
        t.now.confirmed = static_cast<int>(
            std::count_if(done.begin(), done.end(), [](const case_progress& p) { return p.settled; }));
        if (!measured_any)
            break;
    }
    run.cut_short = run.cut_short || interrupted;
    std::vector<case_result> results;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        results.push_back(result_of(*cases[i], done[i], interrupted || run.refused));
        if (run.trace && results.back().attempts > 0)
            trace_case(run.trace, cases[i]->name, results.back());
    }
    return results;
}

case_result measure_case(const lab_case& c, const lab_setup& s, run_state& run, instrument& with)
{
    const lab_case* const one[] = {&c};
    return measure_cases(one, s, run, with).front();
}
