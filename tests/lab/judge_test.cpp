// The judgement of a measurement: hand-made readings in the shapes that
// Zen 5 and Golden Cove give, and recorded traces of whole runs from both,
// replayed through it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/harness/judge.h"
#include "lab/harness/samples.h"

namespace {

// What samples that agree say of themselves.
constexpr sample_agreement AGREED{801, 801, 0.0005, 0.003, rule::halves};
// Samples that pass, for a trace of the sentinel alone.
constexpr int CASE_SAMPLES_PASSING = 801;

// Quiet readings as each core gives them: Zen 5's stores at one per half
// cycle, Golden Cove's a little above; Golden Cove's round trip at 7.33
// with readings of 6.5-7.0 among them.
const sentinel_readings ZEN5{{0.5007, 0.5009, 0.5006, 0.5012, 0.5008, 0.5010, 0.5007, 0.5009, 0.5011, 0.5008},
                             {0.5091, 0.5101, 0.5074, 0.5078, 0.5104, 0.5085, 0.5080, 0.5090, 0.5077, 0.5096},
                             {9.008, 9.005, 9.010, 9.012, 9.018, 9.013, 9.006, 9.011, 9.009, 9.014}};
const quiet_floors ZEN5_FLOORS{0.5008, 0.5080, 9.005};
const sentinel_readings GOLDEN_COVE{
    {0.5021, 0.5015, 0.5010, 0.5017, 0.5020, 0.5022, 0.5018, 0.5026, 0.5021, 0.5019},
    {0.3444, 0.3463, 0.3474, 0.3455, 0.3460, 0.3449, 0.3471, 0.3458, 0.3466, 0.3452},
    {6.528, 7.336, 7.329, 6.924, 7.318, 7.350, 6.597, 7.344, 7.350, 7.351}};
const quiet_floors GOLDEN_COVE_FLOORS{0.5017, 0.3455, 7.341};

// `r` with reading `i` of the stores, loads or round trips set to `x`.
sentinel_readings with_store(sentinel_readings r, std::size_t i, double x)
{
    r.stores.at(i) = x;
    return r;
}

sentinel_readings with_load(sentinel_readings r, std::size_t i, double x)
{
    r.loads.at(i) = x;
    return r;
}

sentinel_readings with_round_trip(sentinel_readings r, std::size_t i, double x)
{
    r.round_trips.at(i) = x;
    return r;
}

// Every reading of one kind scaled by `factor`: a neighbour that stays.
sentinel_readings scaled(sentinel_readings r, std::vector<double> sentinel_readings::*kind, double factor)
{
    for (double& x : r.*kind)
        x *= factor;
    return r;
}

}  // namespace

