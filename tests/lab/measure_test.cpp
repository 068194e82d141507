// measure_cases' own decisions: the rounds, the buffers, the patience, the
// wait for quiet, the agreement and the run's floors, driven by an
// instrument that plays back what each measurement is told to show, on a
// clock of its own, with the sentinel busy in the stretches it is given.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lab/harness/measure.h"
#include "lab/harness/rounds.h"
#include "lab/harness/words.h"

extern "C" kernel_code lab_movd_movd_lt;

namespace {

// What one measurement shows: the figures of its first run of samples and
// of any extension, a neighbour through it, and the round trip it reads.
struct scripted {
    std::vector<figure> figures;
    bool busy = false;
    double round_trip = 9.0;
};

constexpr figure STEADY{5.3, 9.0, 801, 0.0002};

// Plays back `script`, one entry per measurement in the order taken (the
// last one again once it runs out). Each sample() call takes
// `seconds_each` on its clock, each pause `pause_seconds`; the sentinel
// reads a neighbour inside `busy_until` seconds from the start.
class playback : public instrument {
public:
    playback(std::vector<scripted> s, double seconds_each) : script(std::move(s)), each(seconds_each) {}

    figure sample(kernel, void*, int count, double, sentinel_readings* watch) override
    {
        now += each;
        inside = true;
        for (int i = 0; watch && i < 10; ++i)  // before, among and after the samples
            read_sentinel(*watch);
        inside = false;
        const scripted& m = current();
        const figure f = m.figures.at(std::min(within, m.figures.size() - 1));
        ++within;
        taken.push_back(count);
        return f;
    }
    void read_sentinel(sentinel_readings& watch) override
    {
        // A measurement's own neighbour shows in the readings among its
        // samples; a stretch of the run's, in every reading.
        const bool neighbour = (busy_from <= now && now < busy_until) || (inside && current().busy);
        watch.stores.push_back(neighbour ? 0.62 : 0.5008);
        watch.loads.push_back(neighbour ? 0.58 : 0.5080);
        watch.round_trips.push_back(inside ? current().round_trip : 9.0);
    }
    double seconds() override { return now; }
    void pause() override { now += pause_seconds; }
    // Ctrl-C once `interrupt_after` measurements have started.
    bool interrupted() override { return interrupt_after >= 0 && static_cast<int>(order.size()) >= interrupt_after; }

    // The case's fixture: a measurement starts, in the buffer at `base`.
    fixture starts(std::string name)
    {
        return [this, name](unsigned char* base) -> void* {
            ++measurement;
            within = 0;
            order.push_back(name + "@" + std::to_string(base == nullptr ? -1 : *base));
            return nullptr;
        };
    }

    double pause_seconds = 0.125;
    double busy_from = 0, busy_until = 0;  // a stretch in which every reading is busy
    int interrupt_after = -1;
    std::vector<int> taken;          // the count of each sample() call
    std::vector<std::string> order;  // "case@buffer" of each measurement

private:
    const scripted& current() const
    {
        return script.at(std::min(static_cast<std::size_t>(measurement), script.size() - 1));
    }

    std::vector<scripted> script;
    double each;
    double now = 0;
    int measurement = -1;
    std::size_t within = 0;
    bool inside = false;  // among a measurement's samples
};

// Two buffers, told apart by their first byte.
unsigned char BUFFERS[PLACEMENTS] = {0, 1};

lab_setup setup_with(double patience)
{
    lab_setup s{};
    for (int p = 0; p < PLACEMENTS; ++p)
        s.base[p] = &BUFFERS[p];
    s.patience = patience;
    return s;
}

lab_case chain_case(playback& p, const std::string& name = "a", plan how = plan::whole)
{
    lab_case c{name, lab_movd_movd_lt, p.starts(name), how};
    c.watch = CHAIN;
    return c;
}

std::vector<case_result> measure_all(const std::vector<lab_case>& cases, double patience, run_state& run,
                                     playback& p)
{
    std::vector<const lab_case*> pointers;
    for (const lab_case& c : cases)
        pointers.push_back(&c);
    return measure_cases(pointers, setup_with(patience), run, p);
}

}  // namespace

