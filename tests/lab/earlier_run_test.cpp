// An earlier run read back for --lab_resume: what it carries, what it
// leaves to measure again, and the files and runs it refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "lab/harness/earlier_run.h"

namespace {

using json = nlohmann::json;

// A run that went on from another (earlier_runs), with two repetitions: of
// a/x the first confirmed, the second not; of a/y the first never reached,
// the second carried from the run before; a/z skipped here; the statistics
// rows of a/x as the harness writes them.
json two_runs()
{
    return json::parse(R"({
  "context": {
    "date": "2026-12-15T10:00:00+00:00",
    "host_name": "vm",
    "num_cpus": 2,
    "earlier_runs": "2026-12-14T09:00:00+00:00",
    "families": "report a",
    "default_families": "report",
    "xmmlab_version": "0.1.0+d92804d18181",
    "filter": "^a/",
    "repetitions": "2",
    "cpu_model": "2"
  },
  "benchmarks": [
    {"name": "a/x", "run_name": "a/x", "run_type": "iteration", "repetitions": 2, "repetition_index": 0,
     "threads": 1, "iterations": 1, "real_time": 0.25, "cpu_time": 3100.0, "time_unit": "ns",
     "cycles_per_op": 0.52, "huge_share": 0.0, "ns_per_op": 0.25, "offset": 3.0, "ticks_per_op": 0.31,
     "unstable": 0.0, "label": "no huge pages given"},
    {"name": "a/x", "run_name": "a/x", "run_type": "iteration", "repetitions": 2, "repetition_index": 1,
     "threads": 1, "iterations": 1, "real_time": 0.27, "cpu_time": 3000.0, "time_unit": "ns",
     "cycles_per_op": 0.55, "ns_per_op": 0.27, "offset": 3.0, "ticks_per_op": 0.33, "unstable": 1.0,
     "label": "unstable: interrupted after 1 measurement [rule: interrupted]"},
    {"name": "a/x_mean", "run_name": "a/x", "run_type": "aggregate", "repetitions": 2, "threads": 1,
     "aggregate_name": "mean", "cycles_per_op": 0.535, "unstable": 0.0},
    {"name": "a/y", "run_name": "a/y", "run_type": "iteration", "repetitions": 2, "repetition_index": 0,
     "threads": 1, "error_occurred": true, "error_message": "not measured: the run was interrupted before its turn",
     "iterations": 0, "real_time": 0.0, "cpu_time": 0.0, "time_unit": "ns"},
    {"name": "a/y", "run_name": "a/y", "run_type": "iteration", "repetitions": 2, "repetition_index": 1,
     "threads": 1, "iterations": 1, "real_time": 2.6, "cpu_time": 2000.0, "time_unit": "ns",
     "cycles_per_op": 9.1, "measured_in": 1.0, "ns_per_op": 2.6, "ticks_per_op": 5.4, "unstable": 0.0},
    {"name": "a/z", "run_name": "a/z", "run_type": "iteration", "repetitions": 2, "repetition_index": 0,
     "threads": 1, "error_occurred": true, "error_message": "needs a wider register file",
     "iterations": 0, "real_time": 0.0, "cpu_time": 0.0, "time_unit": "ns"}
  ]
})");
}