TEST(LabJudge, Readings)
{
    const quiet_floors none;
    const struct {
        const char* what;
        sentinel_readings r;
        quiet_floors floors;
        rule decided;
    } cases[] = {
        {"Zen 5 quiet, the run's first measurement", ZEN5, none, rule::none},
        {"Zen 5 quiet", ZEN5, ZEN5_FLOORS, rule::none},
        {"Golden Cove quiet, the run's first measurement", GOLDEN_COVE, none, rule::none},
        {"Golden Cove quiet: stores above 0.500, a round trip of two values", GOLDEN_COVE, GOLDEN_COVE_FLOORS,
         rule::none},
        {"a lone blip", with_store(GOLDEN_COVE, 4, 0.80), GOLDEN_COVE_FLOORS, rule::none},
        {"Golden Cove's first reading 1.5% high, as it often is", with_store(GOLDEN_COVE, 0, 0.5091),
         GOLDEN_COVE_FLOORS, rule::none},
        {"a lone reading that kept no sample", with_store(ZEN5, 4, NAN), ZEN5_FLOORS, rule::none},
        // Only the level counts: a neighbour in a few of the readings moves
        // the median of the samples little.
        {"two blips", with_store(with_store(ZEN5, 4, 0.80), 7, 0.75), ZEN5_FLOORS, rule::none},
        {"a blip and a reading with no sample", with_store(with_store(ZEN5, 4, 0.80), 7, NAN), ZEN5_FLOORS,
         rule::none},
        {"a store neighbour in three readings",
         with_store(with_store(with_store(ZEN5, 4, 0.5410), 5, 0.5380), 6, 0.5420), ZEN5_FLOORS, rule::none},
        {"a store neighbour in six readings",
         with_store(with_store(with_store(with_store(with_store(with_store(ZEN5, 1, 0.54), 2, 0.54), 3, 0.54), 4,
                                                     0.54), 5, 0.54), 6, 0.54),
         ZEN5_FLOORS, rule::stores},
        {"a store neighbour throughout, seen against the floor", scaled(ZEN5, &sentinel_readings::stores, 1.015),
         ZEN5_FLOORS, rule::stores},
        {"a store neighbour throughout on Golden Cove", scaled(GOLDEN_COVE, &sentinel_readings::stores, 1.2),
         GOLDEN_COVE_FLOORS, rule::stores},
        {"a neighbour from the run's start: stores steady at 0.655, no floor yet",
         scaled(ZEN5, &sentinel_readings::stores, 1.308), none, rule::stores},
        {"a core of one store a cycle", scaled(ZEN5, &sentinel_readings::stores, 1.999), none, rule::none},
        {"stores 0.8% above the floor", scaled(ZEN5, &sentinel_readings::stores, 1.008), ZEN5_FLOORS,
         rule::stores},
        {"stores a little under the floor", scaled(ZEN5, &sentinel_readings::stores, 0.997), ZEN5_FLOORS,
         rule::none},
        // Below the core's own bound: the calibrated cycles read low.
        {"stores 1% under a whole fraction", scaled(ZEN5, &sentinel_readings::stores, 0.99), ZEN5_FLOORS,
         rule::stores},
        {"stores at 0.42, 16% under 1/2, no floor yet", scaled(ZEN5, &sentinel_readings::stores, 0.42 / 0.50085),
         none, rule::stores},
        {"no store reading", {{}, ZEN5.loads, ZEN5.round_trips}, ZEN5_FLOORS, rule::stores},
        {"a load neighbour in two readings", with_load(with_load(ZEN5, 3, 0.5230), 4, 0.5290), ZEN5_FLOORS,
         rule::none},
        {"a load neighbour throughout, 1.2% above the floor", scaled(ZEN5, &sentinel_readings::loads, 1.012),
         ZEN5_FLOORS, rule::loads},
        {"a load neighbour throughout", scaled(GOLDEN_COVE, &sentinel_readings::loads, 1.04), GOLDEN_COVE_FLOORS,
         rule::loads},
        {"a latency neighbour in the last two readings",
         with_round_trip(with_round_trip(ZEN5, 8, 9.79), 9, 9.82), ZEN5_FLOORS, rule::none},
        {"a latency neighbour in the last four readings: the upper quartile lengthened",
         with_round_trip(with_round_trip(with_round_trip(with_round_trip(ZEN5, 6, 9.81), 7, 9.8), 8, 9.79), 9, 9.82),
         ZEN5_FLOORS, rule::round_trip},
        {"a latency neighbour throughout, seen against the floor",
         scaled(ZEN5, &sentinel_readings::round_trips, 1.085), ZEN5_FLOORS, rule::round_trip},
        {"Golden Cove's round trips all at their lower value", scaled(GOLDEN_COVE, &sentinel_readings::round_trips, 0.9),
         GOLDEN_COVE_FLOORS, rule::none},
        {"a latency neighbour on Golden Cove", scaled(GOLDEN_COVE, &sentinel_readings::round_trips, 1.08),
         GOLDEN_COVE_FLOORS, rule::round_trip},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judge(c.r, c.floors, AGREED).decided, c.decided) << c.what;
}