// Every case once, then every case once more in the other buffer; a case
// whose two quiet measurements agree is confirmed with their mean.
TEST(LabMeasure, TwoRoundsInTwoBuffers)
{
    playback p({{{{5.30, 9.000, 700, 0.0002}}}, {{STEADY}}, {{STEADY}},
                {{{5.32, 9.020, 500, 0.0002}}}, {{STEADY}}, {{STEADY}}},
               0.0625);
    const std::vector<lab_case> cases{chain_case(p, "a"), chain_case(p, "b"), chain_case(p, "c")};
    run_state run;
    const std::vector<case_result> r = measure_all(cases, 3, run, p);
    EXPECT_EQ(p.order, (std::vector<std::string>{"a@0", "b@0", "c@0", "a@1", "b@1", "c@1"}));
    for (const case_result& c : r) {
        EXPECT_FALSE(c.unstable);
        EXPECT_EQ(c.attempts, 2);
    }
    EXPECT_DOUBLE_EQ(r[0].cycles_per_op, 9.010);
    EXPECT_DOUBLE_EQ(r[0].ticks_per_op, 5.31);
    EXPECT_EQ(r[0].kept, 1200);
    EXPECT_EQ(r[0].taken, 2 * CASE_SAMPLES);
    EXPECT_DOUBLE_EQ(run.retry_seconds, 0) << "the first two rounds are not measuring again";
}

// A busy stretch at the run's start: each measurement waits for the
// sentinel to read quiet, and the wait counts against the patience (the
// measuring too, from the third round on). Each sample() takes 0.0625 s,
// each pause 0.125 s; the sentinel is quiet from 1.0 s.
TEST(LabMeasure, PatienceSharedInRounds)
{
    const struct {
        const char* what;
        double patience;
        int attempts;  // of each case
        bool unstable;
        double retry_seconds;
    } cases[] = {
        {"no patience: two rounds", 0, 2, true, 0},
        {"the wait outlasts the patience: two rounds all the same", 0.5, 2, true, 0.5},
        // Eight pauses, to 1.0 s; then both rounds quiet.
        {"the busy stretch waited out", 3, 2, false, 8 * 0.125},
    };
    for (const auto& c : cases) {
        playback p({{{STEADY}}}, 0.0625);
        p.busy_until = 1.0;
        const std::vector<lab_case> three{chain_case(p, "a"), chain_case(p, "b"), chain_case(p, "c")};
        run_state run;
        const std::vector<case_result> r = measure_all(three, c.patience, run, p);
        for (const case_result& one : r) {
            EXPECT_EQ(one.attempts, c.attempts) << c.what;
            EXPECT_EQ(one.unstable, c.unstable) << c.what;
            EXPECT_EQ(one.why.decided, c.unstable ? rule::stores : rule::none) << c.what;
        }
        EXPECT_DOUBLE_EQ(run.retry_seconds, c.retry_seconds) << c.what;
    }
}

