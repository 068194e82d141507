// xmmlab as a user runs it: short runs with a filter, read back from the
// harness's JSON. Usage: lab_program_test XMMLAB XMMLAB_WITH_FAMILIES
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "lab/families.h"
#include "lab/harness/caches.h"
#include "lab/harness/cycle_counter.h"
#include "lab/harness/measure.h"
#include "lab/harness/output_file.h"
#include "lab/harness/run.h"
#include "lab/harness/vector_features.h"
#include "lab_run.h"

namespace {

std::string xmmlab, with_families;

// Where sysfs shows the caches, Google Benchmark lists them in the context,
// as on this fixture (not on every machine): the keys after the list and
// the benchmarks are read all the same.
TEST(LabProgram, ReadsAContextThatListsCaches)
{
    const json_run fixture = parse(R"({
  "context": {
    "num_cpus": 2,
    "caches": [
      {
        "type": "Data",
        "level": 1,
        "size": 49152,
        "num_sharing": 1
      },
      {
        "type": "Unified",
        "level": 2,
        "size": 2097152,
        "num_sharing": 1
      }
    ],
    "library_build_type": "release",
    "cycles_source": "calibrated",
    "tsc_hz": "2600000000"
  },
  "benchmarks": [
    {
      "name": "movd_movd_lt",
      "cycles_per_op": 4.0e+00,
      "unstable": 0.0000000000000000e+00
    }
  ]
})");
    EXPECT_EQ(string_of(fixture.context, "cycles_source"), "calibrated");
    EXPECT_EQ(number(fixture.context, "tsc_hz"), 2.6e9);
    ASSERT_EQ(fixture.benchmarks.size(), 1u);
    EXPECT_EQ(string_of(fixture.benchmarks[0], "name"), "movd_movd_lt");
    EXPECT_EQ(number(fixture.benchmarks[0], "cycles_per_op"), 4.0);
}