TEST(EarlierRun, CarriesTheConfirmedRepetitionsAsTheyWere)
{
    // earlier_run_from parses the JSON text itself. It returns the verdict in refused and what it
    // read in run.
    const read_back_run back = earlier_run_from(two_runs().dump(2));
    // An empty refused means the file was accepted.
    ASSERT_EQ(back.refused, "");
    const earlier_run& e = back.run;
    // Cases come in file order and include a/z, which only errored, and a/y, whose first
    // repetition errored. The aggregate row a/x_mean adds no case of its own.
    EXPECT_EQ(e.cases, (std::vector<std::string>{"a/x", "a/y", "a/z"}));
    EXPECT_EQ(e.repetitions, 2);
    // The earlier_runs date comes first and the file's own date last. measured_in counts into this
    // list from one.
    EXPECT_EQ(e.run_dates, (std::vector<std::string>{"2026-12-14T09:00:00+00:00", "2026-12-15T10:00:00+00:00"}));
    EXPECT_EQ(e.context.at("host_name"), "vm");
    // Only string-valued context entries are kept. num_cpus is the number 2 and is dropped, while
    // repetitions, the string "2", is read as the count 2 above.
    EXPECT_EQ(e.context.count("num_cpus"), 0u);  // a number: nothing a run is compared by

    // The keys of confirmed, in iteration order, are (name, repetition_index).
    std::vector<std::pair<std::string, int>> kept;
    for (const auto& [key, c] : e.confirmed)
        kept.push_back(key);
    // Left out are a/x repetition 1 (unstable is 1.0), a/y repetition 0 and a/z (error_occurred),
    // and the aggregate row.
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, int>>{{"a/x", 0}, {"a/y", 1}}));

    // Measured in the file's own run (the second of the two it holds):
    // every figure and parameter, none of the harness's times or indices.
    const carried& x = e.confirmed.at({"a/x", 0});
    // The a/x row has no measured_in, so it counts as the file's own run, the last of the two
    // dates.
    EXPECT_EQ(x.measured_in, 2);
    EXPECT_EQ(x.cycles_per_op, 0.52);
    EXPECT_EQ(x.ns_per_op, 0.25);
    // Every numeric field outside the harness's own (iterations, real_time, cpu_time, repetitions,
    // repetition_index, threads) is kept, in the row's order, including huge_share 0.0. The values
    // are compared exactly, so they must come through unchanged.
    EXPECT_EQ(x.counters, (std::vector<std::pair<std::string, double>>{
                              {"cycles_per_op", 0.52}, {"huge_share", 0}, {"ns_per_op", 0.25}, {"offset", 3},
                              {"ticks_per_op", 0.31}, {"unstable", 0}}));
    EXPECT_EQ(x.label, "no huge pages given");
    // Carried into it from the run before, and so named.
    EXPECT_EQ(e.confirmed.at({"a/y", 1}).measured_in, 1);
    // The row has no label, so the label reads as empty.
    EXPECT_EQ(e.confirmed.at({"a/y", 1}).label, "");
}