// A case that reads one value in one buffer and another in the other is
// never confirmed, however quiet: its label gives each buffer's value. One
// whose quiet measurements spread within a buffer too gives their range.
TEST(LabMeasure, TwoValuesAreAFinding)
{
    playback alternating({{{{5.0, 0.7080, 801, 0.0002}}}, {{{5.0, 0.6480, 801, 0.0002}}},
                          {{{5.0, 0.7081, 801, 0.0002}}}, {{{5.0, 0.6478, 801, 0.0002}}},
                          {{{5.0, 0.7075, 801, 0.0002}}}, {{{5.0, 0.6482, 801, 0.0002}}}},
                         0.0625);
    const std::vector<lab_case> one{chain_case(alternating)};
    run_state run;
    const case_result r = measure_all(one, 0.25, run, alternating).front();
    EXPECT_EQ(r.attempts, 6);
    EXPECT_TRUE(r.unstable);
    EXPECT_EQ(r.why.decided, rule::agreement);
    EXPECT_TRUE(r.why.by_buffer);
    EXPECT_DOUBLE_EQ(r.why.low, 0.6480);   // the second buffer's median
    EXPECT_DOUBLE_EQ(r.why.high, 0.7080);  // the first's
    EXPECT_DOUBLE_EQ(r.why.by, 0.7080 / 0.6480 - 1);
    EXPECT_EQ(r.why.long_readings, 6);  // quiet measurements
    EXPECT_DOUBLE_EQ(r.cycles_per_op, (0.6482 + 0.7075) / 2);  // their median

    playback spread({{{{5.0, 0.7080, 801, 0.0002}}}, {{{5.0, 0.6480, 801, 0.0002}}},
                     {{{5.0, 0.6600, 801, 0.0002}}}, {{{5.0, 0.6900, 801, 0.0002}}}},
                    0.0625);
    const std::vector<lab_case> other{chain_case(spread)};
    run_state fresh;
    const case_result s = measure_all(other, 0.1, fresh, spread).front();
    EXPECT_EQ(s.attempts, 4);
    EXPECT_EQ(s.why.decided, rule::agreement);
    EXPECT_FALSE(s.why.by_buffer);
    EXPECT_DOUBLE_EQ(s.why.low, 0.6480);
    EXPECT_DOUBLE_EQ(s.why.high, 0.7080);

    // One measurement in each buffer says no more than that two disagree.
    playback once({{{{5.0, 0.7080, 801, 0.0002}}}, {{{5.0, 0.6480, 801, 0.0002}}}}, 0.0625);
    const std::vector<lab_case> third{chain_case(once)};
    run_state other_run;
    const case_result o = measure_all(third, 0, other_run, once).front();
    EXPECT_EQ(o.attempts, 2);
    EXPECT_EQ(o.why.decided, rule::agreement);
    EXPECT_FALSE(o.why.by_buffer);
}

// Ctrl-C ends the rounds before the next measurement: a confirmed case stays
// confirmed, one measured but not confirmed is unstable for the interrupt,
// one never reached has no figure and no measurement.
TEST(LabMeasure, InterruptedRounds)
{
    const struct {
        int after;  // measurements started before the interrupt
        std::vector<std::string> order;
        std::vector<int> attempts;
        std::vector<rule> why;
        int rounds;
    } cases[] = {
        {2, {"a@0", "b@0"}, {1, 1, 0}, {rule::interrupted, rule::interrupted, rule::interrupted}, 1},
        {4, {"a@0", "b@0", "c@0", "a@1"}, {2, 1, 1}, {rule::none, rule::interrupted, rule::interrupted}, 2},
        {0, {}, {0, 0, 0}, {rule::interrupted, rule::interrupted, rule::interrupted}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        playback p({{{STEADY}}}, 0.0625);
        p.interrupt_after = c.after;
        const std::vector<lab_case> three{chain_case(p, "a"), chain_case(p, "b"), chain_case(p, "c")};
        run_state run;
        run.trace = std::tmpfile();
        const std::vector<case_result> r = measure_all(three, 60, run, p);
        EXPECT_EQ(p.order, c.order);
        EXPECT_TRUE(run.cut_short);
        EXPECT_EQ(run.rounds, c.rounds);
        for (std::size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].attempts, c.attempts[i]) << i;
            EXPECT_EQ(r[i].why.decided, c.why[i]) << i;
            EXPECT_EQ(r[i].unstable, c.why[i] != rule::none) << i;
            if (c.why[i] == rule::interrupted) {
                EXPECT_DOUBLE_EQ(r[i].why.by, c.attempts[i]) << i;
            }
            EXPECT_EQ(std::isfinite(r[i].cycles_per_op), c.attempts[i] > 0) << i;
        }
        // The trace holds a result for each case measured, none for the others.
        std::rewind(run.trace);
        int results = 0;
        char line[4096];
        while (std::fgets(line, sizeof line, run.trace))
            results += nlohmann::json::parse(line).contains("result");
        std::fclose(run.trace);
        EXPECT_EQ(results, static_cast<int>(std::count_if(c.attempts.begin(), c.attempts.end(),
                                                          [](int n) { return n > 0; })));
    }
}

