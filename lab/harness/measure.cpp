#include "measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>
#include <x86intrin.h>

#include "clock_chain.h"
#include "cycle_counter.h"
#include "sentinel.h"
#include "trace.h"
#include "platform/platform.h"

namespace {

constexpr double CLOCK_CHAIN_CYCLES = double{CLOCK_CHAIN_PASSES} * OPS_PER_PASS;
// Warm-up before the first case, long enough for the core to reach its
// steady clock; the counter's rate is measured over it.
constexpr double WARM_UP_SECONDS = 0.1;

// The time-stamp counter, read in program order: the fences keep the read
// from running ahead of the instructions before it (a latency-bound kernel
// leaves a reorder buffer's worth of work, over a thousand cycles, still to
// do when its last instruction is issued) and the code after it from
// starting early.
uint64_t ticks_now()
{
    _mm_lfence();
    const uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
}

double ticks_between(uint64_t from, uint64_t to, double overhead)
{
    return static_cast<double>(to - from) - overhead;
}

double least_tick_overhead()
{
    uint64_t least = UINT64_MAX;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t t0 = ticks_now();
        const uint64_t t1 = ticks_now();
        least = std::min(least, t1 - t0);
    }
    return static_cast<double>(least);
}

// Busy with the clock chain for `seconds`; the seconds it took.
double keep_busy(double seconds)
{
    const double s0 = steady_seconds();
    double s1 = s0;
    while (s1 - s0 < seconds) {
        lab_clock_chain(nullptr);
        s1 = steady_seconds();
    }
    return s1 - s0;
}

// Busy for WARM_UP_SECONDS; ticks per second over it.
double warm_up_and_rate()
{
    const uint64_t t0 = ticks_now();
    const double seconds = keep_busy(WARM_UP_SECONDS);
    const uint64_t t1 = ticks_now();
    return static_cast<double>(t1 - t0) / seconds;
}

// One reading of the sentinel's stores, of the aligned walking loads and of
// the round trip, all in the sentinel's buffer.
void read_sentinel(const lab_setup& s, sentinel_readings& watch)
{
    watch.stores.push_back(sample_kernel(lab_sentinel_st_tp, s.sentinel_base, s, SENTINEL_SAMPLES).cycles);
    watch.loads.push_back(sample_kernel(lab_sentinel_ld_tp, s.sentinel_base, s, SENTINEL_SAMPLES).cycles);
    watch.round_trips.push_back(
        sample_kernel(lab_sentinel_round_trip, s.sentinel_base, s, SENTINEL_SAMPLES).cycles);
}

// Calls of `fn` per sample: enough to fill `sample_ticks`, judged from the
// quickest of a few warm-up calls.
int calls_per_sample(kernel fn, void* arg, double sample_ticks)
{
    uint64_t quickest = UINT64_MAX;
    for (int i = 0; i < 3; ++i) {
        const uint64_t t0 = ticks_now();
        fn(arg);
        const uint64_t t1 = ticks_now();
        quickest = std::min(quickest, t1 - t0);
    }
    return std::max(1, static_cast<int>(sample_ticks / static_cast<double>(quickest) + 0.5));
}

}  // namespace

bool prepare_lab(lab_setup& s, int& pinned_cpu, counter_choice choice)
{
    raise_priority();
    pinned_cpu = pin_to_first_cpu();
    for (unsigned char*& b : s.base)
        if (!(b = obtain_work_buffer()))
            return false;
    s.sentinel_base = obtain_work_buffer();
    if (!s.sentinel_base)
        return false;
    s.cycles = open_cycle_source(choice);
    s.tsc_hz = warm_up_and_rate();
    s.tick_overhead = least_tick_overhead();
    s.cycles.overhead = read_overhead(s.cycles);
    return true;
}

double read_overhead(const cycle_source& source)
{
    if (!source.read)
        return 0;
    uint64_t least = UINT64_MAX;
    for (int i = 0; i < 100; ++i) {
        const uint64_t c0 = source.read(source);
        ticks_now();
        ticks_now();
        const uint64_t c1 = source.read(source);
        least = std::min(least, c1 - c0);
    }
    return static_cast<double>(least);
}

