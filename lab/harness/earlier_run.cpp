/*
 * Reads the JSON an earlier xmmlab run wrote and keeps what a new run needs to go on from it: the
 * context's text values, the dates of the runs it holds, the cases in order and each stable
 * repetition's figures. earlier_run_from checks the document step by step and stops at the first
 * problem, giving a one-line reason in refused and an empty run. read_earlier_run only loads the
 * file and passes its text on. how_it_differs compares this run's identity with that context, key
 * by key, and words the first difference through the ASPECTS table.
 */
#include "earlier_run.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

using json = nlohmann::json;

namespace {

// Google Benchmark's own numbers in an entry: how the harness ran it, not
// what the case measured.
const std::set<std::string> HARNESS_NUMBERS = {
    "family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads", "iterations",
    "real_time", "cpu_time"};

// The entry keys a run reads as numbers, and the context keys a run that
// can be gone on from names.
const char* const NUMBERS[] = {"cycles_per_op", "ns_per_op", "ticks_per_op", "unstable", "repetition_index",
                               MEASURED_IN};
const char* const NEEDED_CONTEXT[] = {"date", "filter", "repetitions"};

std::string not_xmmlabs(const std::string& why)
{
    return "not xmmlab's JSON output (" + why + ")";
}

// The parser's words without its own prefix ("[json.exception.parse_error.101] ").
std::string parser_words(const std::string& what)
{
    const std::size_t end = what.find("] ");
    return what.starts_with("[json.exception.") && end != std::string::npos ? what.substr(end + 2) : what;
}

std::vector<std::string> words_of(const std::string& text)
{
    // Splits on whitespace; an empty or blank text yields no words.
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

}  // namespace

read_back_run earlier_run_from(const std::string& text)
{
    read_back_run back;
    earlier_run& e = back.run;
    json data;
    try {
        data = json::parse(text);
    } catch (const json::parse_error& error) {
        back.refused = "not JSON, or cut short (" + parser_words(error.what()) + ")";
        return back;
    }
    if (!data.is_object() || !data.contains("benchmarks") || !data["benchmarks"].is_array())
        return {{}, not_xmmlabs("no list of benchmarks")};
    // A missing context becomes null, which fails the object check below.
    const json& context = data.contains("context") ? data["context"] : json();
    if (!context.is_object() || !context.contains("families") || !context["families"].is_string())
        return {{}, not_xmmlabs("no families in its context")};
    // Only string values are kept; numbers and objects in the context are dropped, so every key
    // compared later is text.
    for (const auto& [key, value] : context.items())
        if (value.is_string())
            e.context[key] = value.get<std::string>();
    // Checked before the other needed keys so that such a file gets this reason, not the generic
    // one.
    if (!e.context.contains("xmmlab_version"))
        return {{}, "made by an xmmlab that does not name its build (no xmmlab_version in its context): a run "
                    "goes on only from one of the same build"};
    for (const char* key : NEEDED_CONTEXT)
        if (!e.context.contains(key))
            return {{}, not_xmmlabs(std::string("no ") + key + " in its context")};
    char* end = nullptr;
    const std::string& repetitions = e.context["repetitions"];
    e.repetitions = static_cast<int>(std::strtol(repetitions.c_str(), &end, 10));
    // The whole text must form a count of at least 1: "3x" leaves end at 'x' and "0" is below 1,
    // so both are refused.
    if (repetitions.empty() || *end != '\0' || e.repetitions < 1)
        return {{}, not_xmmlabs("its repetitions, '" + repetitions + "', are not a count")};
    // The earlier_runs words come first and the file's own date last, so the file's own run is
    // numbered run_dates.size().
    e.run_dates = words_of(e.context.contains(EARLIER_RUNS_KEY) ? e.context[EARLIER_RUNS_KEY] : "");
    e.run_dates.push_back(e.context["date"]);

    std::set<std::string> listed, repeated;
    for (const json& b : data["benchmarks"]) {
        if (!b.is_object() || !b.contains("name") || !b["name"].is_string())
            return {{}, not_xmmlabs("a benchmark without a name")};
        const std::string name = b.value("run_name", b["name"].get<std::string>());
        // Every named entry is checked, aggregates included, before non-iteration entries are
        // skipped.
        for (const char* key : NUMBERS)
            if (b.contains(key) && !b[key].is_number())
                return {{}, not_xmmlabs(name + ": " + key + " is not a number")};
        if (b.value("run_type", "iteration") != "iteration")
            continue;
        // Each case is listed once, in the order of its first iteration entry.
        if (listed.insert(name).second)
            e.cases.push_back(name);
        repeated.insert(name);
        // A repetition is confirmed only without error, with both per-op figures and with unstable
        // present and 0; a missing unstable reads as 1, so that repetition is not carried.
        if (b.value("error_occurred", false) || !b.contains("cycles_per_op") || !b.contains("ns_per_op") ||
            b.value("unstable", 1.0) != 0)
            continue;
        carried c;
        // With earlier_runs "d1 d2" and date "d3" there are three dates: an entry without
        // measured_in gets 3, and 0 or 4 are refused.
        c.measured_in = b.contains(MEASURED_IN) ? static_cast<int>(b[MEASURED_IN].get<double>())
                                                : static_cast<int>(e.run_dates.size());
        if (c.measured_in < 1 || c.measured_in > static_cast<int>(e.run_dates.size()))
            return {{}, not_xmmlabs(name + ": measured_in names no run of its context")};
        c.ns_per_op = b["ns_per_op"].get<double>();
        c.cycles_per_op = b["cycles_per_op"].get<double>();
        // The per-op figures and unstable are not in HARNESS_NUMBERS, so they also go into
        // counters.
        for (const auto& [key, value] : b.items())
            if (value.is_number() && !HARNESS_NUMBERS.contains(key) && key != MEASURED_IN)
                c.counters.emplace_back(key, value.get<double>());
        c.label = b.value("label", "");
        // A missing repetition_index is 0; a later entry with the same case and index replaces the
        // earlier one.
        e.confirmed[{name, b.value("repetition_index", 0)}] = std::move(c);
    }
    // Statistics alone (--benchmark_report_aggregates_only) say how many
    // repetitions were unstable, not which.
    if (e.cases.empty() && !data["benchmarks"].empty())
        return {{}, "holds only the statistics of its repetitions (--benchmark_report_aggregates_only): which "
                    "were confirmed cannot be told"};
    return back;
}

read_back_run read_earlier_run(const std::string& path)
{
    // Read in binary, 64 KiB at a time, until fread returns 0.
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return {{}, std::string("cannot be read (") + std::strerror(errno) + ")"};
    std::string text;
    char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;)
        text.append(block, n);
    const bool failed = std::ferror(in);
    // errno is saved before fclose, which could change it.
    const int error = errno;
    std::fclose(in);
    if (failed)
        return {{}, std::string("cannot be read (") + std::strerror(error) + ")"};
    return earlier_run_from(text);
}

