// measure_case's own decisions: attempts, extensions, the patience and the
// run's floors, driven by an instrument that plays back what each attempt
// is told to show, on a clock of its own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

#include "lab/harness/measure.h"

extern "C" kernel_code lab_movd_movd_lt;

namespace {

// What one attempt shows: the figures of its first measurement and of any
// extension, whether the sentinel reads quiet or busy (a neighbour on the
// core every other reading) and the round trip it reads.
struct scripted_attempt {
    std::vector<figure> measurements;
    bool busy = false;
    double round_trip = 9.0;
};

// Plays back `script`, one entry per attempt (the last one again once it
// runs out); each sample() call takes `seconds_each` on its clock.
class playback : public instrument {
public:
    playback(std::vector<scripted_attempt> s, double seconds_each) : script(std::move(s)), each(seconds_each) {}

    figure sample(kernel, void*, int count, double, sentinel_readings* watch) override
    {
        now += each;
        for (int i = 0; watch && i < 10; ++i)  // before, among and after the samples
            read_sentinel(*watch);
        const scripted_attempt& a = current();
        const figure f = a.measurements.at(std::min(within, a.measurements.size() - 1));
        ++within;
        taken.push_back(count);
        return f;
    }
    void read_sentinel(sentinel_readings& watch) override
    {
        const scripted_attempt& a = current();
        const bool neighbour = a.busy && ++readings % 2 == 0;
        watch.stores.push_back(neighbour ? 0.62 : 0.5008);
        watch.loads.push_back(neighbour ? 0.58 : 0.5080);
        watch.round_trips.push_back(a.round_trip);
    }
    double seconds() override { return now; }
    void pause() override
    {
        now += pause_seconds;
        ++attempt;
        within = 0;
    }

    double pause_seconds = 0;

    std::vector<int> taken;  // the count of each sample() call

private:
    const scripted_attempt& current() const { return script.at(std::min(attempt, script.size() - 1)); }

    std::vector<scripted_attempt> script;
    double each;
    double now = 0;
    std::size_t attempt = 0, within = 0;
    int readings = 0;
};

constexpr figure STEADY{5.3, 9.0, 801, 0.0002};

lab_case chain_case(plan how = plan::whole)
{
    return {"movd_movd_lt", lab_movd_movd_lt, no_argument(), how};
}

lab_setup setup_with(double patience)
{
    lab_setup s{};
    s.patience = patience;
    return s;
}

}  // namespace

// A case that is never confirmed measures again until the patience is
// spent: the run's in all, or its own share of it. Seconds count from the
// second attempt on (the first is not measuring again), with the pause
// before it; each attempt here takes 0.125 s, or 0.0625 s and as long a
// pause.
TEST(LabMeasure, PatienceInSeconds)
{
    const struct {
        const char* what;
        double patience;
        double spent_before;  // by the run's earlier cases
        int attempts;
    } cases[] = {
        {"no patience: one attempt", 0, 0, 1},
        {"the default: a quarter of 3 s for this case", 3, 0, 1 + 6},
        {"20 s: 5 s for this case", 20, 0, 1 + 40},
        {"the run's patience nearly spent", 3, 2.9, 2},
        {"the run's patience spent", 3, 3, 1},
    };
    for (const auto& c : cases) {
        for (const double pause : {0.0, 0.0625}) {
            playback busy({{{STEADY}, true}}, 0.125 - pause);
            busy.pause_seconds = pause;
            run_state run;
            run.retry_seconds = c.spent_before;
            const case_result r = measure_case(chain_case(), setup_with(c.patience), run, busy);
            EXPECT_EQ(r.attempts, c.attempts) << c.what;
            EXPECT_TRUE(r.unstable) << c.what;
            EXPECT_EQ(r.why.decided, rule::stores) << c.what;
            EXPECT_DOUBLE_EQ(run.retry_seconds, c.spent_before + 0.125 * (c.attempts - 1)) << c.what;
        }
    }
}

TEST(LabMeasure, ConfirmedOnAFreshAttempt)
{
    playback p({{{STEADY}, true}, {{STEADY}, true}, {{STEADY}, false}}, 0.125);
    run_state run;
    const case_result r = measure_case(chain_case(), setup_with(3), run, p);
    EXPECT_EQ(r.attempts, 3);
    EXPECT_FALSE(r.unstable);
    EXPECT_TRUE(r.why.confirmed());
    EXPECT_DOUBLE_EQ(r.cycles_per_op, 9.0);
}