figure sample_kernel(kernel fn, void* arg, const lab_setup& s, int count, double sample_ticks,
                     sentinel_readings* watch)
{
    const int calls = calls_per_sample(fn, arg, sample_ticks);
    const double ops = static_cast<double>(fn(arg)) * calls;
    // True where the sentinel has just been read: the next sample starts
    // afresh rather than sharing the clock-chain run before the reading.
    const int every = std::max(1, std::min(WATCH_EVERY, count / WATCHES_AMONG));
    const auto watch_now = [&](int i) {
        if (!watch || (i % every != 0 && i != count))
            return false;
        read_sentinel(s, *watch);
        return true;
    };
    figure f;
    if (s.cycles.read) {
        std::vector<double> ticks, cycles;
        for (int i = 0; i < count; ++i) {
            watch_now(i);
            const uint64_t c0 = s.cycles.read(s.cycles);
            const uint64_t t0 = ticks_now();
            for (int c = 0; c < calls; ++c)
                fn(arg);
            const uint64_t t1 = ticks_now();
            const uint64_t c1 = s.cycles.read(s.cycles);
            ticks.push_back(ticks_between(t0, t1, s.tick_overhead));
            cycles.push_back(static_cast<double>(c1 - c0) - s.cycles.overhead);
        }
        watch_now(count);
        f = counted_figure(ticks, cycles);
    } else {
        // Each clock-chain run closes one sample and opens the next.
        std::vector<sample> samples;
        uint64_t t0 = 0, t1 = 0;
        for (int i = 0; i < count; ++i) {
            if (watch_now(i) || i == 0) {
                t0 = ticks_now();
                lab_clock_chain(nullptr);
                t1 = ticks_now();
            }
            for (int c = 0; c < calls; ++c)
                fn(arg);
            const uint64_t t2 = ticks_now();
            lab_clock_chain(nullptr);
            const uint64_t t3 = ticks_now();
            samples.push_back({ticks_between(t0, t1, s.tick_overhead), ticks_between(t1, t2, s.tick_overhead),
                               ticks_between(t2, t3, s.tick_overhead)});
            t0 = t2;
            t1 = t3;
        }
        watch_now(count);
        f = calibrated_figure(samples, CLOCK_CHAIN_CYCLES);
    }
    f.ticks /= ops;
    f.cycles /= ops;
    return f;
}

namespace {

class machine : public instrument {
public:
    explicit machine(const lab_setup& s) : setup(s) {}
    figure sample(kernel fn, void* arg, int count, double sample_ticks, sentinel_readings* watch) override
    {
        return sample_kernel(fn, arg, setup, count, sample_ticks, watch);
    }
    void read_sentinel(sentinel_readings& watch) override { ::read_sentinel(setup, watch); }
    double seconds() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void pause() override { settle(RETRY_PAUSE_MS); }

private:
    const lab_setup& setup;
};

const char* plan_name(plan how)
{
    switch (how) {
    case plan::whole: return "whole";
    case plan::in_parts: return "in_parts";
    case plan::brief: return "brief";
    case plan::beyond_core: return "beyond_core";
    }
    return "?";
}

// A measurement that kept fewer than one in EXTEND_KEPT_ONE_IN of its
// samples is not extended: the core was busy, and more samples would not
// settle it.
constexpr int EXTEND_KEPT_ONE_IN = 3;

// One measurement of the case as its plan says: its figures, with what its
// samples said of themselves.
figure measure_once(const lab_case& c, void* arg, instrument& with, sentinel_readings& watch,
                    sample_agreement& samples)
{
    figure f;
    if (c.how == plan::in_parts) {
        std::vector<figure> parts;
        for (int p = 0; p < WANDERING_PARTS; ++p) {
            if (p % PARTS_WATCHED == 0)
                with.read_sentinel(watch);
            parts.push_back(with.sample(c.fn, arg, PART_SAMPLES, PART_SAMPLE_TICKS, nullptr));
        }
        with.read_sentinel(watch);
        f = trimmed_parts(parts);
        samples = {f.kept, WANDERING_PARTS * PART_SAMPLES, f.drift, PARTS_AGREEMENT, rule::parts};
    } else if (c.how == plan::beyond_core) {
        f = with.sample(c.fn, arg, SHARED_SAMPLES, SHARED_SAMPLE_TICKS, &watch);
        samples = {f.kept, SHARED_SAMPLES, f.drift, INFINITY, rule::halves};
    } else {
        const int count = c.how == plan::brief ? BRIEF_SAMPLES : CASE_SAMPLES;
        f = with.sample(c.fn, arg, count, SAMPLE_TICKS, &watch);
        int taken = count;
        for (int more = 0; more < EXTENSIONS && EXTEND_KEPT_ONE_IN * f.kept >= taken && f.drift > WANDER; ++more) {
            f = combined(f, with.sample(c.fn, arg, count, SAMPLE_TICKS, &watch));
            taken += count;
        }
        samples = {f.kept, taken, f.drift, INFINITY, rule::halves};
    }
    return f;
}

}  // namespace