namespace {

// What a context key is part of, for the line that refuses a run.
struct aspect {
    const char* key;
    const char* what;      // "was measured on another machine"
    const char* say_key;   // how the value is named: "host_name ", "--benchmark_filter=", ""
    const char* remedy;    // what to do, or ""
};

// Each key has one entry; say_key prefixes a shown value and remedy ends the line when not empty.
const aspect ASPECTS[] = {
    {"host_name", "was measured on another machine", "", ""},
    {"cpu_vendor", "was measured on another CPU", "cpu_vendor ", ""},
    {"cpu_family", "was measured on another CPU", "cpu_family ", ""},
    {"cpu_model", "was measured on another CPU", "cpu_model ", ""},
    {"cpu_stepping", "was measured on another CPU", "cpu_stepping ", ""},
    {"cpu_brand", "was measured on another CPU", "", ""},
    {"hypervisor", "was measured on another CPU", "hypervisor ", ""},
    {"cache_l1d", "was measured with other caches", "cache_l1d ", ""},
    {"cache_l2", "was measured with other caches", "cache_l2 ", ""},
    {"cache_l3", "was measured with other caches", "cache_l3 ", ""},
    {"xmmlab_version", "was measured by another build of xmmlab", "", ""},
    {"filter", "chose its cases with another filter", "--benchmark_filter=",
     ": give the same, or none to go on with its own"},
    {"family_flags", "chose its cases with other flags of the families", "",
     ": give the same, or none to go on with its own"},
    {"repetitions", "measured another count of repetitions", "--benchmark_repetitions=",
     ": give the same, or none to go on with its own"},
    {"cycles_source", "took its cycles from another source", "", ""},
};

std::string shown(const aspect& a, const std::string& value)
{
    // An empty value, as for a key the earlier context lacks, is shown as "none" without the
    // prefix.
    return value.empty() ? "none" : a.say_key + value;
}

}  // namespace

std::string how_it_differs(const earlier_run& e, const run_identity& now)
{
    // Keys are checked in the order of now, and only those; keys the earlier context holds beyond
    // them are not compared, and a key absent there counts as empty.
    for (const auto& [key, value] : now) {
        const auto found = e.context.find(key);
        const std::string then = found == e.context.end() ? "" : found->second;
        if (then == value)
            continue;
        for (const aspect& a : ASPECTS)
            if (key == a.key) {
                std::string remedy = a.remedy;
                // The remedy names the earlier source only when it is a value --lab_counter takes.
                if (key == "cycles_source" && (then == "perf" || then == "calibrated"))
                    remedy = ": give --lab_counter=" + then;
                // cpu_model "17" then and "2" now gives "was measured on another CPU (cpu_model
                // 17; this run: 2)".
                return std::string(a.what) + " (" + shown(a, then) + "; this run: " + shown(a, value) + ")" + remedy;
            }
        // A key without an aspect still gets a line, with its values shown bare.
        return "differs in " + key + " (" + (then.empty() ? "none" : then) + "; this run: " +
               (value.empty() ? "none" : value) + ")";
    }
    // Empty when every key of now matches.
    return "";
}