// After the readings, the samples: enough of them kept, their halves or
// parts in agreement.
TEST(LabJudge, Samples)
{
    const struct {
        const char* what;
        sample_agreement samples;
        rule decided;
    } cases[] = {
        {"all well", AGREED, rule::none},
        // The share kept says nothing: where the clock moved, few samples
        // ran at the highest, and their figure is as right.
        {"one sample kept of 801", {MIN_KEPT, 801, 0.0005, 0.003, rule::halves}, rule::none},
        {"none kept", {MIN_KEPT - 1, 801, 0.0005, 0.003, rule::halves}, rule::kept},
        {"a handful of three measurements' samples", {MIN_KEPT, 2403, 0.0005, 0.003, rule::halves}, rule::none},
        {"nothing taken", {0, 0, 0.0005, 0.003, rule::halves}, rule::kept},
        {"halves apart: traced, not judged", {801, 801, 0.0031, INFINITY, rule::halves}, rule::none},
        {"parts within their agreement", {756, 756, 0.029, PARTS_AGREEMENT, rule::parts}, rule::none},
        {"parts apart", {756, 756, 0.031, PARTS_AGREEMENT, rule::parts}, rule::parts},
        {"a part that kept nothing", {700, 756, NAN, PARTS_AGREEMENT, rule::parts}, rule::parts},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judge(ZEN5, ZEN5_FLOORS, c.samples).decided, c.decided) << c.what;
}

// Each case is judged by the readings that speak for it: a load neighbour
// moves a load stream, not a store stream or a chain; a latency neighbour
// moves a chain, not a stream.
TEST(LabJudge, WatchedReadings)
{
    const sentinel_readings load_neighbour = scaled(ZEN5, &sentinel_readings::loads, 1.025);
    const sentinel_readings latency_neighbour = scaled(ZEN5, &sentinel_readings::round_trips, 1.085);
    const sentinel_readings store_neighbour = scaled(ZEN5, &sentinel_readings::stores, 1.12);
    const struct {
        const char* what;
        sentinel_readings r;
        watched watch;
        rule decided;
    } cases[] = {
        {"a load neighbour, a load stream", load_neighbour, LOAD_STREAM, rule::loads},
        {"a load neighbour, a store stream", load_neighbour, STORE_STREAM, rule::none},
        {"a load neighbour, a chain", load_neighbour, CHAIN, rule::none},
        {"a latency neighbour, a chain", latency_neighbour, CHAIN, rule::round_trip},
        {"a latency neighbour, a load stream", latency_neighbour, LOAD_STREAM, rule::none},
        {"a latency neighbour, a case that watches everything", latency_neighbour, watched{}, rule::round_trip},
        {"a store neighbour, a store stream", store_neighbour, STORE_STREAM, rule::stores},
        {"a store neighbour, a chain", store_neighbour, CHAIN, rule::stores},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judge(c.r, ZEN5_FLOORS, AGREED, c.watch).decided, c.decided) << c.what;
}

