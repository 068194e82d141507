// xmmlab as a user runs it: short runs with a filter, read back from the
// harness's JSON. Usage: lab_program_test XMMLAB XMMLAB_WITH_FAMILIES
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lab/families.h"
#include "lab/harness/caches.h"
#include "lab/harness/cycle_counter.h"
#include "lab/harness/measure.h"
#include "lab/harness/output_file.h"
#include "lab/harness/run.h"
#include "lab/harness/vector_features.h"
#include "lab/harness/words.h"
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
    // What it takes, not what it refuses; and the families, each by name.
    EXPECT_NE(std::find(text.begin(), text.end(), "       [--benchmark_repetitions=<num_repetitions>]"), text.end());
    for (const char* refused : {"--benchmark_min_time", "--benchmark_min_warmup_time"})
        EXPECT_EQ(help.out.find(refused), std::string::npos) << refused;
    std::string families = "the families:";
    for (const family& f : FAMILIES)
        families += std::string(" ") + f.name;
    EXPECT_NE(std::find(text.begin(), text.end(), families), text.end()) << help.out;
}

// --version names the build, as the context's xmmlab_version does, and
// measures nothing, whatever else is given; --help lists it.
TEST(LabProgram, VersionNamesTheBuild)
{
    const result measured = run(xmmlab, "'--benchmark_filter=^movd_movd_lt$' --lab_patience=0 --benchmark_format=json");
    ASSERT_EQ(measured.status, EXIT_RAN) << measured.err;
    const std::string build = string_of(parse(measured.out).context, "xmmlab_version");
    EXPECT_TRUE(std::regex_match(build, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\+([0-9a-f]{12}(\\.dirty(\\.[0-9a-f]+)?)?|unknown)")))
        << build;
    for (const char* args : {"--version", "--benchmark_filter=nomatch --version", "--version --lab_bogus=1"}) {
        SCOPED_TRACE(args);
        const result r = run(xmmlab, args);
        EXPECT_EQ(r.status, EXIT_RAN);
        EXPECT_EQ(r.out, "xmmlab " + build + "\n");
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    EXPECT_NE(run(xmmlab, "--help").out.find("\n  --version "), std::string::npos);
}

// --lab_rejudge prints the case lines of a trace judged again, as the trace
// holds them; a rule left out changes what it can: the stores, for cases
// whose busy measurements were busy by the stores.
TEST(LabProgram, RejudgePrintsTheCaseLines)
{
    const std::string trace = TRACES_DIR "/zen5-vm-rounds.jsonl";
    std::vector<json> recorded;
    for (const std::string& line : lines(file_text(trace)))
        if (json m = json::parse(line); m.value("result", false))
            recorded.push_back(m);
    const result again = run(xmmlab, "--lab_rejudge=" + sh_quote(trace));
    ASSERT_EQ(again.status, EXIT_RAN) << again.err;
    EXPECT_TRUE(again.err.empty()) << again.err;
    const std::vector<std::string> printed = lines(again.out);
    ASSERT_EQ(printed.size(), recorded.size()) << again.out;
    int measurements = 0;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        const json line = json::parse(printed[i]);
        for (const char* key : {"case", "result", "verdict", "rule", "measurements", "kept", "taken"})
            EXPECT_EQ(line.at(key), recorded[i].at(key)) << key << ": " << printed[i];
        // To the nine digits the trace keeps.
        const double cycles = recorded[i].at("cycles").get<double>();
        EXPECT_NEAR(line.at("cycles").get<double>(), cycles, 2e-8 * cycles) << printed[i];
        measurements += line.at("measurements").get<int>();
    }
    const result without = run(xmmlab, "--lab_rejudge=" + sh_quote(trace) + " --lab_rejudge_without=stores");
    ASSERT_EQ(without.status, EXIT_RAN) << without.err;
    int fewer = 0;
    for (const std::string& line : lines(without.out))
        fewer += json::parse(line).at("measurements").get<int>();
    EXPECT_LT(fewer, measurements);
}

// Where the system refuses a case memory, the run ends there as an
// interrupted one does: what it measured reported and kept, the closing
// line printed, the refusal said once; its status says the machine failed.
TEST(LabProgram, MemoryRefusedEndsTheRun)
{
    const std::string out_file = ::testing::TempDir() + "lab_program_no_memory.json";
    const std::string trace_file = ::testing::TempDir() + "lab_program_no_memory.jsonl";
    std::ofstream(out_file) << "earlier\n";
    const result r = run("env", "LD_PRELOAD=" + sh_quote(REFUSE_MEMORY) + " " + sh_quote(xmmlab) +
                                    " '--benchmark_filter=^(movd_movd_lt|mem/movdqa_ld_tp/offset:0/size:100663296/"
                                    "pages:4k)$' --lab_patience=0 --benchmark_out=" + sh_quote(out_file) +
                                    " --lab_trace=" + sh_quote(trace_file));
    EXPECT_EQ(r.status, EXIT_MACHINE) << r.err;
    const std::string refusal = "xmmlab: the system refused memory for the mem family's ";
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(refusal), r.err.rfind(refusal)) << r.err;
    EXPECT_NE(r.err.find("xmmlab: 1 case ran in 1 round: 0 confirmed, 1 unstable (interrupted 1); 1 not measured"),
              std::string::npos) << r.err;
    const json_run out = parse(file_text(out_file));
    ASSERT_EQ(out.benchmarks.size(), 2u);
    EXPECT_GT(number(out.benchmarks[0], "cycles_per_op"), 0);
    EXPECT_EQ(string_of(out.benchmarks[1], "error_message"), "not measured: the run was interrupted before its turn");
    std::vector<std::string> cases;
    for (const std::string& line : lines(file_text(trace_file)))
        if (const json m = json::parse(line); m.value("result", false))
            cases.push_back(m.at("case"));
    EXPECT_EQ(cases, std::vector<std::string>{"movd_movd_lt"});
    std::remove(out_file.c_str());
    std::remove(trace_file.c_str());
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
    const result killed = finish(twice);
    EXPECT_EQ(killed.killed_by, SIGINT);
    EXPECT_TRUE(killed.err.ends_with("\nxmmlab: interrupted again: ended at once, nothing written; " + again.trace +
                                     " and " + again.out + " stand as they were\n"))
        << killed.err;
    again.expect_as_they_were();
    again.expect_nothing_beside();
}

// Each output is kept on its own: where the trace cannot be moved into
// place (a folder took its place during the run), the JSON is written all
// the same, and the run says which file it could not write and that it is
// left as it was.
TEST(LabProgram, EachOutputKeptOnItsOwn)
{
    const earlier_files files("lab_program_each");
    std::filesystem::remove_all(files.trace);
    started_run running = start(xmmlab, "--benchmark_filter=^sweep/ --benchmark_format=json " + files.flags());
    ASSERT_GT(running.pid, 0);
    ASSERT_TRUE(wait_for_lines(temporary_beside(files.trace, running.pid), 3, 120));
    std::filesystem::create_directories(files.trace + "/inside");
    kill(running.pid, SIGINT);
    const result r = finish(running);
    EXPECT_EQ(r.status, EXIT_INTERRUPTED + SIGINT) << r.err;
    EXPECT_TRUE(file_text(files.out) == r.out) << "--benchmark_out does not hold what standard output showed";
    EXPECT_EQ(parse(r.out).benchmarks.size(), family_named("sweep")->cases(cpu_state_here()).size());
    EXPECT_TRUE(std::filesystem::is_directory(files.trace + "/inside"));
    EXPECT_NE(r.err.find("\nxmmlab: --lab_trace: writing " + files.trace + " failed (Is a directory); it is left as "
                         "it was\n"),
              std::string::npos)
        << r.err;
    files.expect_nothing_beside();
    std::filesystem::remove_all(files.trace);
}

namespace {

// A pipe's reader, on a thread of its own: it opens the pipe, waiting for a
// writer, and reads it to the end.
class pipe_reader {
public:
    explicit pipe_reader(std::string path) : at(std::move(path)), reading([this] { text = file_text(at); }) {}
    // What it read. Where no writer came, one that writes nothing lets it go.
    std::string finish()
    {
        if (const int fd = open(at.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
            close(fd);
        reading.join();
        return text;
    }

private:
    std::string at, text;
    std::thread reading;
};

bool is_link_to(const std::string& link, const std::string& target)
{
    return std::filesystem::is_symlink(link) && std::filesystem::read_symlink(link) == target;
}

// A folder of its own for a test's files, empty.
std::string fresh_folder(const std::string& name)
{
    const std::string dir = ::testing::TempDir() + name + "/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

const std::string ONE_CASE = "--benchmark_filter=^movdqa_st_tp/offset:0$ --lab_patience=0";

}  // namespace

// Each output is written to what the user named: through links (a chain of
// them, relative ones read from their own folders, one to a file not there
// yet) to their final target, the links staying links; through a pipe to
// its reader, the pipe staying a pipe; to a device, which stays one.
TEST(LabProgram, OutputsWrittenToWhatTheUserNamed)
{
    namespace fs = std::filesystem;
    const std::string dir = fresh_folder("lab_program_named");
    fs::create_directories(dir + "runs");
    fs::create_directories(dir + "links");
    std::ofstream(dir + "runs/real.json") << "{\"an earlier run\": 1}\n";
    fs::create_symlink("../runs/real.json", dir + "links/one");
    fs::create_symlink("links/one", dir + "out.json");
    fs::create_symlink(dir + "runs/new.trace", dir + "run.trace");

    const result linked = run(xmmlab, ONE_CASE + " --benchmark_format=json --benchmark_out=" + sh_quote(dir + "out.json") +
                                          " --lab_trace=" + sh_quote(dir + "run.trace"));
    ASSERT_EQ(linked.status, EXIT_RAN) << linked.err;
    EXPECT_TRUE(is_link_to(dir + "out.json", "links/one"));
    EXPECT_TRUE(is_link_to(dir + "links/one", "../runs/real.json"));
    EXPECT_TRUE(is_link_to(dir + "run.trace", dir + "runs/new.trace"));
    EXPECT_EQ(file_text(dir + "runs/real.json"), linked.out);
    EXPECT_EQ(parse(linked.out).benchmarks.size(), 1u);
    const std::vector<std::string> traced = lines(file_text(dir + "runs/new.trace"));
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(json::parse(traced.front()).at("trace"), "xmmlab");
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();

    // A pipe for one output, /dev/null for the other, and the other way
    // round.
    const std::string pipe = dir + "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const bool out_to_pipe : {true, false}) {
        SCOPED_TRACE(out_to_pipe ? "--benchmark_out to the pipe" : "--lab_trace to the pipe");
        pipe_reader reader(pipe);
        const std::string quoted = sh_quote(pipe);
        const result r = run(xmmlab, ONE_CASE + " --benchmark_format=json " +
                                         (out_to_pipe ? "--benchmark_out=" + quoted + " --lab_trace=/dev/null"
                                                      : "--benchmark_out=/dev/null --lab_trace=" + quoted));
        const std::string read = reader.finish();
        ASSERT_EQ(r.status, EXIT_RAN) << r.err;
        if (out_to_pipe) {
            EXPECT_EQ(read, r.out);
        } else {
            const std::vector<std::string> trace = lines(read);
            ASSERT_GT(trace.size(), 1u) << read;
            for (const std::string& line : trace)
                EXPECT_TRUE(json::parse(line, nullptr, false).is_object()) << line;
        }
        EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
        EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
    }

    // A device that takes nothing: the run says that nothing reached it.
    const result full = run(xmmlab, ONE_CASE + " --benchmark_out=/dev/full");
    EXPECT_EQ(full.status, EXIT_MACHINE);
    EXPECT_NE(full.err.find("\nxmmlab: --benchmark_out: writing /dev/full failed (No space left on device); nothing "
                            "reached it\n"),
              std::string::npos)
        << full.err;
    EXPECT_EQ(fs::status("/dev/full").type(), fs::file_type::character);

    // /dev/stdout, where the shell sent standard output into a file: the
    // JSON follows the console's rows in that file.
    started_run into_file = start(xmmlab, ONE_CASE + " --benchmark_out=/dev/stdout");
    const result both = finish(into_file);
    ASSERT_EQ(both.status, EXIT_RAN) << both.err;
    const std::size_t json_at = both.out.find("\n{\n");
    ASSERT_NE(json_at, std::string::npos) << both.out;
    EXPECT_NE(both.out.substr(0, json_at).find("\nmovdqa_st_tp/offset:0 "), std::string::npos) << both.out;
    EXPECT_EQ(parse(both.out.substr(json_at + 1)).benchmarks.size(), 1u) << both.out;
}

// One file for both outputs, however it is named, is refused before
// anything runs, in one line that names both flags: the file is left byte
// for byte as it was, and a new one is not made.
TEST(LabProgram, OneFileForBothOutputsRefused)
{
    namespace fs = std::filesystem;
    const std::string dir = fresh_folder("lab_program_one_file");
    const std::string kept = "{\"an earlier run\": 1}\n";
    std::ofstream(dir + "keep.json") << kept;
    fs::create_directories(dir + "sub");
    fs::create_symlink("keep.json", dir + "link.json");
    fs::create_hard_link(dir + "keep.json", dir + "hard.json");
    fs::create_symlink("new.json", dir + "dangling");
    const struct {
        const char *out, *trace;
    } cases[] = {
        {"keep.json", "keep.json"},       {"keep.json", "sub/../keep.json"}, {"link.json", "keep.json"},
        {"hard.json", "link.json"},       {"dangling", "new.json"},          {"new.json", "sub/../new.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " " + c.trace);
        const result r = run(xmmlab, ONE_CASE + " --benchmark_out=" + sh_quote(dir + c.out) +
                                         " --lab_trace=" + sh_quote(dir + c.trace));
        EXPECT_EQ(r.status, EXIT_USAGE);
        EXPECT_EQ(r.err, "xmmlab: --benchmark_out=" + dir + c.out + " and --lab_trace=" + dir + c.trace +
                             " are one file: give each output its own\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(file_text(dir + "keep.json"), kept);
        EXPECT_FALSE(fs::exists(dir + "new.json"));
        EXPECT_TRUE(fs::is_symlink(dir + "link.json"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);
    }
}

namespace {

// The fenced blocks of a Markdown text, in order.
std::vector<std::string> fenced_blocks(const std::string& text)
{
    std::vector<std::string> blocks;
    std::string* open = nullptr;
    for (const std::string& line : lines(text)) {
        if (line.starts_with("```")) {
            open = open ? nullptr : &blocks.emplace_back();
            continue;
        }
        if (open)
            *open += line + "\n";
    }
    return blocks;
}

const std::string* block_starting(const std::vector<std::string>& blocks, const std::string& start)
{
    for (const std::string& b : blocks)
        if (b.starts_with(start) || b.find("\n" + start) != std::string::npos)
            return &b;
    return nullptr;
}

// A text with each number put as "#": the shape of a label.
std::string shape(const std::string& text)
{
    static const std::regex number("[0-9]+(\\.[0-9]+)?");
    return std::regex_replace(text, number, "#");
}

// The keys of the context as the console shows it ("cpu_family: 26"), but
// the caches' sizes, which each machine knows of its own, and xmmlab's own
// lines.
std::set<std::string> context_keys(const std::string& text)
{
    static const std::regex key("^([a-z_0-9]+): ");
    std::set<std::string> keys;
    for (const std::string& line : lines(text))
        if (std::smatch m; std::regex_search(line, m, key) && !m[1].str().starts_with("cache_l") && m[1] != "xmmlab")
            keys.insert(m[1]);
    return keys;
}

std::set<std::string> keys_of(const json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items())
        if (!key.starts_with("cache_l") && key != "label")
            keys.insert(key);
    return keys;
}

}  // namespace

// docs/output.md's samples are what the program prints now: the console's
// context and columns, each of its rows' Time the case's time per
// operation; the JSON's context, families and keys of a row; the CSV's
// columns; and every label the page quotes is in the words a label has.
TEST(LabProgram, DocsSamplesAreWhatTheProgramPrints)
{
    const std::string doc = file_text(DOCS_DIR "/output.md");
    const std::vector<std::string> blocks = fenced_blocks(doc);
    const std::string* console_sample = block_starting(blocks, "Benchmark ");
    const std::string* json_sample = block_starting(blocks, "{");
    const std::string* csv_sample = block_starting(blocks, "name,iterations,");
    ASSERT_TRUE(console_sample && json_sample && csv_sample);

    // Two cases of the JSON sample's, each output once.
    const std::string cases = "'--benchmark_filter=^(movdqu_st_tp/offset:1|movd_movdqu_ld_lt/forward/offset:1)$' "
                              "--lab_patience=0";
    const std::string json_file = ::testing::TempDir() + "lab_program_docs.json";
    const result console = run(xmmlab, cases + " --benchmark_out=" + sh_quote(json_file));
    ASSERT_EQ(console.status, EXIT_RAN) << console.err;
    const result csv = run(xmmlab, cases + " --benchmark_format=csv");
    ASSERT_EQ(csv.status, EXIT_RAN) << csv.err;

    EXPECT_EQ(context_keys(*console_sample), context_keys(console.err));
    const auto heads = [](const std::string& text) {
        const std::size_t at = text.find("Benchmark ");
        std::istringstream line(text.substr(at, text.find('\n', at) - at));
        return std::vector<std::string>(std::istream_iterator<std::string>(line), {});
    };
    EXPECT_EQ(heads(*console_sample), heads(console.out));
    std::vector<std::string> labels;
    int rows = 0;
    for (const std::string& row : lines(*console_sample)) {
        const std::size_t ns = row.find(" ns_per_op=");
        if (ns == std::string::npos)
            continue;
        ++rows;
        SCOPED_TRACE(row);
        std::istringstream fields(row);
        std::string name, unit;
        double time = 0;
        fields >> name >> time >> unit;
        EXPECT_EQ(unit, "ns");
        const double ns_per_op = std::stod(row.substr(ns + 11));
        EXPECT_NEAR(time, ns_per_op, ns_per_op * 5e-3 + 5e-4);
        if (const std::size_t label = row.find(" unstable=1 "); label != std::string::npos)
            labels.push_back(row.substr(label + 12));
    }
    EXPECT_GT(rows, 0);

    const json sample = json::parse(*json_sample, nullptr, false);
    ASSERT_TRUE(sample.is_object());
    const json_run out = parse(file_text(json_file));
    EXPECT_EQ(keys_of(sample.at("context")), keys_of(out.context));
    EXPECT_EQ(sample.at("context").value("families", ""), string_of(out.context, "families"));
    ASSERT_EQ(sample.at("benchmarks").size(), out.benchmarks.size());
    for (std::size_t i = 0; i < out.benchmarks.size(); ++i) {
        EXPECT_EQ(keys_of(sample.at("benchmarks")[i]), keys_of(out.benchmarks[i])) << i;
        labels.push_back(sample.at("benchmarks")[i].value("label", ""));
    }

    EXPECT_EQ(lines(*csv_sample).front(), lines(csv.out).front());

    // The labels the page quotes, in its words or in its samples.
    std::string prose = std::regex_replace(doc, std::regex("\n *"), " ");
    static const std::regex quoted("unstable: [^`\"]*?\\[rule: [a-z -]+\\]");
    for (std::sregex_iterator m(prose.begin(), prose.end(), quoted), end; m != end; ++m)
        labels.push_back(m->str());
    verdict two_buffers{rule::agreement, 0.0078, 5, 7, false, 0.6659, 0.6711};
    two_buffers.by_buffer = true;
    std::set<std::string> shapes;
    for (const verdict& v : std::initializer_list<verdict>{
             {rule::stores, 0.243, 3, 10}, {rule::loads, 0.015, 6, 10}, {rule::round_trip, 0.02, 2, 10},
             {rule::stores, NAN}, {rule::loads, NAN}, {rule::round_trip, NAN}, {rule::stores, -0.012, 7, 10, true},
             {rule::kept, 0}, {rule::halves, 0.0052}, {rule::parts, 0.032}, {rule::parts, NAN},
             {rule::agreement, 0.0926, 5, 7, false, 0.6479, 0.7079}, two_buffers, {rule::interrupted, 1},
             {rule::interrupted, 3}})
        shapes.insert(shape(unstable_label(v)));
    for (const std::string& label : labels)
        if (!label.empty()) {
            EXPECT_EQ(shapes.count(shape(label)), 1u) << label;
        }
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

namespace {

using repetition = std::pair<std::string, int>;

// A run's repetitions (not its statistics rows), by case and index.
std::map<repetition, json> repetitions_of(const json_run& r)
{
    std::map<repetition, json> by;
    for (const json& b : r.benchmarks)
        if (string_of(b, "run_type") == "iteration")
            by[{string_of(b, "run_name"), static_cast<int>(number(b, "repetition_index"))}] = b;
    return by;
}

bool confirmed(const json& b)
{
    return !b.value("error_occurred", false) && number(b, "unstable") == 0;
}

// The cases a trace's results name, once a repetition measured.
std::multiset<std::string> traced_results(const std::string& path)
{
    std::multiset<std::string> names;
    for (const std::string& line : lines(file_text(path)))
        if (const json m = json::parse(line); m.contains("result"))
            names.insert(m.at("case").get<std::string>());
    return names;
}

// `carried` as the run it came from reported it: every key but the
// harness's timing of the reporting and measured_in, which says where it
// came from.
void expect_carried_as_it_was(const json& carried, const json& was)
{
    for (const auto& [key, value] : was.items()) {
        if (key != "cpu_time" && key != "measured_in") {
            EXPECT_EQ(carried.value(key, json()), value) << key;
        }
    }
    EXPECT_EQ(carried.size(), was.size() + !was.contains("measured_in"));
}

}  // namespace

// A family run interrupted by Ctrl-C in its second round, then continued by
// the command its closing line names: one result whose every case is
// carried, as it was, from the first run, where that run confirmed it, or
// measured in the second, which measures nothing else; continued once
// more, the carried cases keep the run they came from.
TEST(LabProgram, InterruptedFamilyRunGoesOnWhereItStopped)
{
    const std::string out = ::testing::TempDir() + "lab_program_resumed.json";
    const std::string traces[] = {::testing::TempDir() + "lab_program_resumed.1.trace",
                                  ::testing::TempDir() + "lab_program_resumed.2.trace"};
    std::remove(out.c_str());
    const int cases = 10;
    started_run first = start(xmmlab, "'--benchmark_filter=^sweep/movdqu_ld_tp/offset:[0-9]$' --lab_patience=60 "
                                      "--benchmark_out=" + out + " --lab_trace=" + traces[0]);
    ASSERT_GT(first.pid, 0);
    // The header, every case once, and the second round begun.
    ASSERT_TRUE(wait_for_lines(temporary_beside(traces[0], first.pid), 1 + cases + 2, 120));
    kill(first.pid, SIGINT);
    const result r1 = finish(first);
    ASSERT_EQ(r1.status, EXIT_INTERRUPTED + SIGINT) << r1.err;
    const json_run run1 = parse(file_text(out));
    ASSERT_EQ(run1.benchmarks.size(), static_cast<std::size_t>(cases)) << file_text(out);
    const std::string said = ". To measure again only what it left unconfirmed: ";
    const std::size_t at = r1.err.find(said);
    ASSERT_NE(at, std::string::npos) << r1.err;
    const std::string command = r1.err.substr(at + said.size(), r1.err.find('\n', at) - at - said.size());
    EXPECT_EQ(command, xmmlab + " --lab_resume=" + out + " --benchmark_out=" + out + " --lab_patience=60");

    const result r2 = run("sh", "-c " + sh_quote(command + " --lab_patience=0 --lab_trace=" + traces[1]));
    ASSERT_EQ(r2.status, EXIT_RAN) << r2.err;
    const json_run run2 = parse(file_text(out));
    EXPECT_EQ(string_of(run2.context, "earlier_runs"), string_of(run1.context, "date"));
    const std::map<repetition, json> was = repetitions_of(run1), now = repetitions_of(run2);
    ASSERT_EQ(now.size(), was.size());
    std::multiset<std::string> unconfirmed;
    for (const auto& [key, b] : was) {
        SCOPED_TRACE(key.first);
        const json& after = now.at(key);
        if (confirmed(b)) {
            EXPECT_EQ(number(after, "measured_in"), 1);
            expect_carried_as_it_was(after, b);
        } else {
            unconfirmed.insert(key.first);
            EXPECT_EQ(number(after, "measured_in"), 2);
            EXPECT_FALSE(after.value("error_occurred", false)) << after;
            EXPECT_GT(number(after, "cycles_per_op"), 0);
        }
    }
    EXPECT_FALSE(unconfirmed.empty());
    EXPECT_EQ(traced_results(traces[1]), unconfirmed);
    const std::size_t carried = was.size() - unconfirmed.size();
    EXPECT_EQ(r2.err.find("carried as confirmed from ") != std::string::npos, carried > 0) << r2.err;

    // Once more: what the second run confirmed is carried too, each case
    // naming the run that measured it; where nothing is left to measure,
    // the file is left as it was.
    const std::string text2 = file_text(out);
    const result r3 = run("sh", "-c " + sh_quote(command + " --lab_patience=0"));
    ASSERT_EQ(r3.status, EXIT_RAN) << r3.err;
    const json_run run3 = parse(file_text(out));
    if (std::all_of(now.begin(), now.end(), [](const auto& kv) { return confirmed(kv.second); })) {
        EXPECT_NE(r3.err.find("holds every case confirmed (or skipped here): nothing to measure again, nothing "
                              "written"), std::string::npos) << r3.err;
        EXPECT_EQ(file_text(out), text2);
    } else {
        EXPECT_EQ(string_of(run3.context, "earlier_runs"),
                  string_of(run1.context, "date") + " " + string_of(run2.context, "date"));
        for (const auto& [key, b] : repetitions_of(run3))
            EXPECT_EQ(number(b, "measured_in"), confirmed(now.at(key)) ? number(now.at(key), "measured_in") : 3)
                << key.first;
    }
}

namespace {

// A run of this build on this machine, as its file holds it, to edit into
// the earlier runs of the tests below: three sweep cases, two repetitions
// each, and a forward case with its reference.
const json& genuine_run(const std::string& filter)
{
    static std::map<std::string, json> made;
    if (!made.contains(filter)) {
        const result r = run(xmmlab, "'--benchmark_filter=" + filter + "' --benchmark_repetitions=2 "
                                     "--lab_patience=0 --benchmark_format=json");
        EXPECT_EQ(r.status, EXIT_RAN) << r.err;
        made[filter] = json::parse(r.out);
    }
    return made[filter];
}

const std::string SWEEP = "^sweep/movdqu_ld_tp/offset:[0-2]$";
const std::string FORWARD = "^forward/(same/movdqu/store:0/load:\\+0|movdqu/store:17/load:-3)$";

// The entry of a case's repetition in a run's file.
json& entry(json& run, const std::string& name, int index)
{
    for (json& b : run["benchmarks"])
        if (b.value("run_name", "") == name && b.value("run_type", "") == "iteration" &&
            b.value("repetition_index", -1) == index)
            return b;
    throw std::runtime_error("no entry " + name);
}

void set_confirmed(json& b, double cycles)
{
    b["cycles_per_op"] = cycles;
    b["unstable"] = 0;
    b.erase("label");
}

void set_unstable(json& b)
{
    b["unstable"] = 1;
    b["label"] = "unstable: interrupted after 1 measurement [rule: interrupted]";
}

void set_not_measured(json& b)
{
    json error = {{"name", b["name"]}, {"run_name", b["run_name"]}, {"run_type", "iteration"},
                  {"repetitions", b["repetitions"]}, {"repetition_index", b["repetition_index"]},
                  {"error_occurred", true},
                  {"error_message", "not measured: the run was interrupted before its turn"}};
    b = error;
}

}  // namespace

// Going on from a run written to the same file: each repetition it
// confirmed carried with its own figures (set apart here so that no
// measurement could give them), the rest measured, and nothing else; a
// carried case's reading against its reference taken against the
// reference as this result has it.
TEST(LabProgram, GoingOnCarriesTheConfirmedAndMeasuresTheRest)
{
    const std::string file = ::testing::TempDir() + "lab_program_go_on.json";
    const std::string trace = ::testing::TempDir() + "lab_program_go_on.trace";
    json earlier = genuine_run(SWEEP);
    ASSERT_TRUE(earlier.is_object());
    const std::string a = "sweep/movdqu_ld_tp/offset:0", b = "sweep/movdqu_ld_tp/offset:1",
                      c = "sweep/movdqu_ld_tp/offset:2";
    set_confirmed(entry(earlier, a, 0), 0.777);
    set_unstable(entry(earlier, a, 1));
    set_confirmed(entry(earlier, b, 0), 0.888);
    set_confirmed(entry(earlier, b, 1), 0.889);
    set_not_measured(entry(earlier, c, 0));
    set_unstable(entry(earlier, c, 1));
    std::ofstream(file) << earlier.dump(2);

    const result r = run(xmmlab, "--lab_resume=" + file + " --benchmark_out=" + file + " --lab_trace=" + trace +
                                     " --lab_patience=0 --benchmark_format=json");
    ASSERT_EQ(r.status, EXIT_RAN) << r.err;
    // The file holds what standard output showed (each reporter reads the
    // clock for its own date).
    EXPECT_EQ(parse(file_text(file)).benchmarks, parse(r.out).benchmarks);
    EXPECT_EQ(traced_results(trace), (std::multiset<std::string>{a, c, c}));
    const json_run merged = parse(r.out);
    EXPECT_EQ(string_of(merged.context, "earlier_runs"), earlier["context"]["date"]);
    EXPECT_EQ(string_of(merged.context, "repetitions"), "2");
    const std::map<repetition, json> now = repetitions_of(merged);
    const json_run was = parse(earlier.dump());
    const std::map<repetition, json> before = repetitions_of(was);
    ASSERT_EQ(now.size(), 6u);
    for (const repetition& kept : {repetition{a, 0}, repetition{b, 0}, repetition{b, 1}}) {
        SCOPED_TRACE(kept.first);
        EXPECT_EQ(number(now.at(kept), "measured_in"), 1);
        expect_carried_as_it_was(now.at(kept), before.at(kept));
    }
    for (const repetition& measured : {repetition{a, 1}, repetition{c, 0}, repetition{c, 1}}) {
        SCOPED_TRACE(measured.first);
        EXPECT_EQ(number(now.at(measured), "measured_in"), 2);
        EXPECT_GT(number(now.at(measured), "cycles_per_op"), 0);
    }
    // The statistics rows over the carried repetitions and the measured
    // ones; none says where a repetition came from.
    for (const json& row : merged.benchmarks)
        if (string_of(row, "run_type") == "aggregate") {
            EXPECT_EQ(row.count("measured_in"), 0u) << row;
            if (string_of(row, "name") == b + "_mean") {
                EXPECT_DOUBLE_EQ(number(row, "cycles_per_op"), (0.888 + 0.889) / 2);
            }
        }
    EXPECT_NE(r.err.find("xmmlab: 2 cases ran in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; 1 case carried as confirmed from " + file), std::string::npos) << r.err;

    // The forward case carried, its reference measured again: forwarded
    // says how it stands against the reference's figure now (a step of
    // 100 cycles is not forwarded whatever the earlier run said).
    json forward = genuine_run(FORWARD);
    const std::string step = "forward/movdqu/store:17/load:-3", reference = "forward/same/movdqu/store:0/load:+0";
    for (int i : {0, 1}) {
        set_confirmed(entry(forward, step, i), 100);
        entry(forward, step, i)["forwarded"] = 1;
        set_unstable(entry(forward, reference, i));
    }
    std::ofstream(file) << forward.dump(2);
    const result f = run(xmmlab, "--lab_resume=" + file + " --lab_patience=0 --benchmark_format=json");
    ASSERT_EQ(f.status, EXIT_RAN) << f.err;
    for (const auto& [key, b] : repetitions_of(parse(f.out)))
        if (key.first == step) {
            EXPECT_EQ(number(b, "cycles_per_op"), 100);
            EXPECT_EQ(number(b, "forwarded"), 0);
        } else {
            EXPECT_EQ(number(b, "measured_in"), 2);
        }
}

// A run that cannot go on from the file it is given says why in one line,
// before anything is measured or written, with status 2; one given a run
// with nothing left to measure says so, measures nothing, writes nothing
// and ends with 0.
TEST(LabProgram, RunsThatCannotGoOnAreRefusedInOneLine)
{
    const std::string file = ::testing::TempDir() + "lab_program_cannot_go_on.json";
    const earlier_files files("lab_program_cannot_go_on_out");
    // A quiet host confirms every case of the genuine run; one repetition
    // left unstable gives each refusal something it would have measured.
    json genuine = genuine_run(SWEEP);
    ASSERT_TRUE(genuine.is_object());
    set_unstable(entry(genuine, "sweep/movdqu_ld_tp/offset:1", 0));
    const auto edited = [&genuine](auto change) {
        json j = genuine;
        change(j);
        return j.dump(2);
    };
    const std::string whole = genuine.dump(2);
    const std::string other_source = genuine["context"]["cycles_source"] == "perf" ? "calibrated" : "perf";
    const struct {
        std::string text, flags;
        int status;
        const char* said;
    } cases[] = {
        {edited([](json& j) { j["context"]["host_name"] = "another"; }), "", EXIT_USAGE,
         "was measured on another machine (another; this run: "},
        {edited([](json& j) { j["context"]["cpu_model"] = "1000"; }), "", EXIT_USAGE,
         "was measured on another CPU (cpu_model 1000; this run: cpu_model "},
        {edited([](json& j) { j["context"]["xmmlab_version"] = "0.0.1+0123456789ab"; }), "", EXIT_USAGE,
         "was measured by another build of xmmlab (0.0.1+0123456789ab; this run: "},
        {whole, "'--benchmark_filter=^sweep/movdqu_ld_tp/offset:[0-3]$'", EXIT_USAGE,
         "chose its cases with another filter (--benchmark_filter=^sweep/movdqu_ld_tp/offset:[0-2]$; this run: "
         "--benchmark_filter=^sweep/movdqu_ld_tp/offset:[0-3]$): give the same, or none"},
        {whole, "--benchmark_repetitions=3", EXIT_USAGE, "measured another count of repetitions"},
        {whole, "--mem_max_size=65536", EXIT_USAGE,
         "chose its cases with other flags of the families (none; this run: --mem_max_size=65536)"},
        {edited([&other_source](json& j) { j["context"]["cycles_source"] = other_source; }), "", EXIT_USAGE,
         "took its cycles from another source"},
        {edited([](json& j) {
             json kept = json::array();
             for (const json& b : j["benchmarks"])
                 if (b["run_name"] != "sweep/movdqu_ld_tp/offset:2")
                     kept.push_back(b);
             j["benchmarks"] = kept;
         }),
         "", EXIT_USAGE, "holds other cases than this run chooses (2; this run: 3)"},
        {whole.substr(0, whole.size() - 10), "", EXIT_USAGE, "not JSON, or cut short ("},
        {edited([](json& j) { j["context"].erase("xmmlab_version"); }), "", EXIT_USAGE,
         "made by an xmmlab that does not name its build"},
        {edited([](json& j) {
             for (json& b : j["benchmarks"])
                 if (b["run_type"] == "iteration")
                     set_confirmed(b, 0.5);
         }),
         "", EXIT_RAN, "holds every case confirmed (or skipped here): nothing to measure again, nothing written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::ofstream(file, std::ios::trunc) << c.text;
        const result r = run(xmmlab, "--lab_resume=" + file + " " + c.flags + " " + files.flags());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind("xmmlab: --lab_resume: " + file + " " + c.said, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(file_text(file), c.text);
        files.expect_as_they_were();
    }
    files.expect_nothing_beside();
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
