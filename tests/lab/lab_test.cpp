// xmmlab's arithmetic on synthetic samples, its verdicts, its cases and its
// cycle sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "lab/families.h"
#include "lab/harness/clock_chain.h"
#include "lab/harness/cpu_info.h"
#include "lab/harness/cycle_counter.h"
#include "lab/harness/flags.h"
#include "lab/harness/measure.h"
#include "lab/harness/output_file.h"
#include "lab/harness/progress.h"
#include "lab/harness/reporters.h"
#include "lab/harness/run.h"
#include "lab/harness/samples.h"
#include "lab/harness/vector_features.h"
#include "lab/ring.h"
#include "platform/platform.h"
#include "tests/support/pages.h"

extern "C" kernel_code lab_movd_movd_lt;

namespace {

constexpr double CHAIN = 98304;   // the clock chain's cycles
constexpr double KERNEL = 38400;  // a kernel call's true cycles

// A clean sample at `rate` core cycles per tick.
sample clean(double rate)
{
    return {CHAIN / rate, KERNEL / rate, CHAIN / rate};
}

std::vector<sample> clean_samples(int n, double rate)
{
    return std::vector<sample>(n, clean(rate));
}

// 20 us of host work at a 2.1 GHz counter.
constexpr double GAP = 42000;

struct sample_case {
    const char* what;
    std::vector<sample> samples;
    double ticks, cycles;  // expected figures
    int kept;
};

std::vector<sample_case> sample_cases()
{
    std::vector<sample_case> cases;
    cases.push_back({"clean", clean_samples(9, 1.7), KERNEL / 1.7, KERNEL, 9});

    std::vector<sample> s = clean_samples(9, 1.7);
    s[2].before += GAP;
    s[6].after += GAP;
    cases.push_back({"gap inside a clock chain: sample dropped", s, KERNEL / 1.7, KERNEL, 7});

    s = clean_samples(9, 1.7);
    s[0].kernel += GAP;
    s[4].kernel += GAP / 10;
    s[8].kernel += GAP / 4;
    cases.push_back({"gap inside the kernel: outvoted by the median", s, KERNEL / 1.7, KERNEL, 9});

    s = clean_samples(9, 1.7);
    s[3].after *= 1.005;
    s[7].before *= 0.995;
    cases.push_back({"clock-chain runs 0.5% apart: sample dropped", s, KERNEL / 1.7, KERNEL, 7});

    s = clean_samples(5, 1.7);
    for (int i = 0; i < 4; ++i)
        s.push_back(clean(1.6));
    cases.push_back({"slower clock in some samples: only the high clock kept", s, KERNEL / 1.7, KERNEL, 5});

    s = clean_samples(5, 1.7);
    for (int i = 0; i < 4; ++i)
        s.push_back(clean(1.7 * 0.99));
    cases.push_back({"clock 1% below the highest: dropped", s, KERNEL / 1.7, KERNEL, 5});

    s = clean_samples(9, 1.7);
    for (int i = 0; i < 9; ++i) {
        s[i].kernel *= 1 + 0.0001 * (i - 4);
        s[i].before *= 1 + 0.0005 * (i % 3);
        s[i].after = s[i].before;
    }
    cases.push_back({"jitter within the tolerances: all kept", s, KERNEL / 1.7, KERNEL, 9});

    s = clean_samples(4, 1.7);
    for (sample& x : s)
        x.after += GAP;
    cases.push_back({"no chains agree: nothing kept", s, NAN, NAN, 0});

    cases.push_back({"no samples", {}, NAN, NAN, 0});
    return cases;
}

void expect_figure(double got, double want)
{
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << got;
    else
        EXPECT_NEAR(got, want, want * 2e-3);
}

TEST(LabSamples, FiguresFromSyntheticSamples)
{
    for (const sample_case& c : sample_cases()) {
        SCOPED_TRACE(c.what);
        const figure f = calibrated_figure(c.samples, CHAIN);
        expect_figure(f.ticks, c.ticks);
        expect_figure(f.cycles, c.cycles);
        EXPECT_EQ(f.kept, c.kept);
    }
}

// The core clock differs from run to run; cycles must not, ticks do.
TEST(LabSamples, ClockShiftBetweenRunsChangesTicksNotCycles)
{
    const figure slow = calibrated_figure(clean_samples(7, 1.63), CHAIN);
    const figure fast = calibrated_figure(clean_samples(7, 1.79), CHAIN);
    EXPECT_NEAR(slow.cycles, KERNEL, 1e-6 * KERNEL);
    EXPECT_NEAR(fast.cycles, KERNEL, 1e-6 * KERNEL);
    EXPECT_NEAR(slow.ticks / fast.ticks, 1.79 / 1.63, 1e-9);
}

TEST(LabSamples, CyclesPerTickAndChainAgreement)
{
    EXPECT_DOUBLE_EQ(cycles_per_tick({1000, 0, 1000}, 1700), 1.7);
    EXPECT_DOUBLE_EQ(cycles_per_tick({900, 0, 1100}, 1700), 1.7);
    EXPECT_TRUE(chains_agree({1000, 0, 1001.5}));
    EXPECT_FALSE(chains_agree({1000, 0, 1002.5}));
    EXPECT_FALSE(chains_agree({1002.5, 0, 1000}));
    EXPECT_FALSE(chains_agree({0, 0, 0}));
}

// The kernel's cost moved during the row (a neighbour arrived, or the
// kernel changed pace): its halves disagree and the row is measured for
// longer.
TEST(LabSamples, DriftBetweenTheHalves)
{
    std::vector<sample> s = clean_samples(10, 1.7);
    EXPECT_NEAR(calibrated_figure(s, CHAIN).drift, 0, 1e-12);
    for (int i = 5; i < 10; ++i)
        s[i].kernel *= 1.02;
    EXPECT_NEAR(calibrated_figure(s, CHAIN).drift, 0.02, 1e-9);
    EXPECT_GT(calibrated_figure(s, CHAIN).drift, WANDER);

    // A figure that falls by as much drifts as far as one that rises.
    s = clean_samples(10, 1.7);
    for (int i = 0; i < 5; ++i)
        s[i].kernel *= 1.02;
    EXPECT_NEAR(calibrated_figure(s, CHAIN).drift, 0.02, 1e-9);
    EXPECT_NEAR(drift(std::vector<double>{1.02, 1.02, 1.02, 1.0, 1.0, 1.0}), 0.02, 1e-12);

    const std::vector<double> jitter{1.000, 1.001, 0.999, 1.000, 1.002, 0.998};
    EXPECT_LE(drift(jitter), WANDER);
    EXPECT_TRUE(std::isnan(drift(std::vector<double>{1.0})));
}

TEST(LabSamples, CombinedMeasurements)
{
    const struct {
        const char* what;
        figure first, second;
        double ticks, cycles;
        int kept;
        double drift;
    } cases[] = {
        {"agreeing parts", {100, 170, 400, 0.002}, {100, 170, 400, 0.001}, 100, 170, 800, 0},
        {"weighted by samples kept", {100, 170, 300, 0}, {110, 187, 100, 0}, 102.5, 174.25, 400, 0.1},
        {"an empty part adds nothing", {100, 170, 300, 0.002}, {NAN, NAN, 0, NAN}, 100, 170, 300, 0.002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const figure f = combined(c.first, c.second);
        EXPECT_DOUBLE_EQ(f.ticks, c.ticks);
        EXPECT_DOUBLE_EQ(f.cycles, c.cycles);
        EXPECT_EQ(f.kept, c.kept);
        EXPECT_NEAR(f.drift, c.drift, 1e-12);
    }
}

TEST(LabSamples, TrimmedParts)
{
    // 27 parts: 21 at about one cycle, three far above and three far below.
    std::vector<figure> many(21, figure{1, 1.0, 9, 0});
    many[10].cycles = 1.01;
    for (int i = 0; i < 3; ++i) {
        many.push_back({1, 1.2, 9, 0});
        many.push_back({1, 0.8, 9, 0});
    }
    const struct {
        const char* what;
        std::vector<figure> parts;
        double ticks, cycles;
        int kept;
        double drift;
    } cases[] = {
        {"agreeing parts: the middle ones averaged",
         {{100, 170, 400, 0}, {101, 170.34, 500, 0}, {99, 169.66, 300, 0}, {100, 170.17, 200, 0}},
         100, 170.085, 1400, 170.17 / 170 - 1},
        {"one part high, one low: both dropped",
         {{100, 170, 100, 0}, {120, 200, 100, 0}, {100, 170.2, 100, 0}, {80, 140, 100, 0}, {100, 170.1, 100, 0}},
         100, 170.1, 500, 170.2 / 170 - 1},
        {"a slow wander averages out", {{1, 0.664, 9, 0}, {1, 0.666, 9, 0}, {1, 0.668, 9, 0}, {1, 0.670, 9, 0}, {1, 0.672, 9, 0}},
         1, 0.668, 45, 0.670 / 0.666 - 1},
        {"middle parts apart", {{1, 1.00, 9, 0}, {1, 1.00, 9, 0}, {1, 1.02, 9, 0}, {1, 1.03, 9, 0}}, 1, 1.01, 36, 0.02},
        {"27 parts: a ninth dropped at each end", many, 1, 21.01 / 21, 27 * 9, 0.01},
        {"two parts: both count", {{100, 170, 400, 0}, {102, 171.7, 300, 0}}, 101, 170.85, 700, 171.7 / 170 - 1},
        {"a single part", {{100, 170, 400, 0.002}}, 100, 170, 400, 0},
        {"a part that kept nothing: a figure from the others, no drift",
         {{100, 170, 400, 0}, {NAN, NAN, 0, NAN}, {100, 171, 300, 0}}, 100, 170.5, 700, NAN},
        {"no part kept anything", {{NAN, NAN, 0, NAN}, {NAN, NAN, 0, NAN}}, NAN, NAN, 0, NAN},
        {"no parts", {}, NAN, NAN, 0, NAN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const figure f = trimmed_parts(c.parts);
        if (std::isnan(c.cycles)) {
            EXPECT_TRUE(std::isnan(f.cycles));
            EXPECT_TRUE(std::isnan(f.ticks));
        } else {
            EXPECT_NEAR(f.ticks, c.ticks, 1e-9);
            EXPECT_NEAR(f.cycles, c.cycles, 1e-9);
            if (std::isnan(c.drift))
                EXPECT_TRUE(std::isnan(f.drift));
            else
                EXPECT_NEAR(f.drift, c.drift, 1e-9);
        }
        EXPECT_EQ(f.kept, c.kept);
    }
}

TEST(LabSamples, Median)
{
    EXPECT_DOUBLE_EQ(median({3, 1, 2}), 2);
    EXPECT_DOUBLE_EQ(median({4, 1, 3, 2}), 2.5);
    EXPECT_DOUBLE_EQ(median({5}), 5);
    EXPECT_TRUE(std::isnan(median({})));
}

TEST(LabSamples, CountedFigureIsTheMedians)
{
    const std::vector<double> ticks{100, 900, 101, 99}, cycles{170, 171, 1500, 169};
    const figure f = counted_figure(ticks, cycles);
    EXPECT_DOUBLE_EQ(f.ticks, 100.5);
    EXPECT_DOUBLE_EQ(f.cycles, 170.5);
    EXPECT_EQ(f.kept, 4);
}

TEST(LabCpu, DecodeSignature)
{
    const struct {
        unsigned eax, family, model, stepping;
    } cases[] = {
        {0x00B00F21, 26, 2, 1},    // AMD Zen 5
        {0x00A20F12, 25, 0x21, 2}, // AMD Zen 3
        {0x00090672, 6, 0x97, 2},  // Intel Alder Lake
        {0x00000543, 5, 4, 3},     // no extended fields below family 6
    };
    for (const auto& c : cases) {
        cpu_info info{};
        decode_signature(c.eax, info);
        EXPECT_EQ(info.family, c.family) << std::hex << c.eax;
        EXPECT_EQ(info.model, c.model) << std::hex << c.eax;
        EXPECT_EQ(info.stepping, c.stepping) << std::hex << c.eax;
    }
}

// The sentinel is read before the first sample, among the samples and
// after the last: every WATCH_EVERY samples in a whole measurement, four
// times among the samples of a shorter one, so that a brief case too is
// watched in its middle.
TEST(LabSentinel, ReadBeforeAmongAndAfterTheSamples)
{
    lab_setup s{};
    s.sentinel_base = obtain_work_buffer();
    ASSERT_NE(s.sentinel_base, nullptr);
    const struct {
        const char* what;
        int count;
        std::size_t readings;
    } cases[] = {
        {"whole: at 0, 50 ... 400 and after", CASE_SAMPLES, 10},
        {"beyond the core: at 0, 50, 100, 150 and after", SHARED_SAMPLES, 5},
        {"brief: at 0, 25, 50, 75 and after", BRIEF_SAMPLES, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sentinel_readings watch;
        const figure f = sample_kernel(lab_movd_movd_lt, nullptr, s, c.count, SAMPLE_TICKS, &watch);
        EXPECT_GT(f.kept, 0);
        EXPECT_EQ(watch.stores.size(), c.readings);
        EXPECT_EQ(watch.loads.size(), c.readings);
        EXPECT_EQ(watch.round_trips.size(), c.readings);
    }
}

// The run's buffers are written before its first case: a load stream that
// read a buffer nothing had written would read one shared page through all
// of its pages where the kernel maps the zero page, and cost otherwise (on
// Zen 5, 2-5% more a 16-byte load) in both buffers alike. In a child, so
// that the pinning and the priority stay out of the other tests.
TEST(LabSetup, EveryBufferIsWrittenBeforeTheFirstCase)
{
    EXPECT_EXIT(
        {
            lab_setup s{};
            int cpu = -1;
            if (!prepare_lab(s, cpu, counter_choice::calibrated))
                std::_Exit(2);
            std::vector<const unsigned char*> buffers(std::begin(s.base), std::end(s.base));
            buffers.push_back(s.sentinel_base);
            for (const unsigned char* b : buffers)
                if (!pages_of_its_own(b, BUFFER_SIZE)) {
                    std::fprintf(stderr, "not written: the buffer at %p\n", static_cast<const void*>(b));
                    std::_Exit(1);
                }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Where the system refuses the hardware counter (as on the build machine),
// the run takes the calibrated path and says why.
TEST(LabCycles, SourceFollowsTheCounter)
{
    cycle_source c = open_cycle_source(counter_choice::automatic);
    if (c.read) {
        EXPECT_STREQ(source_name(c), "perf");
        const uint64_t before = c.read(c);
        lab_clock_chain(nullptr);
        EXPECT_GE(c.read(c) - before, uint64_t{CLOCK_CHAIN_PASSES} * OPS_PER_PASS);
    } else {
        EXPECT_STREQ(source_name(c), "calibrated");
        EXPECT_NE(c.note.find("perf_event_open"), std::string::npos) << c.note;
    }
    close_cycle_source(c);

    const cycle_source chosen = open_cycle_source(counter_choice::calibrated);
    EXPECT_STREQ(source_name(chosen), "calibrated");
    EXPECT_EQ(chosen.fd, -1);
}

// A software clock, which this machine counts, standing in for the core
// cycles (it counts nanoseconds): the perf code paths, read() and the user
// page's loop, run here although the cycle event itself is refused.
const counter_event TASK_CLOCK{PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK, 1};

// Why the system lets this process open no perf event at all, not even the
// software clock, or "" (perf_event_paranoid 3, Debian's default, refuses
// every event to a user without CAP_PERFMON).
std::string perf_refused()
{
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = TASK_CLOCK.type;
    attr.config = TASK_CLOCK.config;
    attr.disabled = 1;
    const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
    if (fd < 0)
        return std::string("perf_event_open refuses even a software event here: ") + std::strerror(errno);
    close(static_cast<int>(fd));
    return "";
}

TEST(LabCycles, SoftwareEventThroughEachReadPath)
{
    if (const std::string why = perf_refused(); !why.empty())
        GTEST_SKIP() << why;
    const struct {
        perf_read how;
        const char* note;  // part of the source's note
    } cases[] = {
        {perf_read::plain, "read()"},
        {perf_read::page, "RDPMC through the event's user page"},
        // A software event's page does not offer RDPMC: read() instead.
        {perf_read::best, "read() (RDPMC: its user page does not allow RDPMC)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        lab_setup s{};
        s.cycles = open_perf_source(TASK_CLOCK, c.how);
        ASSERT_NE(s.cycles.read, nullptr) << s.cycles.note;
        EXPECT_STREQ(source_name(s.cycles), "perf");
        EXPECT_NE(s.cycles.note.find(c.note), std::string::npos) << s.cycles.note;
        s.cycles.overhead = read_overhead(s.cycles);
        EXPECT_GT(s.cycles.overhead, 0);

        const figure f = sample_kernel(lab_movd_movd_lt, nullptr, s, 21);
        EXPECT_EQ(f.kept, 21);
        ASSERT_TRUE(std::isfinite(f.cycles) && f.cycles > 0) << f.cycles;
        ASSERT_TRUE(std::isfinite(f.ticks) && f.ticks > 0) << f.ticks;
        // Nanoseconds per tick of a 0.5-5 GHz time-stamp counter.
        EXPECT_GT(f.cycles / f.ticks, 0.2);
        EXPECT_LT(f.cycles / f.ticks, 2.0);
        close_cycle_source(s.cycles);
    }
}

// A counter whose values the test controls: each call of the stand-in
// kernel adds CALL_CYCLES to it, each read of it `read_cost`.
uint64_t fake_count;
uint64_t read_cost;
constexpr uint64_t CALL_CYCLES = 384;

uint32_t counted_kernel(void*)
{
    fake_count += CALL_CYCLES;
    return OPS_PER_PASS;
}

uint64_t fake_read(const cycle_source&)
{
    return fake_count += read_cost;
}

// The cycles of a sample are the count's difference less the read's own
// cost, over the calls' operations.
TEST(LabCycles, FakeCounterArithmetic)
{
    const struct {
        const char* what;
        uint64_t start, read_cost;
    } cases[] = {
        {"reads that cost nothing", 0, 0},
        {"reads that cost more than a kernel call", 1000, 5000},
        {"a counter that wraps", UINT64_MAX - 100000, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_count = c.start;
        read_cost = c.read_cost;
        lab_setup s{};
        s.cycles.read = fake_read;
        s.cycles.overhead = read_overhead(s.cycles);
        EXPECT_EQ(s.cycles.overhead, c.read_cost);

        const figure f = sample_kernel(counted_kernel, nullptr, s, 11);
        EXPECT_DOUBLE_EQ(f.cycles, double{CALL_CYCLES} / OPS_PER_PASS);
        EXPECT_EQ(f.kept, 11);
        EXPECT_GT(f.ticks, 0);
    }
}

// The user page as the kernel fills it in, and a hardware counter that the
// test sets: the documented read, its sign extension and its retry.
perf_event_mmap_page page;
uint64_t counter_value;
std::vector<unsigned> counters_read;
// Called on the first read: the kernel updates the page meanwhile.
void (*during_first_read)() = nullptr;

uint64_t fake_rdpmc(unsigned counter)
{
    counters_read.push_back(counter);
    if (counters_read.size() == 1 && during_first_read)
        during_first_read();
    return counter_value;
}

TEST(LabCycles, UserPageRead)
{
    const struct {
        const char* what;
        bool rdpmc;
        uint32_t index;
        uint16_t width;
        int64_t offset;
        uint64_t counter;
        bool read;
        uint64_t count;
    } cases[] = {
        {"a 48-bit counter", true, 3, 48, 1000, 5000, true, 6000},
        {"top bit set: a negative value", true, 1, 48, 100000, 0xFFFFFFFFFF00, true, 99744},
        {"bits above the width ignored", true, 2, 40, 0, 0xABCD000000001000, true, 0x1000},
        {"a negative offset", true, 1, 48, -23, 123, true, 100},
        {"a 64-bit counter", true, 1, 64, 5, 0xFFFFFFFFFFFFFFFF, true, 4},
        {"no RDPMC offered", false, 3, 48, 1000, 5000, false, 0},
        {"index 0: the event is not on the hardware", true, 0, 48, 1000, 5000, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page = perf_event_mmap_page{};
        page.lock = 6;
        page.cap_user_rdpmc = c.rdpmc;
        page.index = c.index;
        page.pmc_width = c.width;
        page.offset = c.offset;
        counter_value = c.counter;
        counters_read.clear();
        during_first_read = nullptr;
        uint64_t count = 0;
        EXPECT_EQ(read_user_page(&page, fake_rdpmc, count), c.read);
        if (c.read) {
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(counters_read, std::vector<unsigned>{c.index - 1});
        } else {
            EXPECT_TRUE(counters_read.empty());
        }
    }
}

// The kernel moved the event between the page's reads: the first read is
// thrown away and the page read again.
TEST(LabCycles, UserPageReadAgainWhenTheLockMoves)
{
    page = perf_event_mmap_page{};
    page.lock = 6;
    page.cap_user_rdpmc = 1;
    page.index = 2;
    page.pmc_width = 48;
    page.offset = 1000;
    counter_value = 5000;
    counters_read.clear();
    during_first_read = [] {
        page.lock += 2;
        page.index = 4;
        page.offset = 7000;
        counter_value = 30;
    };
    uint64_t count = 0;
    ASSERT_TRUE(read_user_page(&page, fake_rdpmc, count));
    EXPECT_EQ(count, 7030u);
    EXPECT_EQ(counters_read, (std::vector<unsigned>{1, 3}));
    during_first_read = nullptr;
}

// The closing line counts the unstable cases by rule, and its advice follows
// from those rules: a shared core asks for quiet or patience, a wandering
// figure for repetitions; a run that leaves any case unconfirmed or not
// measured names the command that goes on from it, or, having written no
// JSON file, how to have one.
TEST(LabRun, ClosingLine)
{
    const struct {
        run_summary s;
        const char* line;  // the line's start
        bool shared, wandered, cut_short;
        bool disagreed = false;
        const char* go_on = nullptr;  // the run's command that goes on from it
        bool moved = false;
    } cases[] = {
        {{32, {}, 0, 0, 2, 3}, "xmmlab: 32 cases ran in 2 rounds: 32 confirmed, 0 unstable\n", false, false, false},
        {{32, {rule::stores, rule::halves, rule::stores, rule::round_trip}, 0, 0, 7, 3},
         "xmmlab: 32 cases ran in 7 rounds: 28 confirmed, 4 unstable (stores 2, round trip 1, halves 1). ", true,
         true, false},
        {{1, {}, 1, 0, 1, 3}, "xmmlab: 1 case ran in 1 round: 1 confirmed, 0 unstable; 1 skipped (not supported here)\n",
         false, false, false},
        {{3, {rule::kept, rule::loads, rule::kept}, 0, 0, 3, 3},
         "xmmlab: 3 cases ran in 3 rounds: 0 confirmed, 3 unstable (loads 1, kept 2). ", true, false, false},
        {{2, {rule::parts}, 0, 0, 2, 3}, "xmmlab: 2 cases ran in 2 rounds: 1 confirmed, 1 unstable (parts 1). ", false,
         true, false},
        // Quiet measurements that disagree ask for more rounds, and one
        // that keeps disagreeing for repetitions.
        {{5, {rule::agreement, rule::stores}, 0, 0, 4, 3},
         "xmmlab: 5 cases ran in 4 rounds: 3 confirmed, 2 unstable (stores 1, agreement 1). ", true, true, false,
         true},
        {{5, {rule::agreement}, 0, 0, 4, 3}, "xmmlab: 5 cases ran in 4 rounds: 4 confirmed, 1 unstable (agreement 1). ",
         false, true, false, true},
        // Interrupted in the third round: the cases it reached and those it
        // did not.
        {{28, {rule::interrupted, rule::interrupted, rule::stores}, 2, 4, 3, 3, 2},
         "xmmlab: interrupted by Ctrl-C in round 3: 28 cases ran: 25 confirmed, 3 unstable (stores 1, interrupted 2); "
         "4 not measured; 2 skipped (not supported here). ", true, false, true},
        {{0, {}, 0, 32, 0, 3, 15},
         "xmmlab: interrupted by a request to terminate in round 0: 0 cases ran: 0 confirmed, 0 unstable; "
         "32 not measured. The run was cut short", false, false, true},
        // A run that went on from another: the cases it carried, and how
        // to go on from this one, written to a file.
        {{4, {rule::stores}, 0, 0, 3, 3, 0, 28, "a.json", "xmmlab --lab_resume=a.json --benchmark_out=a.json"},
         "xmmlab: 4 cases ran in 3 rounds: 3 confirmed, 1 unstable (stores 1); 28 cases carried as confirmed from "
         "a.json. ", true, false, false, false, "xmmlab --lab_resume=a.json --benchmark_out=a.json"},
        {{1, {}, 0, 0, 2, 3, 0, 1, "a.json", "xmmlab --lab_resume=a.json --benchmark_out=a.json"},
         "xmmlab: 1 case ran in 2 rounds: 1 confirmed, 0 unstable; 1 case carried as confirmed from a.json\n", false,
         false, false},
        {{0, {}, 0, 2, 0, 3, 2, 0, "", "xmmlab --lab_resume=a.json --benchmark_out=a.json"},
         "xmmlab: interrupted by Ctrl-C in round 0: 0 cases ran: 0 confirmed, 0 unstable; 2 not measured. The run "
         "was cut short. ", false, false, true, false, "xmmlab --lab_resume=a.json --benchmark_out=a.json"},
        // Beyond the core's caches: the figures the host's traffic moves
        // are counted apart, never as unstable.
        {{20, {rule::stores}, 0, 0, 2, 3, 0, 0, "", "", 13},
         "xmmlab: 20 cases ran in 2 rounds: 6 confirmed, 13 moving with the host's traffic (a median and its "
         "spread), 1 unstable (stores 1). ", true, false, false, false, nullptr, true},
        {{13, {}, 0, 0, 2, 3, 0, 0, "", "", 13},
         "xmmlab: 13 cases ran in 2 rounds: 0 confirmed, 13 moving with the host's traffic (a median and its "
         "spread), 0 unstable. The moving figures", false, false, false, false, nullptr, true},
    };
    for (const auto& c : cases) {
        const std::string line = closing_line(c.s);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind(c.line, 0), 0u);
        EXPECT_EQ(line.find("--lab_patience=SECONDS, now 3)") != std::string::npos, c.shared);
        EXPECT_EQ(line.find("taskset") != std::string::npos, c.shared);
        EXPECT_EQ(line.find("--benchmark_repetitions") != std::string::npos, c.wandered);
        EXPECT_EQ(line.find("The run was cut short") != std::string::npos, c.cut_short);
        EXPECT_EQ(line.find("more patience (--lab_patience=SECONDS) lets the rounds") != std::string::npos,
                  c.disagreed);
        const bool unconfirmed = !c.s.unstable.empty() || c.s.not_measured > 0;
        EXPECT_EQ(line.find("--lab_resume=FILE") != std::string::npos, unconfirmed && !c.go_on);
        if (c.go_on && unconfirmed) {
            EXPECT_TRUE(line.ends_with(std::string(". To measure again only what it left unconfirmed: ") + c.go_on +
                                       "\n"));
        }
        EXPECT_EQ(line.find("each is the median of its quiet moments") != std::string::npos, c.moved);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        EXPECT_EQ(line.back(), '\n');
    }
}

// The rows of statistics over repetitions: no parameter or flag where it
// has no spread, no label of a case, and the count of unstable repetitions
// where the mean and median are taken over them.
TEST(LabRun, StatisticsRows)
{
    using Run = benchmark::BenchmarkReporter::Run;
    const auto row = [](const char* aggregate, double unstable, double huge_share) {
        Run r;
        r.run_name.function_name = "mem/movdqa_ld_tp/offset:0/size:8192/pages:4k";
        r.repetitions = 5;
        r.report_label = "unstable: stores 4.4% above quiet (5 of 10 readings long)";
        if (*aggregate) {
            r.run_type = Run::RT_Aggregate;
            r.aggregate_name = aggregate;
        }
        r.counters = {{"cycles_per_op", 0.55}, {"offset", 0}, {"size", 8192}, {"unstable", unstable},
                      {"huge_share", huge_share}};
        return r;
    };
    const std::vector<Run> runs = tidied({row("", 1, 0), row("mean", 0.4, 0), row("median", 0, 0),
                                          row("stddev", 0.5, 0), row("cv", NAN, NAN)},
                                         {"offset", "size"});
    const auto keys = [](const Run& r) {
        std::set<std::string> k;
        for (const auto& [name, counter] : r.counters)
            k.insert(name);
        return k;
    };
    const std::set<std::string> all{"cycles_per_op", "offset", "size", "unstable", "huge_share"};
    EXPECT_EQ(keys(runs[0]), all);
    EXPECT_EQ(runs[0].report_label, "unstable: stores 4.4% above quiet (5 of 10 readings long)");
    EXPECT_EQ(keys(runs[1]), all);
    EXPECT_EQ(runs[1].report_label, "unstable in 2 of 5 repetitions");
    EXPECT_EQ(keys(runs[2]), (std::set<std::string>{"cycles_per_op", "offset", "size", "huge_share"}));
    EXPECT_EQ(runs[2].report_label, "unstable in 2 of 5 repetitions");
    EXPECT_EQ(keys(runs[3]), (std::set<std::string>{"cycles_per_op", "huge_share"}));
    EXPECT_EQ(runs[3].report_label, "");
    EXPECT_EQ(keys(runs[4]), (std::set<std::string>{"cycles_per_op"}));
    EXPECT_EQ(runs[4].report_label, "");

    // Beyond the core's caches: the mean's `moves` is the share of the
    // repetitions the host's traffic moved, said beside those unstable;
    // `moves` and `moments` have no spread.
    std::vector<Run> beyond = {row("mean", 0.2, 0), row("median", 0, 0), row("stddev", 0.4, 0)};
    for (Run& r : beyond) {
        r.run_name.function_name = "mem/movdqa_ld_tp/offset:0/size:67108864/pages:4k";
        r.counters["moves"] = r.aggregate_name == "mean" ? 0.6 : 0.5;
        r.counters["moments"] = 8;
    }
    beyond = tidied(beyond, {"offset", "size"});
    EXPECT_EQ(beyond[0].report_label, "unstable in 1 of 5 repetitions, moving in 3 of 5 repetitions");
    EXPECT_EQ(beyond[0].counters.at("moves").value, 0.6);
    EXPECT_EQ(beyond[1].counters.count("moves"), 0u);
    EXPECT_EQ(beyond[1].report_label, "unstable in 1 of 5 repetitions, moving in 3 of 5 repetitions");
    EXPECT_EQ(keys(beyond[2]), (std::set<std::string>{"cycles_per_op", "huge_share"}));
}

// Each case counts once in the closing line, over all its repetitions: as
// unstable when any repetition was, by the rule of the latest unstable one.
TEST(LabRun, TallyOfRepetitions)
{
    // rule::none with `moving`: a figure beyond the core's caches that the
    // host's traffic moved.
    const auto judged = [](rule decided, bool moving = false) {
        case_result r{5.3, 9.0, 801, 801, 1, decided != rule::none, {decided, 0.01}, {}};
        r.moves = moving;
        return r;
    };
    const struct {
        const char* name;
        std::vector<rule> repetitions;
        std::vector<bool> moving = {};
    } cases[] = {
        {"a/unstable_first", {rule::stores, rule::none, rule::none}},
        {"b/unstable_last", {rule::none, rule::none, rule::halves}},
        {"c/confirmed", {rule::none, rule::none, rule::none}},
        {"d/unstable_twice", {rule::kept, rule::none, rule::loads}},
        {"e/moving_once", {rule::none, rule::none}, {false, true}},
        {"f/moving_then_unstable", {rule::none, rule::stores}, {true, false}},
    };
    run_tally tally;
    for (const auto& c : cases)
        for (std::size_t i = 0; i < c.repetitions.size(); ++i)
            tally.measured(c.name, judged(c.repetitions[i], i < c.moving.size() && c.moving[i]));
    EXPECT_EQ(tally.ran.size(), 6u);
    EXPECT_EQ(tally.unstable_rules(), (std::vector<rule>{rule::stores, rule::halves, rule::loads, rule::stores}));
    EXPECT_EQ(tally.moved(), 1);  // e; f was unstable once
}

namespace {

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(std::FILE* f)
{
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

}  // namespace

// A run's file is written beside its target and moved into place whole; one
// never committed, or one that cannot be moved there, leaves the target as
// it was and nothing beside it.
TEST(LabOutput, WrittenWholeOrNotAtAll)
{
    const std::string dir = ::testing::TempDir() + "lab_output_file/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "a folder");
    std::ofstream(dir + "a folder/inside") << "kept\n";
    const std::string target = dir + "out.json";
    const auto earlier = [&] { std::ofstream(target) << "earlier\n"; };
    const auto nothing_beside = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
    };

    earlier();
    {
        output_file never(target);
        ASSERT_NE(never.stream(), nullptr);
        std::fputs("half a run", never.stream());
    }
    EXPECT_EQ(file_text(target), "earlier\n");
    nothing_beside();

    output_file whole(target);
    std::fputs("a whole run\n", whole.stream());
    EXPECT_EQ(file_text(target), "earlier\n");  // until it is moved there
    EXPECT_TRUE(whole.commit());
    EXPECT_EQ(file_text(target), "a whole run\n");
    nothing_beside();

    // A folder is no file to replace: refused when opened, or, where one
    // took the file's place since, when moved there.
    output_file refused(dir + "a folder");
    EXPECT_EQ(refused.stream(), nullptr);
    EXPECT_FALSE(refused.commit());
    output_file moved_late(dir + "later a folder");
    ASSERT_NE(moved_late.stream(), nullptr);
    std::fputs("a run", moved_late.stream());
    std::filesystem::create_directories(dir + "later a folder/sub");
    errno = 0;
    EXPECT_FALSE(moved_late.commit());
    EXPECT_NE(errno, 0);
    EXPECT_EQ(file_text(dir + "a folder/inside"), "kept\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir + "later a folder/sub"));
    nothing_beside();
}

// A file whose writes failed is never moved into place: the run's file is
// cut at the limit the system sets on a file's size, whether the failure
// shows while writing (more than the stream holds) or only when the file is
// closed (a little, held until then).
TEST(LabOutput, FailedWritesLeaveTheTarget)
{
    const std::string dir = ::testing::TempDir() + "lab_output_failed/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string target = dir + "out.json";
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    for (const std::size_t size : {std::size_t{100}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        std::ofstream(target) << "earlier\n";
        output_file cut(target);
        ASSERT_NE(cut.stream(), nullptr);
        rlimit small = was;
        small.rlim_cur = 16;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string text(size, 'x');
        std::fwrite(text.data(), 1, text.size(), cut.stream());
        errno = 0;
        const bool committed = cut.commit();
        const int error = errno;
        setrlimit(RLIMIT_FSIZE, &was);
        EXPECT_FALSE(committed);
        EXPECT_NE(error, 0);
        EXPECT_EQ(file_text(target), "earlier\n");
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename(), "out.json");
    }
    std::signal(SIGXFSZ, old_handler);
}

// Where each output goes: a regular file or a new one written beside its
// final target (a link's, however many links lead there, a relative one
// read from its own folder), a device or what an open descriptor names
// written through, anything else refused; and what tells two names of one
// file.
TEST(LabOutput, PlaceOfEachKindOfPath)
{
    namespace fs = std::filesystem;
    const std::string dir = ::testing::TempDir() + "lab_output_place/";
    fs::remove_all(dir);
    fs::create_directories(dir + "sub");
    fs::create_directories(dir + "links");
    std::ofstream(dir + "sub/real.json") << "{}\n";
    fs::create_symlink("../sub/real.json", dir + "links/link1");  // relative, from its own folder
    fs::create_symlink("links/link1", dir + "link2");
    fs::create_symlink(dir + "sub/new.json", dir + "dangling");
    fs::create_symlink("loop_b", dir + "loop_a");
    fs::create_symlink("loop_a", dir + "loop_b");
    fs::create_hard_link(dir + "sub/real.json", dir + "hard.json");
    std::ofstream(dir + "file") << "\n";
    const std::string real = dir + "sub/real.json";
    const struct {
        std::string named;
        output_place::how_written how;
        std::string where;
        std::string same_as;  // another name of the same file, or ""
    } cases[] = {
        {real, output_place::beside, real, dir + "hard.json"},
        {dir + "link2", output_place::beside, real, real},
        {dir + "dangling", output_place::beside, dir + "sub/new.json", dir + "sub/../sub/new.json"},
        {dir + "new.json", output_place::beside, dir + "new.json", dir + "sub/../new.json"},
        {"/dev/null", output_place::through, "/dev/null", ""},
        {"/dev/stdout", output_place::through, "/proc/self/fd/1", "/proc/self/fd/1"},
        {dir + "sub", output_place::refused, "", ""},
        {dir + "loop_a", output_place::refused, "", ""},
        {dir + "file/x.json", output_place::refused, "", ""},
        {dir + "nowhere/x.json", output_place::refused, "", ""},
        {"", output_place::refused, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const output_place place = place_output(c.named.c_str());
        EXPECT_EQ(place.how, c.how);
        if (c.how == output_place::refused)
            continue;
        EXPECT_EQ(fs::path(place.where).lexically_normal(), fs::path(c.where).lexically_normal());
        if (!c.same_as.empty()) {
            EXPECT_EQ(place.same, place_output(c.same_as.c_str()).same);
        }
        EXPECT_NE(place.same, place_output((dir + "sub/other.json").c_str()).same);
    }
    EXPECT_NE(place_output(real.c_str()).same, place_output((dir + "file").c_str()).same);
}

// Written through to a device: nothing reaches it before the commit, and a
// write that fails says how much reached it; the device stays a device.
TEST(LabOutput, WrittenThroughADevice)
{
    output_file discarded("/dev/null");
    ASSERT_NE(discarded.stream(), nullptr);
    EXPECT_TRUE(discarded.through());
    std::fputs("a whole run\n", discarded.stream());
    EXPECT_TRUE(discarded.commit());

    output_file full("/dev/full");
    ASSERT_NE(full.stream(), nullptr);
    std::fputs("a whole run\n", full.stream());
    errno = 0;
    EXPECT_FALSE(full.commit());
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(full.reached(), 0u);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// On a terminal the line is rewritten in place: a shorter line covers the
// longer one before it with blanks, a line is cut to the terminal's width,
// lines come no oftener than TERMINAL_EVERY and the last is taken away.
// Elsewhere whole lines, no oftener than LOG_EVERY.
TEST(LabProgress, LineInPlaceOrWholeLines)
{
    const rounds_status busy{3, 20, 32, 14.3, "machine busy: stores 6.6% slow"};
    const rounds_status later{4, 21, 32, 1.0, ""};
    const std::string long_text = "xmmlab: round 3: 20 of 32 confirmed; machine busy: stores 6.6% slow; "
                                  "patience 14.3 s left";
    const std::string short_text = "xmmlab: round 4: 21 of 32 confirmed; patience 1.0 s left";
    EXPECT_EQ(progress_text(busy), long_text);
    EXPECT_EQ(progress_text(later), short_text);

    std::FILE* terminal = std::tmpfile();
    progress_line in_place(terminal, true, 0);
    in_place.show(busy, 0);
    in_place.show(later, TERMINAL_EVERY / 2);  // too soon: not shown
    in_place.show(later, TERMINAL_EVERY);
    in_place.clear();
    const std::string blanks(long_text.size() - short_text.size(), ' ');
    EXPECT_EQ(text_of(terminal), "\r" + long_text + "\r" + short_text + blanks + "\r" +
                                     std::string(long_text.size(), ' ') + "\r");
    std::fclose(terminal);

    std::FILE* narrow = std::tmpfile();
    progress_line cut(narrow, true, 40);
    cut.show(busy, 0);
    EXPECT_EQ(text_of(narrow), "\r" + long_text.substr(0, 39));
    std::fclose(narrow);

    std::FILE* log = std::tmpfile();
    progress_line lines(log, false, 0);
    lines.show(busy, 0);
    lines.show(later, LOG_EVERY / 2);
    lines.show(later, LOG_EVERY);
    lines.clear();
    EXPECT_EQ(text_of(log), long_text + "\n" + short_text + "\n");
    std::fclose(log);
}

// A case's label holds both why it is unstable and what its read-back
// remarks, or either alone.
TEST(LabRun, CaseLabelJoinsTheUnstableLabelAndTheRemark)
{
    const std::string unstable = "unstable: halves 0.52% apart";
    const struct {
        std::string unstable, remark, label;
    } cases[] = {
        {unstable, "no huge pages given", unstable + ", no huge pages given"},
        {"", "no huge pages given", "no huge pages given"},
        {unstable, "", unstable},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(case_label(c.unstable, c.remark), c.label);
}

// xmmlab builds the console's reporter from Google Benchmark's boolean
// flags, which it must read as the library does.
TEST(LabFlags, BooleanValuesReadAsGoogleBenchmarkReadsThem)
{
    for (const char* yes : {"", "true", "yes", "on", "1", "t", "y", "x", "maybe", "True"})
        EXPECT_TRUE(truthy(yes)) << '"' << yes << '"';
    for (const char* no : {"false", "FALSE", "no", "No", "off", "0", "f", "F", "n", "N", "-"})
        EXPECT_FALSE(truthy(no)) << '"' << no << '"';
}

// The context without the warning of a library built without NDEBUG, every
// other line as it was.
TEST(LabRun, ContextWithoutTheDebugWarning)
{
    const std::string kept = "2026-12-14T09:38:23+00:00\n"
                             "Run on (2 X 2096.01 MHz CPU s)\n"
                             "***WARNING*** CPU scaling is enabled, the benchmark real time measurements may be noisy\n"
                             "tsc_hz: 2097573244\n";
    EXPECT_EQ(without_debug_warning(kept), kept);
    EXPECT_EQ(without_debug_warning(kept + "***WARNING*** Library was built as DEBUG. Timings may be affected.\n"),
              kept);
}

// An unconfirmed case's label says first what happened, in plain words and
// by how much, then which rule decided.
TEST(LabRun, UnstableLabel)
{
    verdict two_buffers{rule::agreement, 0.0078, 5, 7, false, 0.6659, 0.6711};
    two_buffers.by_buffer = true;
    const struct {
        verdict v;
        const char* label;
    } cases[] = {
        {{}, ""},
        {{rule::stores, 0.243, 3, 10},
         "unstable: the machine was busy while this case ran: the store sentinel read 24.3% slow in 3 of 10 readings "
         "[rule: stores]"},
        {{rule::loads, 0.015, 6, 10},
         "unstable: the machine was busy while this case ran: the load sentinel read 1.5% slow in 6 of 10 readings "
         "[rule: loads]"},
        {{rule::round_trip, NAN, 0, 0},
         "unstable: the machine was busy throughout: the round-trip sentinel kept no sample [rule: round trip]"},
        {{rule::stores, 0.066, 10, 10, true},
         "unstable: the machine was busy while this case ran: the store sentinel read 6.6% slow in 10 of 10 readings "
         "[rule: stores]"},
        // Under the whole fraction: the cycles read low.
        {{rule::stores, -0.012, 7, 10, true},
         "unstable: the core cycles read low while this case ran, as on a busy machine: the store sentinel read "
         "1.2% under the fewest cycles a store takes in 7 of 10 readings [rule: stores]"},
        {{rule::kept, 0}, "unstable: no sample was kept: the machine was busy throughout [rule: kept]"},
        {{rule::agreement, 0.0926, 5, 7, false, 0.6479, 0.7079},
         "unstable: its quiet measurements disagree: 0.6479 to 0.7079 cycles (9.3% apart; 5 of 7 measurements quiet) "
         "[rule: agreement]"},
        {two_buffers,
         "unstable: its two buffers read two values: 0.6659 and 0.6711 cycles (0.8% apart; 5 of 7 measurements "
         "quiet) [rule: agreement]"},
        {{rule::halves, 0.0052}, "unstable: its halves lie 0.52% apart [rule: halves]"},
        {{rule::parts, 0.032},
         "unstable: its cost wandered while it was measured: its parts lie 3.20% apart [rule: parts]"},
        {{rule::parts, NAN},
         "unstable: a part of its measurement kept no sample: the machine was busy [rule: parts]"},
        {{rule::interrupted, 1}, "unstable: interrupted after 1 measurement [rule: interrupted]"},
        {{rule::interrupted, 3}, "unstable: interrupted after 3 measurements [rule: interrupted]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unstable_label(c.v), c.label);
}

// What the line of progress says of a reading that is not quiet.
// A figure the host's traffic moves says so first, by how much, and over
// how many moments.
TEST(LabRun, MovesLabel)
{
    EXPECT_EQ(moves_label({1.935, 2.06, 2.5875, 8}),
              "moves: the host's traffic moves this figure by 33.7%: 1.935 to 2.587 cycles over the middle 75% of "
              "8 quiet moments");
    EXPECT_EQ(moves_label({1105.5, 1250, 1490.25, 12}),
              "moves: the host's traffic moves this figure by 34.8%: 1106 to 1490 cycles over the middle 75% of "
              "12 quiet moments");
}

TEST(LabRun, BusyWords)
{
    const struct {
        verdict v;
        const char* words;
    } cases[] = {
        {{rule::stores, 0.066, 1, 1}, "machine busy: stores 6.6% slow"},
        {{rule::round_trip, 0.089, 1, 1}, "machine busy: round trip 8.9% slow"},
        {{rule::stores, -0.012, 1, 1, true}, "core cycles reading low: stores 1.2% under the fewest"},
        {{rule::loads, NAN, 1, 1}, "machine busy: loads read nothing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(busy_words(c.v), c.words);
}

const char* const REPORT_ROW_NAMES[] = {
    "movdqa_ld_tp/offset:0",
    "movdqu_ld_tp/offset:0", "movdqu_ld_tp/offset:1", "movdqu_ld_tp/offset:2",
    "movdqu_ld_tp/offset:4", "movdqu_ld_tp/offset:8",
    "lddqu_ld_tp/offset:0", "lddqu_ld_tp/offset:1", "lddqu_ld_tp/offset:2",
    "lddqu_ld_tp/offset:4", "lddqu_ld_tp/offset:8",
    "movdqa_st_tp/offset:0",
    "movdqu_st_tp/offset:0", "movdqu_st_tp/offset:1", "movdqu_st_tp/offset:2",
    "movdqu_st_tp/offset:4", "movdqu_st_tp/offset:8",
    "movd_movd_lt",
    "movd_movdqa_ld_lt/forward/offset:0", "movd_movdqu_ld_lt/forward/offset:0",
    "movd_lddqu_ld_lt/forward/offset:0",
    "movd_movdqu_ld_lt/forward/offset:1", "movd_lddqu_ld_lt/forward/offset:1",
    "movd_movdqu_ld_lt/forward/offset:2", "movd_lddqu_ld_lt/forward/offset:2",
    "movd_movdqu_ld_lt/forward/offset:4", "movd_lddqu_ld_lt/forward/offset:4",
    "movd_movdqu_ld_lt/forward/offset:8", "movd_lddqu_ld_lt/forward/offset:8",
    "movd_movdqa_ld_lt/same/offset:0", "movd_movdqu_ld_lt/same/offset:0",
    "movd_lddqu_ld_lt/same/offset:0",
};

TEST(LabCases, TheReportRowsInReportOrder)
{
    const family* report = family_named("report");
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->by_default);
    const std::vector<lab_case> cases = report->cases(cpu_state_here());
    ASSERT_EQ(cases.size(), std::size(REPORT_ROW_NAMES));
    std::set<kernel> lab_kernels;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const lab_case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.name, REPORT_ROW_NAMES[i]);
        ASSERT_NE(c.fn, nullptr);
        EXPECT_EQ(c.skip, nullptr);
        // The argument lies at the offset the name shows, reported as a
        // number (a pointer chase's argument is its cursor, which points
        // there); the round trip takes none.
        std::vector<unsigned char> buffer(BUFFER_SIZE);
        void* const arg = c.prepare(buffer.data());
        const bool chase = c.name.find("/forward/") != std::string::npos || c.name.find("/same/") != std::string::npos;
        const bool has_offset = c.name.find("/offset:") != std::string::npos;
        ASSERT_EQ(c.params.size(), has_offset ? 1u : 0u);
        int offset = -1;
        if (has_offset) {
            EXPECT_STREQ(c.params[0].name, "offset");
            offset = static_cast<int>(c.params[0].value);
            EXPECT_EQ(c.name.substr(c.name.rfind(':') + 1), std::to_string(offset));
            EXPECT_EQ(chase ? walk_of(arg) : arg, buffer.data() + offset);
        } else {
            EXPECT_EQ(arg, nullptr);
        }
        // Chains lay their chain; streams and the round trip leave the
        // buffer as it is.
        const bool laid = std::any_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b != 0; });
        EXPECT_EQ(laid, chase);
        // Only the misaligned stream loads are measured in parts.
        const bool misaligned_load = c.name.find("_ld_tp/offset:") != std::string::npos && offset % 16 != 0;
        EXPECT_EQ(c.how, misaligned_load ? plan::in_parts : plan::whole);
        lab_kernels.insert(c.fn);
    }
    EXPECT_EQ(lab_kernels.size(), 9u);
    // Each lab kernel performs LAB_PASSES passes.
    const auto round_trip = std::find_if(cases.begin(), cases.end(), [](const lab_case& c) { return c.name == "movd_movd_lt"; });
    ASSERT_NE(round_trip, cases.end());
    EXPECT_EQ(round_trip->fn(nullptr), uint32_t{LAB_PASSES} * OPS_PER_PASS);
}

}  // namespace