TEST(LabProgram, ShortJsonRun)
{
    const std::vector<std::string> names{"movdqa_st_tp/offset:0", "movd_movd_lt",
                                         "movd_movdqu_ld_lt/forward/offset:1"};
    const std::string trace = ::testing::TempDir() + "lab_program_test.trace";
    const result r = run(xmmlab, "'--benchmark_filter=^(movdqa_st_tp/offset:0|movd_movd_lt|"
                                 "movd_movdqu_ld_lt/forward/offset:1)$' "
                                 "--benchmark_repetitions=1 --benchmark_format=json --lab_patience=2 --lab_trace=" +
                                 trace);
    ASSERT_EQ(r.status, 0) << r.err;
    const json_run run = parse(r.out);

    // The trace: the processor first, then every measurement in order, the
    // last of each case judged as its row says.
    std::ifstream traced(trace);
    std::string line;
    ASSERT_TRUE(std::getline(traced, line));
    const json header = json::parse(line);
    EXPECT_EQ(header.at("trace"), "xmmlab");
    EXPECT_EQ(header.at("cpu").at("family"), number(run.context, "cpu_family"));
    std::vector<json> measured;
    while (std::getline(traced, line))
        measured.push_back(json::parse(line));

    ASSERT_EQ(run.benchmarks.size(), names.size()) << r.out;
    int unstable_rows = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const json& b = run.benchmarks[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(string_of(b, "name"), names[i]);
        for (const char* counter : {"ticks_per_op", "cycles_per_op", "ns_per_op"}) {
            const double v = number(b, counter);
            EXPECT_TRUE(std::isfinite(v) && v > 0) << counter << " = " << v;
        }
        const double unstable = number(b, "unstable");
        EXPECT_TRUE(unstable == 0 || unstable == 1) << unstable;
        // The offset the name shows, as a number; none for the round trip.
        const std::size_t shown = names[i].rfind("/offset:");
        if (shown == std::string::npos) {
            EXPECT_EQ(b.count("offset"), 0u);
        } else {
            EXPECT_EQ(number(b, "offset"), std::stod(names[i].substr(shown + 8)));
        }
        // An unstable row's label says why.
        EXPECT_EQ(string_of(b, "label").starts_with("unstable: "), unstable == 1) << string_of(b, "label");
        unstable_rows += unstable == 1;
        // Its measurements in rounds, alternating between the two buffers,
        // then its result as the row shows it.
        std::vector<json> of_case;
        json result;
        for (const json& m : measured)
            if (m.at("case") == names[i])
                (m.contains("result") ? result : of_case.emplace_back()) = m;
        ASSERT_FALSE(of_case.empty()) << "no measurement of the case in the trace";
        ASSERT_TRUE(result.is_object()) << "no result of the case in the trace";
        for (std::size_t k = 0; k < of_case.size(); ++k) {
            EXPECT_EQ(of_case[k].at("attempt").get<int>(), static_cast<int>(k) + 1);
            EXPECT_EQ(of_case[k].at("placement").get<int>(), static_cast<int>(k % 2));
        }
        EXPECT_EQ(result.at("verdict"), unstable == 1 ? "unstable" : "confirmed");
        EXPECT_EQ(result.at("measurements").get<std::size_t>(), of_case.size());
        EXPECT_NEAR(result.at("cycles").get<double>(), number(b, "cycles_per_op"), number(b, "cycles_per_op") * 1e-8);
        const json& last = of_case.back();
        EXPECT_FALSE(last.at("stores").empty());

        // The three figures of a row are one measurement in three units;
        // the benchmark's time is the time per operation.
        const double ticks = number(b, "ticks_per_op");
        EXPECT_NEAR(number(b, "ns_per_op"), ticks / number(run.context, "tsc_hz") * 1e9, ticks * 1e-6);
        EXPECT_NEAR(number(b, "real_time"), number(b, "ns_per_op"), number(b, "ns_per_op") * 1e-12);
        EXPECT_EQ(string_of(b, "time_unit"), "ns");
        EXPECT_EQ(number(b, "iterations"), 1);
        const double cycles_per_tick = number(b, "cycles_per_op") / ticks;
        EXPECT_TRUE(cycles_per_tick > 0.25 && cycles_per_tick < 8) << cycles_per_tick;
    }
    EXPECT_NE(r.err.find(" rounds: " + std::to_string(3 - unstable_rows) + " confirmed, " +
                         std::to_string(unstable_rows) + " unstable"),
              std::string::npos)
        << r.err;

    cycle_source probe = open_cycle_source(counter_choice::automatic);
    const json& c = run.context;
    EXPECT_EQ(string_of(c, "cycles_source"), source_name(probe));
    EXPECT_EQ(c.count("cycles_source_note"), 1u);
    if (!probe.read) {
        EXPECT_NE(r.err.find("no hardware cycle counter (perf_event_open"), std::string::npos) << r.err;
    }
    close_cycle_source(probe);
    EXPECT_GT(number(c, "tsc_hz"), 1e8);
    // The list of families, for the tools.
    EXPECT_EQ(string_of(c, "families"), "report sweep split wide forward chain window mem");
    EXPECT_EQ(string_of(c, "default_families"), "report");
    for (const char* key : {"cpu_brand", "cpu_vendor", "cpu_family", "cpu_model", "cpu_stepping",
                            "hypervisor", "pinned_cpu"})
        EXPECT_EQ(c.count(key), 1u) << key;
    EXPECT_GT(number(c, "cpu_family"), 0);
}