// One reading of the sentinel before a further measurement: quiet when
// every reading the case watches lies within its tolerance of the floor.
TEST(LabJudge, ReadsQuiet)
{
    const auto one = [](double store, double load, double round_trip) {
        return sentinel_readings{{store}, {load}, {round_trip}};
    };
    const quiet_floors none;
    const struct {
        const char* what;
        sentinel_readings r;
        quiet_floors floors;
        watched watch;
        bool quiet;
    } cases[] = {
        {"Zen 5 quiet", one(0.5012, 0.5090, 9.01), ZEN5_FLOORS, watched{}, true},
        {"Golden Cove quiet, round trip at its lower value", one(0.5022, 0.3460, 6.60), GOLDEN_COVE_FLOORS,
         watched{}, true},
        {"stores 0.8% above the floor", one(0.5048, 0.5090, 9.01), ZEN5_FLOORS, STORE_STREAM, false},
        {"no floor yet, stores on a whole fraction", one(0.5012, 0.9, 20), none, watched{}, true},
        {"no floor yet, stores held at 0.655", one(0.655, 0.5090, 9.01), none, watched{}, false},
        {"loads 2.5% above, a load stream", one(0.5012, 0.5207, 9.01), ZEN5_FLOORS, LOAD_STREAM, false},
        {"loads 2.5% above, a chain", one(0.5012, 0.5207, 9.01), ZEN5_FLOORS, CHAIN, true},
        {"round trip 9.8, a chain", one(0.5012, 0.5090, 9.8), ZEN5_FLOORS, CHAIN, false},
        {"a store reading that kept no sample", one(NAN, 0.5090, 9.01), ZEN5_FLOORS, STORE_STREAM, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reads_quiet(c.r, c.floors, c.watch), c.quiet) << c.what;
}

// A case is confirmed by two quiet measurements, one in each buffer, that
// agree; of several such pairs, the lowest (a neighbour only slows).
TEST(LabJudge, AgreeingPair)
{
    const struct {
        const char* what;
        std::vector<measured> ms;
        int first, second;  // -1: none
    } cases[] = {
        {"two quiet, one in each buffer", {{0.6481, 0, true}, {0.6477, 1, true}}, 0, 1},
        {"both in one buffer", {{0.6481, 0, true}, {0.6477, 0, true}}, -1, -1},
        {"one not quiet", {{0.6481, 0, true}, {0.6477, 1, false}}, -1, -1},
        {"just within the agreement", {{0.6480, 0, true}, {0.6480 * (1 + AGREEMENT) * 0.9999, 1, true}}, 0, 1},
        {"just beyond it", {{0.6480, 0, true}, {0.6480 * (1 + AGREEMENT) * 1.0001, 1, true}}, -1, -1},
        {"two values, each confirmed in both buffers: the lower pair",
         {{0.7079, 0, true}, {0.7081, 1, true}, {0.6483, 0, true}, {0.6479, 1, true}}, 2, 3},
        {"two values, each in one buffer only", {{0.7079, 0, true}, {0.6479, 1, true}, {0.7081, 0, true}}, -1, -1},
        {"a measurement that kept no sample", {{NAN, 0, true}, {0.6479, 1, true}}, -1, -1},
        {"one measurement", {{0.6479, 0, true}}, -1, -1},
    };
    // Beyond the core, as far apart as the halves may be.
    const std::vector<measured> in_memory{{100.0, 0, true}, {100.8, 1, true}};
    EXPECT_FALSE(agreeing_pair(in_memory).found());
    EXPECT_TRUE(agreeing_pair(in_memory, SHARED_AGREEMENT).found());
    for (const auto& c : cases) {
        const pair_of p = agreeing_pair(c.ms);
        EXPECT_EQ(p.first, c.first) << c.what;
        EXPECT_EQ(p.second, c.second) << c.what;
    }
}

TEST(LabJudge, VerdictSaysByHowMuch)
{
    const verdict off = judge(scaled(ZEN5, &sentinel_readings::stores, 1.308), {}, AGREED);
    EXPECT_TRUE(off.off_fraction);
    EXPECT_NEAR(off.by, 0.50085 * 1.308 / 0.5 - 1, 1e-9);
    EXPECT_EQ(off.long_readings, 10);
    EXPECT_DOUBLE_EQ(nearest_whole_fraction(0.655), 0.5);
    EXPECT_DOUBLE_EQ(nearest_whole_fraction(0.76), 1.0);
    EXPECT_DOUBLE_EQ(nearest_whole_fraction(0.34), 1.0 / 3);

    const verdict v = judge(scaled(ZEN5, &sentinel_readings::stores, 1.015), ZEN5_FLOORS, AGREED);
    EXPECT_FALSE(v.off_fraction);
    EXPECT_EQ(v.long_readings, 10);
    EXPECT_EQ(v.readings, 10);
    EXPECT_NEAR(v.by, 0.50085 * 1.015 / 0.5008 - 1, 1e-9);
    const verdict none_kept = judge(ZEN5, ZEN5_FLOORS, {0, 801, NAN, INFINITY, rule::halves});
    EXPECT_EQ(none_kept.decided, rule::kept);
    EXPECT_DOUBLE_EQ(none_kept.by, 0);
    EXPECT_DOUBLE_EQ(judge(ZEN5, ZEN5_FLOORS, {756, 756, 0.042, PARTS_AGREEMENT, rule::parts}).by, 0.042);
}

// A measurement's level: the streams' median, the round trip's upper
// quartile; what a confirmed measurement leaves as the floors.
TEST(LabJudge, LevelsAndFloors)
{
    EXPECT_DOUBLE_EQ(reading_level(reading_kind::stores, std::vector<double>{0.5010, 0.80, 0.5008, NAN}), 0.5010);
    EXPECT_DOUBLE_EQ(reading_level(reading_kind::round_trip, GOLDEN_COVE.round_trips), 7.344);
    EXPECT_DOUBLE_EQ(reading_level(reading_kind::round_trip, std::vector<double>{9.0, 9.8}), 9.0);
    EXPECT_TRUE(std::isnan(reading_level(reading_kind::loads, std::vector<double>{NAN})));

    const quiet_floors first = lowered_floors({}, GOLDEN_COVE);
    EXPECT_DOUBLE_EQ(first.stores, 0.50195);
    EXPECT_DOUBLE_EQ(first.round_trip, 7.344);
    // A later measurement lowers a floor, never raises it.
    const quiet_floors later = lowered_floors(first, scaled(GOLDEN_COVE, &sentinel_readings::stores, 0.999));
    EXPECT_DOUBLE_EQ(later.stores, 0.50195 * 0.999);
    EXPECT_DOUBLE_EQ(lowered_floors(later, scaled(GOLDEN_COVE, &sentinel_readings::loads, 1.1)).loads, first.loads);
    // Stores under their whole fraction read the cycles low: the floor
    // stops at the fraction.
    const quiet_floors low = lowered_floors(lowered_floors({}, ZEN5), scaled(ZEN5, &sentinel_readings::stores, 0.996));
    EXPECT_DOUBLE_EQ(low.stores, 0.5);
    EXPECT_DOUBLE_EQ(low.loads, 0.50875);
}

// Recorded runs, judged again in order as the run judged them, floors and
// all. Each measurement of a trace may carry "host": "quiet" where the
// readings themselves show the core was ours throughout, "busy" where a
// neighbour plainly held it (see tests/lab/traces/README.md for how each
// trace was labelled). A busy measurement must never be confirmed; the
// readings of a quiet one must nearly always pass (its samples may still
// have been dropped or drifted apart, which the label does not see).
TEST(LabJudge, RecordedTraces)
{
    const std::filesystem::path dir = std::filesystem::path(TRACES_DIR);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".jsonl")
            continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path());
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        const nlohmann::json header = nlohmann::json::parse(line);
        ASSERT_EQ(header.at("trace"), "xmmlab");
        const auto numbers = [](const nlohmann::json& xs) {
            std::vector<double> v;
            for (const auto& x : xs)
                v.push_back(x.is_null() ? NAN : x.get<double>());
            return v;
        };
        quiet_floors floors;
        int quiet = 0, quiet_passed = 0, busy = 0;
        while (std::getline(in, line)) {
            const nlohmann::json m = nlohmann::json::parse(line);
            if (m.value("result", false))
                continue;  // a case's result, after its measurements
            const sentinel_readings r{numbers(m.at("stores")), numbers(m.at("loads")), numbers(m.at("round_trips"))};
            // A trace of the sentinel alone has no samples: judge its readings.
            sample_agreement samples{CASE_SAMPLES_PASSING, CASE_SAMPLES_PASSING, 0, 1, rule::halves};
            if (m.contains("kept"))
                samples = {m.at("kept"), m.at("taken"), m.at("drift").is_null() ? NAN : m.at("drift").get<double>(),
                           m.at("within").is_null() ? INFINITY : m.at("within").get<double>(),  // not judged
                           m.at("apart") == "parts" ? rule::parts : rule::halves};
            const verdict v = judge(r, floors, samples);
            if (v.confirmed())
                floors = lowered_floors(floors, r);
            const std::string host = m.value("host", "");
            if (host == "busy") {
                ++busy;
                EXPECT_FALSE(v.confirmed()) << line;
            } else if (host == "quiet") {
                ++quiet;
                quiet_passed += v.decided != rule::stores && v.decided != rule::loads && v.decided != rule::round_trip;
            }
        }
        std::printf("%s: the readings of %d of %d quiet measurements passed, %d busy ones flagged\n",
                    entry.path().filename().c_str(), quiet_passed, quiet, busy);
        EXPECT_GT(busy, 0) << "a trace should hold busy measurements too";
        ASSERT_GT(quiet, 0);
        EXPECT_GE(quiet_passed, 0.9 * quiet) << quiet_passed << " of " << quiet << " quiet measurements";
    }
    EXPECT_GT(files, 0) << "no trace in " << dir;
}