// Each file a run cannot go on from, refused with the start of its reason.
TEST(EarlierRun, FilesItCannotGoOnFrom)
{
    const std::string whole = two_runs().dump(2);
    // Each call parses a fresh copy and applies one change to it, so every case differs from the
    // whole file in just one place.
    const auto changed = [](auto change) {
        json j = two_runs();
        change(j);
        return j.dump(2);
    };
    // refused is the expected start of the message only. The parse error's own wording after the
    // parenthesis is left unchecked.
    const struct {
        const char* what;
        std::string text;
        const char* refused;
    } cases[] = {
        {"empty", "", "not JSON, or cut short ("},
        {"cut short", whole.substr(0, whole.size() / 2), "not JSON, or cut short (parse error"},
        {"not a run", "[1, 2]", "not xmmlab's JSON output (no list of benchmarks)"},
        {"no families", changed([](json& j) { j["context"].erase("families"); }),
         "not xmmlab's JSON output (no families in its context)"},
        {"no build", changed([](json& j) { j["context"].erase("xmmlab_version"); }),
         "made by an xmmlab that does not name its build"},
        {"no filter", changed([](json& j) { j["context"].erase("filter"); }),
         "not xmmlab's JSON output (no filter in its context)"},
        {"repetitions not a count", changed([](json& j) { j["context"]["repetitions"] = "2x"; }),
         "not xmmlab's JSON output (its repetitions, '2x', are not a count)"},
        {"a flag as text", changed([](json& j) { j["benchmarks"][0]["unstable"] = "0"; }),
         "not xmmlab's JSON output (a/x: unstable is not a number)"},
        {"a run it does not list", changed([](json& j) { j["benchmarks"][4]["measured_in"] = 3; }),
         "not xmmlab's JSON output (a/y: measured_in names no run of its context)"},
        {"statistics only", changed([](json& j) {
             // b is a reference into j, so assigning to it replaces the benchmark list.
             json& b = j["benchmarks"];
             // The new array copies b[2], the a/x_mean aggregate row, before b is overwritten,
             // which leaves no iteration rows.
             b = json::array({b[2]});
         }),
         "holds only the statistics of its repetitions (--benchmark_report_aggregates_only)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const read_back_run back = earlier_run_from(c.text);
        // rfind with position 0 is true only for a prefix. On failure the whole message is
        // printed.
        EXPECT_EQ(back.refused.rfind(c.refused, 0), 0u) << back.refused;
        // A refused file carries no repetitions, so nothing from it is reused.
        EXPECT_TRUE(back.run.confirmed.empty());
    }
}

// A run goes on from another only where they are alike: the first
// difference is named, with the flag that puts it right where one does.
TEST(EarlierRun, HowARunDiffers)
{
    // cache_l3 and family_flags are absent from this context. The alike identity below still
    // matches with empty values for them, so a missing entry compares as empty.
    earlier_run e;
    e.context = {{"host_name", "vm"}, {"cpu_model", "2"}, {"cache_l2", "1048576"}, {"xmmlab_version", "0.1.0+abc"},
                 {"filter", "^sweep/"}, {"repetitions", "1"}, {"cycles_source", "calibrated"}};
    // The identity is an ordered list of key/value pairs, and the first key that differs is the
    // one reported.
    const run_identity alike = {{"host_name", "vm"}, {"cpu_model", "2"}, {"cache_l2", "1048576"},
                                {"cache_l3", ""}, {"xmmlab_version", "0.1.0+abc"}, {"filter", "^sweep/"},
                                {"family_flags", ""}, {"repetitions", "1"}, {"cycles_source", "calibrated"}};
    // An empty string means the two runs are alike.
    EXPECT_EQ(how_it_differs(e, alike), "");
    // Only filter, family flags and repetitions end with "give the same, or none". cycles_source
    // names the --lab_counter value that would match. Machine, CPU, caches and build offer no
    // flag.
    const struct {
        std::pair<std::string, std::string> now;
        const char* words;
    } cases[] = {
        {{"host_name", "vm2"}, "was measured on another machine (vm; this run: vm2)"},
        {{"cpu_model", "17"}, "was measured on another CPU (cpu_model 2; this run: cpu_model 17)"},
        {{"cache_l3", "33554432"}, "was measured with other caches (none; this run: cache_l3 33554432)"},
        {{"xmmlab_version", "0.1.0+abc.dirty.12345678"},
         "was measured by another build of xmmlab (0.1.0+abc; this run: 0.1.0+abc.dirty.12345678)"},
        {{"filter", "^forward/"},
         "chose its cases with another filter (--benchmark_filter=^sweep/; this run: --benchmark_filter=^forward/): "
         "give the same, or none to go on with its own"},
        {{"family_flags", "--mem_max_size=65536"},
         "chose its cases with other flags of the families (none; this run: --mem_max_size=65536): give the same, "
         "or none to go on with its own"},
        {{"repetitions", "5"},
         "measured another count of repetitions (--benchmark_repetitions=1; this run: --benchmark_repetitions=5): "
         "give the same, or none to go on with its own"},
        {{"cycles_source", "perf"},
         "took its cycles from another source (calibrated; this run: perf): give --lab_counter=calibrated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now.first);
        // Starting from a copy of alike and changing one key makes that key the only difference.
        run_identity now = alike;
        for (auto& [key, value] : now)
            if (key == c.now.first)
                value = c.now.second;
        // An empty earlier value prints as "none", as in the cache_l3 case.
        EXPECT_EQ(how_it_differs(e, now), c.words);
    }
}

}  // namespace