// A case whose quiet measurements disagreed when the run was interrupted is
// unstable for the interrupt, not for the disagreement: more rounds might
// have confirmed it.
TEST(LabMeasure, InterruptedBeforeTwoAgreed)
{
    playback p({{{{5.0, 0.7080, 801, 0.0002}}}, {{{5.0, 0.6480, 801, 0.0002}}}}, 0.0625);
    p.interrupt_after = 2;
    const std::vector<lab_case> one{chain_case(p)};
    run_state run;
    const case_result r = measure_all(one, 60, run, p).front();
    EXPECT_EQ(p.order, (std::vector<std::string>{"a@0", "a@1"}));
    EXPECT_TRUE(r.unstable);
    EXPECT_EQ(r.why.decided, rule::interrupted);
    EXPECT_DOUBLE_EQ(r.why.by, 2);
    EXPECT_DOUBLE_EQ(r.cycles_per_op, (0.7080 + 0.6480) / 2);
}

// The line of progress is told the round, the cases confirmed, what the
// rounds wait for and the patience left.
TEST(LabMeasure, ProgressOfTheRounds)
{
    playback p({{{STEADY}}}, 0.0625);
    p.busy_until = 0.3;
    const std::vector<lab_case> two{chain_case(p, "a"), chain_case(p, "b")};
    run_state run;
    std::vector<rounds_status> told;
    run.progress = [&told](const rounds_status& s) { told.push_back(s); };
    run.trace = std::tmpfile();
    measure_all(two, 3, run, p);
    // The trace says when each measurement began and how long it waited.
    std::rewind(run.trace);
    char line[4096];
    std::vector<nlohmann::json> traced;
    while (std::fgets(line, sizeof line, run.trace))
        traced.push_back(nlohmann::json::parse(line));
    std::fclose(run.trace);
    ASSERT_GE(traced.size(), 2u);
    EXPECT_EQ(traced[0].at("at"), 0);
    EXPECT_EQ(traced[0].at("waited"), 3 * 0.125);
    EXPECT_EQ(traced[1].at("at"), 0.0625);
    EXPECT_EQ(traced[1].at("waited"), 0);
    ASSERT_FALSE(told.empty());
    // The busy stretch first: no floor yet, the stores 24% off their half a
    // cycle; three pauses of 0.125 s, each told before it.
    EXPECT_EQ(told[0].doing, "machine busy: stores 24.0% slow");
    EXPECT_EQ(told[0].round, 1);
    EXPECT_EQ(told[0].cases, 2);
    EXPECT_DOUBLE_EQ(told[0].patience_left, 3);
    EXPECT_EQ(told[3].doing, "measuring a");
    EXPECT_DOUBLE_EQ(told[3].patience_left, 3 - 3 * 0.125);
    EXPECT_EQ(told.back().doing, "measuring b");
    EXPECT_EQ(told.back().round, 2);
    EXPECT_EQ(told.back().confirmed, 0);  // counted at the end of each round
}

// Quiet measurements that differ but all lie in one buffer are no two
// values: the other buffer never read quiet, and the label says why.
TEST(LabMeasure, DisagreementNeedsBothBuffers)
{
    // Busy in the first buffer each time, quiet in the second at two values.
    playback p({{{{5.0, 9.50, 801, 0.0002}}, true}, {{{5.0, 9.01, 801, 0.0002}}},
                {{{5.0, 9.60, 801, 0.0002}}, true}, {{{5.0, 9.40, 801, 0.0002}}}},
               0.0625);
    const std::vector<lab_case> one{chain_case(p)};
    run_state run;
    const case_result r = measure_all(one, 0.1, run, p).front();
    EXPECT_EQ(r.attempts, 4);
    EXPECT_TRUE(r.unstable);
    EXPECT_EQ(r.why.decided, rule::stores);
    EXPECT_DOUBLE_EQ(r.cycles_per_op, (9.01 + 9.40) / 2);  // the median of the quiet ones
    EXPECT_EQ(r.taken, 2 * CASE_SAMPLES);
}