std::unique_ptr<instrument> machine_instrument(const lab_setup& s)
{
    return std::make_unique<machine>(s);
}

namespace {

// One case's measurements so far.
struct progress {
    std::vector<measured> ms;
    std::vector<figure> figures;
    std::vector<int> taken;
    std::vector<sentinel_readings> watched_readings;
    std::vector<sample_agreement> samples;
    verdict last_busy{rule::stores, NAN};  // the verdict of its latest measurement that was not quiet
    readings back;
    pair_of pair;
};

// How far two quiet measurements of a case measured as `how` may lie apart.
double agreement_of(plan how)
{
    return how == plan::beyond_core ? SHARED_AGREEMENT : AGREEMENT;
}

// One measurement of `c` in buffer `placement`, judged and traced.
void measure_in(const lab_case& c, int placement, const lab_setup& s, run_state& run, instrument& with, progress& p)
{
    void* const arg = c.prepare(s.base[placement]);
    const double start = with.seconds();
    sentinel_readings watch;
    sample_agreement samples{};
    const figure f = measure_once(c, arg, with, watch, samples);
    const std::vector<verdict> against = verdicts_against(watch, run.floors, samples, c.watch);
    const verdict v = against.empty() ? verdict{} : against.front();
    const double seconds = with.seconds() - start;
    const int attempt = static_cast<int>(p.ms.size()) + 1;
    if (run.trace)
        trace_measurement(run.trace, {c.name, attempt, placement, plan_name(c.how), watch, run.floors, f, samples,
                                      against, seconds});
    if (v.confirmed())
        run.floors = lowered_floors(run.floors, watch);
    else
        p.last_busy = v;
    p.ms.push_back({f.cycles, placement, v.confirmed()});
    p.figures.push_back(f);
    p.taken.push_back(samples.taken);
    p.watched_readings.push_back(watch);
    p.samples.push_back(samples);
    if (c.read_back)
        p.back = c.read_back();
    p.pair = agreeing_pair(p.ms, agreement_of(c.how));
}

// Every measurement of `c` judged again against the run's floors as they
// are now: a floor only falls, and a measurement that was quiet against a
// floor learned while a neighbour held the core may not be against a later
// one.
void judge_again(const lab_case& c, const run_state& run, progress& p)
{
    for (std::size_t i = 0; i < p.ms.size(); ++i) {
        const verdict v = judge(p.watched_readings[i], run.floors, p.samples[i], c.watch);
        if (p.ms[i].quiet && !v.confirmed())
            p.last_busy = v;
        p.ms[i].quiet = v.confirmed();
    }
    p.pair = agreeing_pair(p.ms, agreement_of(c.how));
}

// Waits until one reading of the sentinel is quiet for `c`, pausing between
// readings, while the patience lasts; false when it ran out first.
bool wait_for_quiet(const lab_case& c, const lab_setup& s, run_state& run, instrument& with)
{
    for (;;) {
        const double start = with.seconds();
        sentinel_readings now;
        with.read_sentinel(now);
        const bool quiet = reads_quiet(now, run.floors, c.watch);
        if (!quiet)
            with.pause();
        run.retry_seconds += with.seconds() - start;
        if (quiet)
            return true;
        if (run.retry_seconds >= s.patience)
            return false;
    }
}

case_result result_of(const progress& p)
{
    const int attempts = static_cast<int>(p.ms.size());
    if (p.pair.found()) {
        const figure &a = p.figures[p.pair.first], &b = p.figures[p.pair.second];
        return {(a.ticks + b.ticks) / 2, (a.cycles + b.cycles) / 2, a.kept + b.kept,
                p.taken[p.pair.first] + p.taken[p.pair.second], attempts, false, {}, p.back};
    }
    // Not confirmed: the median of the quiet measurements, or of all where
    // none was quiet.
    const auto is_quiet = [](const measured& m) { return m.quiet; };
    const bool any_quiet = std::any_of(p.ms.begin(), p.ms.end(), is_quiet);
    std::vector<double> ticks, cycles;
    std::vector<int> placements;
    int kept = 0, taken = 0;
    for (std::size_t i = 0; i < p.ms.size(); ++i) {
        if (any_quiet && !p.ms[i].quiet)
            continue;
        taken += p.taken[i];
        placements.push_back(p.ms[i].placement);
        if (p.figures[i].kept > 0) {
            ticks.push_back(p.figures[i].ticks);
            cycles.push_back(p.figures[i].cycles);
            kept += p.figures[i].kept;
        }
    }
    verdict why = p.last_busy;
    // Quiet measurements in both buffers that never agreed: two values.
    if (any_quiet && std::adjacent_find(placements.begin(), placements.end(), std::not_equal_to<>()) !=
                         placements.end()) {
        const auto [low, high] = std::minmax_element(cycles.begin(), cycles.end());
        why = {rule::agreement, *high / *low - 1};
        why.long_readings = static_cast<int>(cycles.size());
        why.readings = attempts;
        why.low = *low;
        why.high = *high;
    }
    return {median(ticks), median(cycles), kept, taken, attempts, true, why, p.back};
}

}  // namespace

