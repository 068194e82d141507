#include "measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>
#include <x86intrin.h>

#include "clock_chain.h"
#include "cycle_counter.h"
#include "rounds.h"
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
    bool interrupted() override { return interrupt_signal() != 0; }

private:
    const lab_setup& setup;
};

}  // namespace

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

namespace {

// A measurement that kept fewer than one in EXTEND_KEPT_ONE_IN of its
// samples is not extended: the core was busy, and more samples would not
// settle it.
constexpr int EXTEND_KEPT_ONE_IN = 3;

}  // namespace

figure measure_once(const lab_case& c, void* arg, instrument& with, sentinel_readings& watch,
                    sample_agreement& samples, std::vector<figure>* moments)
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
        std::vector<figure> runs;
        for (int m = 0; m < MOMENTS; ++m) {
            with.read_sentinel(watch);
            runs.push_back(with.sample(c.fn, arg, MOMENT_SAMPLES, SHARED_SAMPLE_TICKS, nullptr));
        }
        with.read_sentinel(watch);
        f = moments_figure(runs);
        samples = {f.kept, SHARED_SAMPLES, f.drift, INFINITY, rule::halves};
        if (moments)
            moments->insert(moments->end(), runs.begin(), runs.end());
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

figure instrument::measure(const lab_case& c, void* arg, sentinel_readings& watch, sample_agreement& samples,
                           std::vector<figure>* moments)
{
    return measure_once(c, arg, *this, watch, samples, moments);
}

std::unique_ptr<instrument> machine_instrument(const lab_setup& s)
{
    return std::make_unique<machine>(s);
}