// An unconfirmed case shows the median of its quiet measurements, or of
// all where none was quiet, and the rule of its latest busy one.
TEST(LabMeasure, UnconfirmedFigures)
{
    // A neighbour through the first measurement; the second quiet; the
    // third with a latency neighbour.
    playback p({{{{5.0, 9.50, 801, 0.0002}}, true}, {{{5.0, 9.01, 801, 0.0002}}},
                {{{5.0, 9.70, 801, 0.0002}}, false, 9.8}},
               0.0625);
    const std::vector<lab_case> one{chain_case(p)};
    run_state run;
    const case_result r = measure_all(one, 0.05, run, p).front();
    EXPECT_TRUE(r.unstable);
    EXPECT_EQ(r.attempts, 3);
    EXPECT_EQ(r.why.decided, rule::round_trip);
    EXPECT_DOUBLE_EQ(r.cycles_per_op, 9.01);

    playback busy({{{{5.0, 9.50, 801, 0.0002}}, true}, {{{5.0, 9.90, 801, 0.0002}}, true},
                   {{{5.0, 9.70, 801, 0.0002}}, true}},
                  0.0625);
    const std::vector<lab_case> other{chain_case(busy)};
    const case_result all = measure_all(other, 0, run, busy).front();
    EXPECT_EQ(all.why.decided, rule::stores);
    EXPECT_DOUBLE_EQ(all.cycles_per_op, 9.70);  // the median of 9.50 and 9.90
}

// A wandering measurement is extended; each plan takes the samples it says.
TEST(LabMeasure, SamplesByPlan)
{
    const figure wandering{5.3, 9.0, 300, 0.002};
    const struct {
        const char* what;
        plan how;
        std::vector<figure> figures;
        std::vector<int> taken;  // by the first measurement
    } cases[] = {
        {"whole", plan::whole, {STEADY}, {CASE_SAMPLES}},
        {"whole, wandering, then settled", plan::whole, {wandering, {5.3, 9.0, 801, 0.0001}},
         {CASE_SAMPLES, CASE_SAMPLES}},
        {"whole, too few kept to extend", plan::whole, {{5.3, 9.0, 200, 0.002}}, {CASE_SAMPLES}},
        {"whole, wandering on", plan::whole, {wandering, {5.3, 9.02, 300, 0.002}, wandering},
         std::vector<int>(1 + EXTENSIONS, CASE_SAMPLES)},
        {"brief", plan::brief, {STEADY}, {BRIEF_SAMPLES}},
        {"beyond the core: a run of samples a moment", plan::beyond_core, {STEADY},
         std::vector<int>(MOMENTS, MOMENT_SAMPLES)},
        {"in parts", plan::in_parts, {STEADY}, std::vector<int>(WANDERING_PARTS, PART_SAMPLES)},
    };
    for (const auto& c : cases) {
        playback p({{c.figures}, {{STEADY}}}, 0.0625);
        const std::vector<lab_case> one{chain_case(p, "a", c.how)};
        run_state run;
        measure_all(one, 0, run, p);
        const std::vector<int> first(p.taken.begin(), p.taken.begin() + static_cast<long>(c.taken.size()));
        EXPECT_EQ(first, c.taken) << c.what;
    }
}