std::vector<case_result> measure_cases(std::span<const lab_case* const> cases, const lab_setup& s, run_state& run,
                                       instrument& with)
{
    std::vector<progress> done(cases.size());
    bool patience_left = true;
    for (int round = 1; patience_left; ++round) {
        const bool again = round > FIRST_ROUNDS;  // counts against the patience
        bool measured_any = false;
        for (std::size_t i = 0; i < cases.size() && patience_left; ++i) {
            if (done[i].pair.found())
                continue;
            // Measure when the sentinel reads quiet; the first two rounds
            // measure all the same once the patience is spent.
            const bool waited = run.retry_seconds < s.patience && wait_for_quiet(*cases[i], s, run, with);
            if (again && !waited) {
                patience_left = false;
                break;
            }
            const double start = with.seconds();
            measure_in(*cases[i], (round - 1) % PLACEMENTS, s, run, with, done[i]);
            measured_any = true;
            if (again)
                run.retry_seconds += with.seconds() - start;
        }
        for (std::size_t i = 0; i < cases.size(); ++i)
            judge_again(*cases[i], run, done[i]);
        if (!measured_any)
            break;
    }
    std::vector<case_result> results;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        results.push_back(result_of(done[i]));
        if (run.trace)
            trace_case(run.trace, cases[i]->name, results.back());
    }
    return results;
}

case_result measure_case(const lab_case& c, const lab_setup& s, run_state& run, instrument& with)
{
    const lab_case* const one[] = {&c};
    return measure_cases(one, s, run, with).front();
}