// Two small mem cases, a stream and a chase: their counters, and the
// caches in the context as the harness reads them here. The family's flag
// sets the largest working set; a wrong one stops the run before any case.
TEST(LabProgram, MemCasesAndTheirFlag)
{
    const result r = run(xmmlab, "--mem_max_size=65536 --benchmark_format=json --lab_patience=2 "
                                 "'--benchmark_filter=^mem/(movdqu_st_tp/offset:1|movd_movdqu_ld_lt/page/offset:56)"
                                 "/size:16384/pages:4k$'");
    ASSERT_EQ(r.status, 0) << r.err;
    const json_run out = parse(r.out);
    ASSERT_EQ(out.benchmarks.size(), 2u) << r.out;
    const json& stream = out.benchmarks[0];
    const json& chase = out.benchmarks[1];
    EXPECT_EQ(string_of(stream, "name"), "mem/movdqu_st_tp/offset:1/size:16384/pages:4k");
    EXPECT_EQ(string_of(chase, "name"), "mem/movd_movdqu_ld_lt/page/offset:56/size:16384/pages:4k");
    for (const json* b : {&stream, &chase}) {
        EXPECT_EQ(number(*b, "size"), 16384);
        EXPECT_EQ(number(*b, "pages"), 4096);
        EXPECT_EQ(number(*b, "huge_share"), 0);
        EXPECT_GT(number(*b, "cycles_per_op"), 0);
    }
    EXPECT_EQ(number(stream, "offset"), 1);
    EXPECT_NEAR(number(stream, "bytes_per_cycle") * number(stream, "cycles_per_op"), 16, 1e-6);
    EXPECT_NEAR(number(stream, "bytes_per_second") * number(stream, "ns_per_op") * 1e-9, 16, 1e-6);
    EXPECT_EQ(chase.count("bytes_per_cycle"), 0u);
    EXPECT_EQ(number(chase, "offset"), 56);

    const cache_sizes caches = caches_here();
    const json& c = out.context;
    EXPECT_EQ(string_of(c, "cache_source"), caches.source);
    const std::pair<const char*, uint64_t> levels[] = {
        {"cache_l1d", caches.l1d}, {"cache_l2", caches.l2}, {"cache_l3", caches.l3}};
    for (const auto& [key, bytes] : levels) {
        if (bytes) {
            EXPECT_EQ(number(c, key), double(bytes)) << key;
        } else {
            EXPECT_EQ(c.count(key), 0u) << key;
        }
    }

    const result help = run(xmmlab, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--mem_max_size=BYTES"), std::string::npos) << help.out;

    for (const char* flag : {"--mem_max_size=1k", "--mem_size=65536"}) {
        const result refused = run(xmmlab, std::string(flag) + " --benchmark_filter=^mem/");
        EXPECT_EQ(refused.status, EXIT_USAGE) << flag;
        EXPECT_TRUE(refused.out.empty()) << refused.out;
        EXPECT_NE(refused.err.find(std::string("xmmlab: ") + flag + ": "), std::string::npos) << refused.err;
    }
}

// A mem case beyond the core's caches (4 MiB: past L2 here and on the
// Golden Cove VM) carries the median of its quiet moments with their
// spread where it is not unstable; one within them carries none.
TEST(LabProgram, MemCaseBeyondTheCoreCarriesItsSpread)
{
    const result r = run(xmmlab, "--mem_max_size=4194304 --benchmark_format=json --lab_patience=0 "
                                 "'--benchmark_filter=^mem/movdqa_ld_tp/offset:0/size:(4096|4194304)/pages:4k$'");
    ASSERT_EQ(r.status, 0) << r.err;
    const json_run out = parse(r.out);
    ASSERT_EQ(out.benchmarks.size(), 2u) << r.out;
    const json &inside = out.benchmarks[0], &beyond = out.benchmarks[1];
    for (const char* key : {"moves", "spread", "moments", "cycles_per_op_low", "cycles_per_op_high",
                            "ns_per_op_low", "ns_per_op_high"}) {
        EXPECT_EQ(inside.count(key), 0u) << key;
        EXPECT_EQ(beyond.count(key), number(beyond, "unstable") == 0 ? 1u : 0u) << key;
    }
    if (number(beyond, "unstable") != 0)
        return;  // the core was busy: nothing more to see
    EXPECT_EQ(number(beyond, "moments"), 2 * MOMENTS);  // a quiet measurement in each buffer, two rounds
    EXPECT_LE(number(beyond, "cycles_per_op_low"), number(beyond, "cycles_per_op"));
    EXPECT_GE(number(beyond, "cycles_per_op_high"), number(beyond, "cycles_per_op"));
    EXPECT_LE(number(beyond, "ns_per_op_low"), number(beyond, "ns_per_op"));
    EXPECT_NEAR(number(beyond, "spread"),
                number(beyond, "cycles_per_op_high") / number(beyond, "cycles_per_op_low") - 1, 1e-9);
    const bool moves = number(beyond, "spread") > SHARED_AGREEMENT;
    EXPECT_EQ(number(beyond, "moves"), moves ? 1 : 0);
    EXPECT_EQ(string_of(beyond, "label").starts_with("moves: "), moves) << string_of(beyond, "label");
}

// CSV has one header for every case's counters: a forward case's reading
// after a default row without it leaves that row's cell empty (the library
// alone stopped the run at the forward case).
TEST(LabProgram, CsvHoldsTheCountersOfEveryCase)
{
    const result r = run(xmmlab, "--lab_patience=0 --benchmark_format=csv "
                                 "'--benchmark_filter=^movdqa_st_tp/offset:0$|^forward/movdqu/store:0/load:\\+0$'");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rows = lines(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    const auto cells = [](const std::string& line) {
        std::vector<std::string> out(1);
        bool quoted = false;
        for (const char c : line) {
            if (c == '"')
                quoted = !quoted;
            else if (c == ',' && !quoted)
                out.emplace_back();
            else
                out.back() += c;
        }
        return out;
    };
    const std::vector<std::string> head = cells(rows[0]);
    const auto column = std::find(head.begin(), head.end(), "forwarded");
    ASSERT_NE(column, head.end()) << rows[0];
    const std::size_t at = static_cast<std::size_t>(column - head.begin());
    EXPECT_EQ(cells(rows[1]).at(0), "movdqa_st_tp/offset:0");
    EXPECT_EQ(cells(rows[1]).at(at), "");
    EXPECT_EQ(cells(rows[2]).at(0), "forward/movdqu/store:0/load:+0");
    EXPECT_NE(cells(rows[2]).at(at), "");
}

TEST(LabProgram, DefaultRunIsTheReportRowsOnly)
{
    const result r = run(with_families, "--benchmark_list_tests");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want;
    for (const lab_case& c : family_named("report")->cases(cpu_state_here()))
        want.push_back(c.name);
    EXPECT_EQ(lines(r.out), want);
    // Listing measures nothing, and says nothing of the cycle counter.
    EXPECT_EQ(r.err, "");

    const result extra = run(with_families, "--benchmark_list_tests '--benchmark_filter=^sweep/|^wide/'");
    EXPECT_EQ(lines(extra.out), (std::vector<std::string>{"sweep/stand_in", "wide/stand_in"}));
}

// The rounds measure the cases the harness's filter selects, a leading
// '-' turning it around, once a repetition: nothing else, nothing skipped.
TEST(LabProgram, RoundsMeasureWhatTheFilterSelects)
{
    const std::string filter = "'--benchmark_filter=-^(mov|lddqu)'";
    EXPECT_EQ(lines(run(with_families, "--benchmark_list_tests " + filter).out),
              (std::vector<std::string>{"sweep/stand_in", "wide/stand_in"}));
    const std::string trace = ::testing::TempDir() + "lab_program_filter.trace";
    const result r = run(with_families, filter + " --benchmark_repetitions=2 --lab_patience=0 --lab_trace=" + trace);
    ASSERT_EQ(r.status, EXIT_RAN) << r.err;
    std::ifstream traced(trace);
    std::string line;
    ASSERT_TRUE(std::getline(traced, line));  // the header
    std::vector<std::string> results;
    std::set<std::string> measured;
    while (std::getline(traced, line)) {
        const json m = json::parse(line);
        const std::string name = m.at("case");
        if (m.contains("result"))
            results.push_back(name);
        else
            measured.insert(name);
    }
    EXPECT_EQ(measured, (std::set<std::string>{"sweep/stand_in"}));
    EXPECT_EQ(results, (std::vector<std::string>{"sweep/stand_in", "sweep/stand_in"}));
}

// xmmlab's own flags beside the harness's; a skipped case is no failure.
TEST(LabProgram, SkippedCaseSaysWhy)
{
    const result r = run(with_families, "--benchmark_filter=/stand_in --benchmark_format=json "
                                        "--lab_counter=calibrated --lab_patience=0");
    ASSERT_EQ(r.status, EXIT_RAN) << r.err;
    const json_run run = parse(r.out);
    EXPECT_EQ(string_of(run.context, "cycles_source"), "calibrated");
    EXPECT_EQ(string_of(run.context, "cycles_source_note"), "chosen with --lab_counter=calibrated");
    EXPECT_NE(r.err.find("xmmlab: 1 case ran in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; 1 skipped"), std::string::npos) << r.err;
    ASSERT_EQ(run.benchmarks.size(), 2u) << r.out;
    EXPECT_EQ(string_of(run.benchmarks[0], "name"), "sweep/stand_in");
    EXPECT_GT(number(run.benchmarks[0], "cycles_per_op"), 0);
    EXPECT_EQ(string_of(run.benchmarks[1], "name"), "wide/stand_in");
    EXPECT_EQ(run.benchmarks[1].value("error_occurred", false), true);
    EXPECT_EQ(string_of(run.benchmarks[1], "error_message"), "needs a wider register file");
}

// --help lists Google Benchmark's flags under xmmlab's name, then xmmlab's
// own and the families'.
TEST(LabProgram, HelpNamesXmmlab)
{
    const result help = run(xmmlab, "--help");
    EXPECT_EQ(help.status, 0);
    const std::vector<std::string> text = lines(help.out);
    ASSERT_GT(text.size(), 2u);
    EXPECT_EQ(text[0], "xmmlab [--benchmark_list_tests={true|false}]");
    EXPECT_EQ(text[1], "       [--benchmark_filter=<regex>]");
    for (const std::string& line : text)
        EXPECT_FALSE(line.starts_with("benchmark")) << line;
    EXPECT_NE(std::find(text.begin(), text.end(), "xmmlab's own flags:"), text.end()) << help.out;
}

// The console's context leaves out the warning a library built without
// NDEBUG prints (xmmlab's own code times the kernels); the JSON context
// still says how the library was built.
TEST(LabProgram, NoWarningOfTheLibrarysBuild)
{
    const std::string warning = "***WARNING*** Library was built as DEBUG";
    const result console = run(xmmlab, "--benchmark_filter=^movd_movd_lt$ --lab_patience=0");
    ASSERT_EQ(console.status, 0) << console.err;
    EXPECT_EQ(console.err.find(warning), std::string::npos) << console.err;
    EXPECT_NE(console.err.find("\ncycles_source: "), std::string::npos) << console.err;
    EXPECT_NE(console.out.find("movd_movd_lt"), std::string::npos) << console.out;

    const result json_out = run(xmmlab, "--benchmark_filter=^movd_movd_lt$ --lab_patience=0 --benchmark_format=json");
    ASSERT_EQ(json_out.status, 0) << json_out.err;
    const std::string build = string_of(parse(json_out.out).context, "library_build_type");
    EXPECT_TRUE(build == "debug" || build == "release") << build;
    EXPECT_EQ(json_out.err.find(warning), std::string::npos) << json_out.err;
}

// A script must be able to tell that nothing was measured: each mistake
// says what is wrong and ends the run with a non-zero status before any
// case runs.
TEST(LabProgram, BadInputStopsTheRun)
{
    for (const bad_input& c : BAD_INPUTS) {
        SCOPED_TRACE(c.args);
        expect_refused(run(xmmlab, std::string("--benchmark_format=json ") + c.args), c);
    }
}

// A value a flag does not take, xmmlab's own or one of Google Benchmark's
// that xmmlab checks before handing it over: one line that names the flag
// and what it takes, status 2, nothing on standard output.
TEST(LabProgram, BadValueRefusedInOneLine)
{
    for (const bad_value& c : bad_values(::testing::TempDir())) {
        SCOPED_TRACE(c.args);
        expect_refused_in_one_line(run(xmmlab, "--benchmark_filter=^movd_movd_lt$ " + sh_quote(c.args)), c);
    }
}

namespace {

// Files as a user's earlier run left them, and the run's temporary files
// beside them.
struct earlier_files {
    std::string out, trace;
    explicit earlier_files(const std::string& stem)
        : out(::testing::TempDir() + stem + ".json"), trace(::testing::TempDir() + stem + ".trace")
    {
        std::ofstream(out) << "{\"an earlier run\": 1}\n";
        std::ofstream(trace) << "{\"trace\": \"an earlier one\"}\n";
    }
    std::string flags() const { return "--benchmark_out=" + sh_quote(out) + " --lab_trace=" + sh_quote(trace); }
    void expect_as_they_were() const
    {
        EXPECT_EQ(file_text(out), "{\"an earlier run\": 1}\n");
        EXPECT_EQ(file_text(trace), "{\"trace\": \"an earlier one\"}\n");
    }
    // No temporary file left beside either.
    void expect_nothing_beside() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(::testing::TempDir())) {
            const std::string name = entry.path().string();
            EXPECT_FALSE(name.ends_with(".part") && (name.starts_with(out) || name.starts_with(trace))) << name;
        }
    }
};

}  // namespace