// The drift between a measurement's halves is traced, not judged, in the
// core's caches and beyond them alike (there, between the halves of its
// moments): the case is confirmed however its halves drifted.
TEST(LabMeasure, HalvesAreTracedNotJudged)
{
    for (const plan how : {plan::whole, plan::beyond_core}) {
        SCOPED_TRACE(how == plan::whole ? "whole" : "beyond_core");
        // Too few kept to be extended; beyond the core, four moments whose
        // halves lie 0.6% apart.
        const std::vector<figure> figures =
            how == plan::whole ? std::vector<figure>{{5.3, 9.0, 100, 0.012}}
                               : std::vector<figure>{{5.3, 9.0, 25, 0.001}, {5.3, 9.0, 25, 0.001},
                                                     {5.3, 9.054, 25, 0.001}, {5.3, 9.054, 25, 0.001}};
        playback p({{figures}}, 0.0625);
        const std::vector<lab_case> one{chain_case(p, "a", how)};
        run_state run;
        run.trace = std::tmpfile();
        ASSERT_NE(run.trace, nullptr);
        const case_result r = measure_all(one, 0, run, p).front();
        EXPECT_FALSE(r.unstable);
        std::rewind(run.trace);
        char line[4096] = {};
        ASSERT_NE(std::fgets(line, sizeof line, run.trace), nullptr);
        std::fclose(run.trace);
        const nlohmann::json traced = nlohmann::json::parse(line);
        EXPECT_EQ(traced.at("within"), nullptr);
        EXPECT_EQ(traced.at("apart"), "halves");
        EXPECT_EQ(traced.at("kept"), 100);
        EXPECT_EQ(traced.at("taken"), how == plan::whole ? CASE_SAMPLES : SHARED_SAMPLES);
        EXPECT_NEAR(traced.at("drift").get<double>(), how == plan::whole ? 0.012 : 0.006, 1e-9);
        EXPECT_FALSE(r.moves);
    }
}

// Two measurements 0.67% apart: beyond the core they agree, as its halves
// may; in the core's own caches they are two values.
TEST(LabMeasure, AgreementByPlan)
{
    for (const plan how : {plan::beyond_core, plan::whole}) {
        playback p({{{{5.3, 9.00, 150, 0.0002}}}, {{{5.3, 9.06, 150, 0.0002}}}}, 0.0625);
        const std::vector<lab_case> one{chain_case(p, "a", how)};
        run_state run;
        const case_result r = measure_all(one, 0, run, p).front();
        EXPECT_EQ(r.unstable, how == plan::whole);
        EXPECT_EQ(r.why.decided, how == plan::whole ? rule::agreement : rule::none);
    }
}

// Only a quiet measurement lowers the run's floors: one that is not may
// have read low for the very reason it is not.
TEST(LabMeasure, OnlyQuietMeasurementsLowerTheFloors)
{
    run_state run;
    playback unconfirmed({{{{5.3, 9.0, MIN_KEPT - 1, 0.0001}}, false, 8.1}}, 0.0625);
    const std::vector<lab_case> a{chain_case(unconfirmed)};
    EXPECT_TRUE(measure_all(a, 0, run, unconfirmed).front().unstable);
    EXPECT_TRUE(std::isinf(run.floors.round_trip));

    playback quiet({{{STEADY}, false, 9.0}}, 0.0625);
    const std::vector<lab_case> b{chain_case(quiet)};
    EXPECT_FALSE(measure_all(b, 0, run, quiet).front().unstable);
    EXPECT_DOUBLE_EQ(run.floors.round_trip, 9.0);
    EXPECT_DOUBLE_EQ(run.floors.stores, 0.5008);

    // A latency neighbour through a whole later case is seen against it.
    playback neighbour({{{STEADY}, false, 9.8}}, 0.0625);
    const std::vector<lab_case> c{chain_case(neighbour)};
    const case_result r = measure_all(c, 0, run, neighbour).front();
    EXPECT_EQ(r.why.decided, rule::round_trip);
    EXPECT_DOUBLE_EQ(run.floors.round_trip, 9.0);
}