// A wandering measurement is extended, and the kept share is judged against
// every sample the attempt took, the extensions' too.
TEST(LabMeasure, ExtensionsCountInTheSamplesTaken)
{
    const figure wandering{5.3, 9.0, 300, 0.002};
    const struct {
        const char* what;
        std::vector<figure> measurements;
        int taken;
        rule decided;
    } cases[] = {
        {"steady: no extension", {STEADY}, CASE_SAMPLES, rule::none},
        {"wandering, then settled", {wandering, {5.3, 9.0, 801, 0.0001}}, 2 * CASE_SAMPLES, rule::none},
        {"too few kept over both", {wandering, {5.3, 9.0, 200, 0.0001}}, 2 * CASE_SAMPLES, rule::kept},
        {"wandering on", {wandering, {5.3, 9.02, 300, 0.002}, wandering}, (1 + EXTENSIONS) * CASE_SAMPLES,
         rule::none},
    };
    for (const auto& c : cases) {
        playback p({{c.measurements}}, 0.125);
        run_state run;
        const case_result r = measure_case(chain_case(), setup_with(0), run, p);
        EXPECT_EQ(r.taken, c.taken) << c.what;
        EXPECT_EQ(r.why.decided, c.decided) << c.what;
    }
}

// Each plan takes the samples it says.
TEST(LabMeasure, SamplesByPlan)
{
    const struct {
        plan how;
        std::vector<int> taken;
    } cases[] = {
        {plan::whole, {CASE_SAMPLES}},
        {plan::brief, {BRIEF_SAMPLES}},
        {plan::beyond_core, {SHARED_SAMPLES}},
        {plan::in_parts, std::vector<int>(WANDERING_PARTS, PART_SAMPLES)},
    };
    for (const auto& c : cases) {
        playback p({{{STEADY}}}, 0.125);
        run_state run;
        measure_case(chain_case(c.how), setup_with(0), run, p);
        EXPECT_EQ(p.taken, c.taken);
    }
}

// A case beyond the core shares its L3 and memory with the host's other
// work: its halves may drift apart by up to 1%, not the 0.3% of a case in
// the core's own caches. The trace shows the agreement it was held to.
TEST(LabMeasure, BeyondTheCoreHalvesAgreeWithinOnePercent)
{
    const struct {
        double drift;
        rule decided;
    } cases[] = {
        {0.006, rule::none},
        {0.012, rule::halves},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drift);
        playback p({{{{5.3, 9.0, 150, c.drift}}}}, 0.125);
        run_state run;
        run.trace = std::tmpfile();
        ASSERT_NE(run.trace, nullptr);
        const case_result r = measure_case(chain_case(plan::beyond_core), setup_with(0), run, p);
        EXPECT_EQ(r.why.decided, c.decided);
        std::rewind(run.trace);
        char line[4096] = {};
        ASSERT_NE(std::fgets(line, sizeof line, run.trace), nullptr);
        std::fclose(run.trace);
        const nlohmann::json traced = nlohmann::json::parse(line);
        EXPECT_EQ(traced.at("plan"), "beyond_core");
        EXPECT_EQ(traced.at("within"), 0.01);
        EXPECT_EQ(traced.at("kept"), 150);
        EXPECT_EQ(traced.at("taken"), SHARED_SAMPLES);
        EXPECT_EQ(traced.at("drift"), c.drift);
    }
}

// Only a confirmed measurement lowers the run's floors: an unconfirmed one
// may have read low for the very reason it is not confirmed.
TEST(LabMeasure, OnlyConfirmedMeasurementsLowerTheFloors)
{
    run_state run;
    playback unconfirmed({{{{5.3, 9.0, 100, 0.0001}}, false, 8.1}}, 0.125);  // too few kept
    EXPECT_TRUE(measure_case(chain_case(), setup_with(0), run, unconfirmed).unstable);
    EXPECT_TRUE(std::isinf(run.floors.round_trip));

    playback quiet({{{STEADY}, false, 9.0}}, 0.125);
    EXPECT_FALSE(measure_case(chain_case(), setup_with(0), run, quiet).unstable);
    EXPECT_DOUBLE_EQ(run.floors.round_trip, 9.0);
    EXPECT_DOUBLE_EQ(run.floors.stores, 0.5008);

    // A latency neighbour through a whole later case is seen against it.
    playback neighbour({{{STEADY}, false, 9.8}}, 0.125);
    const case_result r = measure_case(chain_case(), setup_with(0), run, neighbour);
    EXPECT_EQ(r.why.decided, rule::round_trip);
    EXPECT_DOUBLE_EQ(run.floors.round_trip, 9.0);
}