// A refused run touches no file: the mistake is found before anything is
// written, whatever the mistake.
TEST(LabProgram, RefusedRunLeavesTheFilesAsTheyWere)
{
    const earlier_files files("lab_program_refused");
    for (const char* mistake : {"--benchmark_filter=^swep/", "'--benchmark_filter=['", "--lab_patience=soon",
                                "--benchmark_min_time=1", "--benchmark_repetitions=0", "--no_such_flag",
                                "--benchmark_color=", "--lab_progress=maybe"}) {
        SCOPED_TRACE(mistake);
        const result r = run(xmmlab, files.flags() + " " + mistake);
        EXPECT_EQ(r.status, EXIT_USAGE) << r.err;
        files.expect_as_they_were();
    }
    files.expect_nothing_beside();
}

// Ctrl-C in the middle of the rounds: the run ends soon after, reports
// every case as far as it was measured (confirmed, unstable as interrupted,
// or not measured), writes whole JSON and a whole trace in place of the
// earlier ones and exits 130. A second Ctrl-C ends it at once, leaving the
// earlier files as they were.
TEST(LabProgram, InterruptedRunKeepsWhatItMeasured)
{
    const earlier_files files("lab_program_interrupted");
    const std::string args = "--benchmark_filter=^sweep/ --benchmark_format=json --lab_patience=60 " + files.flags();
    started_run running = start(xmmlab, args);
    ASSERT_GT(running.pid, 0);
    // The header and a few measurements in the temporary trace.
    ASSERT_TRUE(wait_for_lines(temporary_beside(files.trace, running.pid), 6, 120));
    kill(running.pid, SIGINT);
    const result r = finish(running);
    ASSERT_EQ(r.status, EXIT_INTERRUPTED + SIGINT) << r.err;

    const json_run run = parse(r.out);
    EXPECT_EQ(string_of(run.context, "interrupted"), "Ctrl-C");
    std::vector<std::string> want;
    for (const lab_case& c : family_named("sweep")->cases(cpu_state_here()))
        want.push_back(c.name);
    ASSERT_EQ(run.benchmarks.size(), want.size());
    int measured = 0, interrupted = 0, not_measured = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const json& b = run.benchmarks[i];
        EXPECT_EQ(string_of(b, "name"), want[i]);
        if (b.value("error_occurred", false)) {
            EXPECT_EQ(string_of(b, "error_message"), "not measured: the run was interrupted before its turn");
            ++not_measured;
            continue;
        }
        ++measured;
        EXPECT_GT(number(b, "cycles_per_op"), 0);
        interrupted += string_of(b, "label").starts_with("unstable: interrupted after ");
    }
    EXPECT_GT(measured, 0);
    EXPECT_GT(interrupted + not_measured, 0);
    // The file holds what standard output showed.
    EXPECT_EQ(file_text(files.out), r.out);
    // The trace: every line JSON, the header first, a result for every
    // case measured.
    const std::vector<std::string> traced = lines(file_text(files.trace));
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(json::parse(traced.front()).at("trace"), "xmmlab");
    int results = 0;
    for (const std::string& line : traced)
        results += json::parse(line).contains("result");
    EXPECT_EQ(results, measured);
    EXPECT_NE(r.err.find("xmmlab: interrupted by Ctrl-C in round "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::to_string(measured) + " cases ran: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::to_string(not_measured) + " not measured"), std::string::npos) << r.err;
    files.expect_nothing_beside();

    const earlier_files again("lab_program_interrupted_twice");
    started_run twice = start(xmmlab, args.substr(0, args.find(" --benchmark_out")) + " " + again.flags());
    ASSERT_GT(twice.pid, 0);
    ASSERT_TRUE(wait_for_lines(temporary_beside(again.trace, twice.pid), 3, 120));
    kill(twice.pid, SIGINT);
    ASSERT_TRUE(wait_until_delivered(twice, SIGINT, 10));
    kill(twice.pid, SIGINT);
    EXPECT_EQ(finish(twice).killed_by, SIGINT);
    again.expect_as_they_were();
    again.expect_nothing_beside();
}

// SIGTERM ends the run as Ctrl-C does, with 143.
TEST(LabProgram, TerminatedRunKeepsWhatItMeasured)
{
    const std::string trace = ::testing::TempDir() + "lab_program_terminated.trace";
    started_run running = start(xmmlab, "--benchmark_filter=^sweep/ --benchmark_format=json --lab_trace=" + trace);
    ASSERT_GT(running.pid, 0);
    ASSERT_TRUE(wait_for_lines(temporary_beside(trace, running.pid), 3, 120));
    kill(running.pid, SIGTERM);
    const result r = finish(running);
    EXPECT_EQ(r.status, EXIT_INTERRUPTED + SIGTERM) << r.err;
    EXPECT_EQ(string_of(parse(r.out).context, "interrupted"), "terminate");
    EXPECT_NE(r.err.find("xmmlab: interrupted by a request to terminate in round "), std::string::npos) << r.err;
}

// On a terminal the rounds show one line of progress, rewritten in place
// and taken away before the closing line; on a pipe or into a file, none
// unless asked for, and then whole lines.
TEST(LabProgram, ProgressOnATerminalOnly)
{
    const std::string one = "--benchmark_filter=^movd_movd_lt$ --lab_patience=0";
    started_run on_terminal = start(xmmlab, one, true);
    ASSERT_GT(on_terminal.pid, 0);
    const result shown = finish(on_terminal);
    ASSERT_EQ(shown.status, EXIT_RAN) << shown.err;
    EXPECT_NE(shown.err.find("\rxmmlab: round 1: 0 of 1 confirmed; measuring movd_movd_lt; patience 0.0 s left"),
              std::string::npos)
        << shown.err;
    // Taken away before the closing line: blanks over the longest line
    // shown, and the cursor back at the line's start.
    const std::size_t last = shown.err.rfind("\rxmmlab: round ");
    const std::size_t longest = shown.err.find("s left", last) + 6 - last - 1;
    const std::size_t cleared = shown.err.find("\r" + std::string(longest, ' ') + "\r", last);
    EXPECT_NE(cleared, std::string::npos) << shown.err;
    EXPECT_LT(cleared, shown.err.find("xmmlab: 1 case ran in ")) << shown.err;

    const result piped = run(xmmlab, one);
    ASSERT_EQ(piped.status, EXIT_RAN) << piped.err;
    EXPECT_EQ(piped.err.find("xmmlab: round"), std::string::npos) << piped.err;

    const result asked = run(xmmlab, one + " --lab_progress");
    ASSERT_EQ(asked.status, EXIT_RAN) << asked.err;
    EXPECT_NE(asked.err.find("\nxmmlab: round 1: 0 of 1 confirmed; measuring movd_movd_lt; patience 0.0 s left\n"),
              std::string::npos)
        << asked.err;
    EXPECT_EQ(asked.err.find('\r'), std::string::npos);

    started_run never = start(xmmlab, one + " --lab_progress=off", true);
    EXPECT_EQ(finish(never).err.find("xmmlab: round"), std::string::npos);
}

// --lab_counter=perf where the system refuses the counter (as on the build
// machine) is an error, with the reason, before any case runs.
TEST(LabProgram, PerfAskedForWhereRefused)
{
    const result r = run(xmmlab, "--lab_counter=perf --benchmark_filter=^movdqa_st_tp/ --benchmark_format=json");
    cycle_source probe = open_cycle_source(counter_choice::perf);
    if (probe.read) {
        EXPECT_EQ(r.status, EXIT_RAN) << r.err;
        EXPECT_EQ(string_of(parse(r.out).context, "cycles_source"), "perf");
    } else {
        EXPECT_EQ(r.status, EXIT_MACHINE);
        EXPECT_NE(r.err.find("--lab_counter=perf: no hardware cycle counter here (" + probe.note + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("cycles_per_op"), std::string::npos) << r.out;
    }
    close_cycle_source(probe);
}

// A few forward cases whose reference the filter leaves out: the harness
// measures it unreported, and each case read against it says whether it
// forwarded; each reports the store's offset and the load's distance.
TEST(LabProgram, ForwardCasesReadAgainstTheirReference)
{
    const result r = run(xmmlab, "--lab_patience=2 '--benchmark_filter=^forward/(movdqu/store:17/load:(\\+0|-3)|"
                                 "alias/movdqu/store:8/load:\\+4096)$' --benchmark_format=json");
    ASSERT_EQ(r.status, 0) << r.err;
    const json_run run = parse(r.out);
    const struct {
        const char* name;
        int store, load;
        bool read;  // against the reference
    } want[] = {
        {"forward/movdqu/store:17/load:-3", 17, -3, true},
        {"forward/movdqu/store:17/load:+0", 17, 0, true},
        {"forward/alias/movdqu/store:8/load:+4096", 8, 4096, false},
    };
    ASSERT_EQ(run.benchmarks.size(), std::size(want)) << r.out;
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const json& b = run.benchmarks[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(string_of(b, "name"), want[i].name);
        EXPECT_GT(number(b, "cycles_per_op"), 0);
        EXPECT_EQ(number(b, "store"), want[i].store);
        EXPECT_EQ(number(b, "load"), want[i].load);
        if (want[i].read) {
            const double forwarded = number(b, "forwarded");
            EXPECT_TRUE(forwarded == 0 || forwarded == 1) << forwarded;
        } else {
            EXPECT_EQ(b.count("forwarded"), 0u);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s XMMLAB XMMLAB_WITH_FAMILIES\n", argv[0]);
        return 2;
    }
    xmmlab = argv[1];
    with_families = argv[2];
    return RUN_ALL_TESTS();
}