// Beyond the core's caches a case is measured in moments, and with a quiet
// measurement in each buffer it is the median of their moments with their
// spread: confirmed where the spread lies within SHARED_AGREEMENT, moving
// with the host's traffic where it does not, never unstable for that; a
// core busy through a measurement still leaves it unstable. Each sample()
// (a moment) takes 0.0625 s, four a measurement.
TEST(LabMeasure, BeyondTheCoreASpreadOrUnstable)
{
    const auto moments = [](std::vector<double> cycles) {
        std::vector<figure> f;
        for (const double c : cycles)
            f.push_back({c / 1.6, c, MOMENT_SAMPLES, 0.0002});
        return scripted{f};
    };
    const struct {
        const char* what;
        std::vector<scripted> script;  // a measurement each
        double busy_from, busy_until;
        bool unstable, moves;
        rule why;
        double cycles, low, high;  // the figure and its spread's ends
        int attempts;
    } cases[] = {
        // Sorted: 1.90 1.94 1.98 2.02 2.10 2.18 2.40 3.90; the median 2.06,
        // an eighth of the way in from each end (rank 0.875 and 6.125 of
        // 0..7): 1.935 and 2.5875, where a range would reach the burst at
        // 3.90.
        {"a figure the host's traffic moves, on a quiet core", {moments({2.02, 1.94, 2.18, 1.90}),
                                                                moments({2.10, 3.90, 1.98, 2.40})},
         0, 0, false, true, rule::none, 2.06, 1.935, 2.5875, 2},
        {"a steady one: confirmed", {moments({2.02, 2.03, 2.02, 2.025}), moments({2.03, 2.025, 2.02, 2.03})}, 0, 0,
         false, false, rule::none, 2.025, 2.02, 2.03, 2},
        // Unconfirmed: the median of the measurements, each the median of its
        // moments (1.98).
        {"a core busy throughout", {moments({2.02, 1.94, 2.18, 1.90})}, 0, 100, true, false, rule::stores, 1.98,
         NAN, NAN, 2},
        // The second measurement (from 0.25 s on) on a busy core: no quiet
        // one in the second buffer, whatever the first's moments.
        {"quiet in one buffer only", {moments({2.02, 1.94, 2.18, 1.90})}, 0.25, 100, true, false, rule::stores,
         1.98, NAN, NAN, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        playback p(c.script, 0.0625);
        p.busy_from = c.busy_from;
        p.busy_until = c.busy_until;
        const std::vector<lab_case> one{chain_case(p, "mem/a", plan::beyond_core)};
        run_state run;
        const case_result r = measure_all(one, 0, run, p).front();
        EXPECT_EQ(r.attempts, c.attempts);
        EXPECT_EQ(r.unstable, c.unstable);
        EXPECT_EQ(r.moves, c.moves);
        EXPECT_EQ(r.why.decided, c.why);
        EXPECT_NEAR(r.cycles_per_op, c.cycles, 1e-12);
        EXPECT_NEAR(r.ticks_per_op, c.cycles / 1.6, 1e-12);
        if (c.unstable) {
            EXPECT_EQ(r.cycles_spread.moments, 0);
            continue;
        }
        EXPECT_EQ(r.cycles_spread.moments, 2 * MOMENTS);
        EXPECT_NEAR(r.cycles_spread.low, c.low, 1e-12);
        EXPECT_NEAR(r.cycles_spread.high, c.high, 1e-12);
        EXPECT_NEAR(r.ticks_spread.high, c.high / 1.6, 1e-12);
        EXPECT_EQ(r.kept, 2 * MOMENTS * MOMENT_SAMPLES);
    }
}

namespace {

// One recorded measurement: its sentinel readings and its moments, in the
// order taken, and how the readings alone label the host ("quiet", "busy"
// or "": tests/lab/traces/label).
struct recorded {
    sentinel_readings readings;
    std::vector<figure> moments;
    std::string host;
};

// Plays recorded measurements back, each case's in turn: the sentinel's
// readings as they were read, each moment's figures as they were measured.
class replay : public instrument {
public:
    explicit replay(std::map<std::string, std::vector<recorded>> by_case) : cases(std::move(by_case)) {}

    figure sample(kernel, void*, int, double, sentinel_readings*) override
    {
        return now().moments.at(moment++);
    }
    void read_sentinel(sentinel_readings& watch) override
    {
        const sentinel_readings& r = now().readings;
        watch.stores.push_back(r.stores.at(reading));
        watch.loads.push_back(r.loads.at(reading));
        watch.round_trips.push_back(r.round_trips.at(reading));
        ++reading;
    }
    double seconds() override { return 0; }
    void pause() override {}

    fixture starts(const std::string& name)
    {
        return [this, name](unsigned char*) -> void* {
            current = name;
            ++measured[name];
            moment = reading = 0;
            return nullptr;
        };
    }

    std::map<std::string, std::vector<recorded>> cases;

private:
    const recorded& now() const { return cases.at(current).at(measured.at(current) - 1); }

    std::string current;
    std::map<std::string, int> measured;
    std::size_t moment = 0, reading = 0;
};

std::vector<double> numbers_of(const nlohmann::json& xs)
{
    std::vector<double> v;
    for (const auto& x : xs)
        v.push_back(x.is_null() ? NAN : x.get<double>());
    return v;
}

}  // namespace

// The rule on recorded measurements: beyond the core's caches on the build
// machine's Zen 5, each case's first two measurements (a round each, one in
// each buffer, as the run took them) replayed through the rounds. A case
// whose readings say the core was quiet in both is never unstable, whatever
// its moments spread: it is their median, moving with the host's traffic
// where they spread wider than SHARED_AGREEMENT (nearly all do); a case
// whose readings say the core was busy in either is still unstable.
TEST(LabMeasure, BeyondTheCoreOnRecordedMeasurements)
{
    std::ifstream in(std::string(TRACES_DIR) + "/zen5-vm-mem-beyond.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::map<std::string, std::vector<recorded>> by_case;
    std::vector<std::string> order;
    while (std::getline(in, line)) {
        const nlohmann::json m = nlohmann::json::parse(line);
        if (!m.contains("attempt"))
            continue;
        const std::string name = m.at("case");
        std::vector<recorded>& ms = by_case[name];
        if (ms.empty())
            order.push_back(name);
        if (ms.size() == PLACEMENTS)
            continue;  // a later round's
        recorded r{{numbers_of(m.at("stores")), numbers_of(m.at("loads")), numbers_of(m.at("round_trips"))},
                   {}, m.value("host", "")};
        const std::vector<double> cycles = numbers_of(m.at("moments").at("cycles")),
                                  ticks = numbers_of(m.at("moments").at("ticks"));
        for (std::size_t i = 0; i < cycles.size(); ++i)
            r.moments.push_back({ticks[i], cycles[i], std::isnan(cycles[i]) ? 0 : MOMENT_SAMPLES, 0});
        ms.push_back(r);
    }
    replay p(by_case);
    std::vector<lab_case> cases;
    for (const std::string& name : order)
        cases.push_back({name, lab_movd_movd_lt, p.starts(name), plan::beyond_core});
    std::vector<const lab_case*> pointers;
    for (const lab_case& c : cases)
        pointers.push_back(&c);
    run_state run;
    const std::vector<case_result> results = measure_cases(pointers, setup_with(0), run, p);

    int quiet = 0, moving = 0, busy = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::vector<recorded>& ms = by_case.at(order[i]);
        const case_result& r = results[i];
        SCOPED_TRACE(order[i]);
        const bool both_quiet = ms.size() == PLACEMENTS && std::all_of(ms.begin(), ms.end(), [](const recorded& m) {
                                    return m.host == "quiet";
                                });
        const bool any_busy = std::any_of(ms.begin(), ms.end(), [](const recorded& m) { return m.host == "busy"; });
        if (both_quiet) {
            ++quiet;
            EXPECT_FALSE(r.unstable) << unstable_label(r.why);
            // The median of the two measurements' moments.
            std::vector<double> all;
            for (const recorded& m : ms)
                for (const figure& f : m.moments)
                    if (f.kept > 0)
                        all.push_back(f.cycles);
            EXPECT_DOUBLE_EQ(r.cycles_per_op, median(all));
            EXPECT_EQ(r.moves, r.cycles_spread.high / r.cycles_spread.low - 1 > SHARED_AGREEMENT);
            moving += r.moves;
        }
        if (any_busy) {
            ++busy;
            EXPECT_TRUE(r.unstable);
            EXPECT_NE(r.why.decided, rule::agreement);
            EXPECT_EQ(r.cycles_spread.moments, 0);
        }
    }
    std::printf("%d cases quiet in both measurements, %d of them moving; %d busy in one at least\n", quiet, moving,
                busy);
    EXPECT_GT(moving, 0);
    EXPECT_GT(busy, 0);
}
