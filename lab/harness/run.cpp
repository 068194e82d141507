#include "run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "caches.h"
#include "cpu_info.h"
#include "flags.h"
#include "kernels/cpu_features.h"
#include "measure.h"
#include "reporters.h"
#include "trace.h"
#include "vector_features.h"

namespace {

lab_setup setup;
run_state run;
std::unique_ptr<instrument> machine;

run_tally tally;

// Every registered case by name, in the order registered, and the latest
// figure (cycles per operation) of each case measured in this run: what a
// case read against another needs.
std::map<std::string, lab_case> registered;
std::vector<const lab_case*> in_order;
std::map<std::string, double> figures;

// The results of the run's cases, measured together in rounds before the
// harness reports them: one a repetition, taken in turn.
std::map<std::string, std::deque<case_result>> results;

// The reference's figure: its latest in this run, or the first result
// measured for it, or, when the filter left it out, measured now; NaN when
// it cannot run here.
double reference_figure(const std::string& name)
{
    if (const auto f = figures.find(name); f != figures.end())
        return f->second;
    if (const auto r = results.find(name); r != results.end() && !r->second.empty())
        return r->second.front().cycles_per_op;
    const auto c = registered.find(name);
    if (c == registered.end() || c->second.skip)
        return NAN;
    return figures[name] = measure_case(c->second, setup, run, *machine).cycles_per_op;
}

// The case's next result: measured in the run's rounds, or now where the
// rounds did not reach it.
case_result next_result(const lab_case& c)
{
    std::deque<case_result>& queued = results[c.name];
    if (queued.empty())
        return measure_case(c, setup, run, *machine);
    const case_result r = queued.front();
    queued.pop_front();
    return r;
}

// The cases the harness will run, as its filter selects them (a regular
// expression, searched for in the name; a leading '-' selects the names it
// does not match), each once a repetition.
std::vector<const lab_case*> selected(const std::string& filter, int repetitions)
{
    std::string pattern = filter.empty() || filter == "all" ? "." : filter;
    const bool negative = pattern.front() == '-';
    if (negative)
        pattern.erase(0, 1);
    std::vector<const lab_case*> cases;
    try {
        const std::regex re(pattern, std::regex::extended);
        for (const lab_case* c : in_order)
            if (!c->skip && std::regex_search(c->name, re) != negative)
                cases.insert(cases.end(), repetitions, c);
    } catch (const std::regex_error&) {
        // The harness says what is wrong with the filter.
    }
    return cases;
}

void run_case(benchmark::State& state, const lab_case& c)
{
    if (c.skip) {
        tally.skipped.insert(c.name);
        state.SkipWithError(c.skip);
        return;
    }
    case_result r{};
    for (auto _ : state)
        r = next_result(c);
    tally.measured(c.name, r);
    // No sample kept in any attempt: there is no figure to show, and a NaN
    // would make the JSON output unreadable to strict parsers.
    if (!std::isfinite(r.cycles_per_op) || !std::isfinite(r.ticks_per_op)) {
        state.SetLabel(unstable_label(r.why));
        state.SkipWithError("unstable: no sample kept, the core was busy throughout");
        return;
    }
    const double ns_per_op = r.ticks_per_op / setup.tsc_hz * 1e9;
    state.counters["ticks_per_op"] = r.ticks_per_op;
    state.counters["cycles_per_op"] = r.cycles_per_op;
    state.counters["ns_per_op"] = ns_per_op;
    state.counters["unstable"] = r.unstable ? 1 : 0;
    if (c.bytes_per_op) {
        state.counters["bytes_per_cycle"] = c.bytes_per_op / r.cycles_per_op;
        state.counters["bytes_per_second"] = benchmark::Counter(c.bytes_per_op / ns_per_op * 1e9,
                                                                benchmark::Counter::kDefaults,
                                                                benchmark::Counter::kIs1024);
    }
    for (const param& p : c.params)
        state.counters[p.name] = p.bytes ? benchmark::Counter(p.value, benchmark::Counter::kDefaults,
                                                              benchmark::Counter::kIs1024)
                                         : benchmark::Counter(p.value);
    figures[c.name] = r.cycles_per_op;
    if (c.against) {
        const double reference = reference_figure(c.against->reference);
        if (std::isfinite(reference))
            state.counters[c.against->counter] = c.against->agrees(r.cycles_per_op, reference) ? 1 : 0;
    }
    std::string remark;
    if (c.read_back) {
        for (const param& p : r.back.counters)
            state.counters[p.name] = p.value;
        remark = r.back.remark;
    }
    const std::string label = case_label(r.unstable ? unstable_label(r.why) : "", remark);
    if (!label.empty())
        state.SetLabel(label);
}

// The families' names, separated by blanks: all of them, or those that run
// by default.
std::string family_names(std::span<const family> families, bool by_default_only)
{
    std::string names;
    for (const family& f : families) {
        if (by_default_only && !f.by_default)
            continue;
        if (!names.empty())
            names += ' ';
        names += f.name;
    }
    return names;
}

void add_context(const lab_setup& s, int pinned_cpu, std::span<const family> families)
{
    const cpu_info cpu = cpu_info_here();
    benchmark::AddCustomContext("cycles_source", source_name(s.cycles));
    benchmark::AddCustomContext("cycles_source_note", s.cycles.note);
    benchmark::AddCustomContext("tsc_hz", std::to_string(std::llround(s.tsc_hz)));
    benchmark::AddCustomContext("cpu_brand", cpu.brand);
    benchmark::AddCustomContext("cpu_vendor", cpu.vendor);
    benchmark::AddCustomContext("cpu_family", std::to_string(cpu.family));
    benchmark::AddCustomContext("cpu_model", std::to_string(cpu.model));
    benchmark::AddCustomContext("cpu_stepping", std::to_string(cpu.stepping));
    benchmark::AddCustomContext("hypervisor", cpu.hypervisor ? "yes" : "no");
    benchmark::AddCustomContext("pinned_cpu", pinned_cpu >= 0 ? std::to_string(pinned_cpu) : "none");
    benchmark::AddCustomContext("lab_passes", std::to_string(LAB_PASSES));
    benchmark::AddCustomContext("families", family_names(families, false));
    benchmark::AddCustomContext("default_families", family_names(families, true));
    const cache_sizes caches = caches_here();
    const std::pair<const char*, uint64_t> levels[] = {
        {"cache_l1d", caches.l1d}, {"cache_l2", caches.l2}, {"cache_l3", caches.l3}};
    for (const auto& [key, bytes] : levels)
        if (bytes)
            benchmark::AddCustomContext(key, std::to_string(bytes));
    benchmark::AddCustomContext("cache_source", caches.source);
}

}  // namespace

int run_lab(int argc, char** argv, std::span<const family> families)
{
    std::vector<char*> args(argv, argv + argc);
    lab_flags flags;
    if (!take_lab_flags(args, flags) || !take_family_flags(args, families) || !check_harness_flags(argc, argv))
        return EXIT_USAGE;
    const cpu_state cpu = cpu_state_here();
    parameter_names params;
    for (const family& f : families)
        for (const lab_case& c : f.cases(cpu)) {
            benchmark::RegisterBenchmark(c.name.c_str(), run_case, c);
            in_order.push_back(&registered.emplace(c.name, c).first->second);
            for (const param& p : c.params)
                if (std::find(params.begin(), params.end(), p.name) == params.end())
                    params.push_back(p.name);
        }

    // One measurement per repetition unless the user asks for a minimum time.
    char one_measurement[] = "--benchmark_min_time=0";
    if (!given(argc, argv, "--benchmark_min_time"))
        args.insert(args.begin() + 1, one_measurement);
    prepare_help(given(argc, argv, "--help"), families);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data(), print_help);
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return EXIT_USAGE;
    if (benchmark::GetBenchmarkFilter().empty())
        benchmark::SetBenchmarkFilter(default_filter(families));

    if (const char* missing = missing_sse_here()) {
        std::fprintf(stderr, "xmmlab: this processor lacks %s, which the kernels need\n", missing);
        return EXIT_MACHINE;
    }
    int pinned_cpu = -1;
    setup.patience = flags.patience;
    if (!prepare_lab(setup, pinned_cpu, flags.counter)) {
        std::fprintf(stderr, "xmmlab: cannot obtain two 16 KiB buffers in the low 4 GiB of the address space\n");
        return EXIT_MACHINE;
    }
    if (flags.counter == counter_choice::perf && !setup.cycles.read) {
        std::fprintf(stderr, "xmmlab: --lab_counter=perf: no hardware cycle counter here (%s)\n",
                     setup.cycles.note.c_str());
        return EXIT_MACHINE;
    }
    if (flags.counter == counter_choice::automatic && !setup.cycles.read)
        std::fprintf(stderr, "xmmlab: no hardware cycle counter (%s); core cycles are calibrated\n",
                     setup.cycles.note.c_str());
    if (!flags.trace.empty()) {
        run.trace = std::fopen(flags.trace.c_str(), "w");
        if (!run.trace) {
            std::fprintf(stderr, "xmmlab: --lab_trace: cannot write %s: %s\n", flags.trace.c_str(),
                         std::strerror(errno));
            return EXIT_USAGE;
        }
        trace_header(run.trace, cpu_info_here(), source_name(setup.cycles), setup.tsc_hz, flags.patience);
    }
    machine = machine_instrument(setup);
    add_context(setup, pinned_cpu, families);
    // Every selected case measured in rounds (measure_cases), before the
    // harness runs them and reports what was measured.
    if (!truthy(flag_value(argc, argv, "--benchmark_list_tests", "false"))) {
        const int repetitions = std::atoi(flag_value(argc, argv, "--benchmark_repetitions", "1").c_str());
        const std::vector<const lab_case*> cases = selected(benchmark::GetBenchmarkFilter(), repetitions);
        const std::vector<case_result> measured = measure_cases(cases, setup, run, *machine);
        for (std::size_t i = 0; i < cases.size(); ++i)
            results[cases[i]->name].push_back(measured[i]);
    }

    // Google Benchmark's reporters as its flags choose them (Initialize has
    // checked their values), with the statistics rows put right.
    const auto options = console_options(argc, argv);
    const auto display = tidy_reporter(flag_value(argc, argv, "--benchmark_format", "console"), options, params);
    const auto file = given(argc, argv, "--benchmark_out")
                          ? tidy_reporter(flag_value(argc, argv, "--benchmark_out_format", "json"),
                                          benchmark::ConsoleReporter::OO_None, params)
                          : nullptr;
    const std::size_t matched = benchmark::RunSpecifiedBenchmarks(display.get(), file.get());
    benchmark::Shutdown();
    if (run.trace && std::fclose(run.trace) != 0) {
        std::fprintf(stderr, "xmmlab: --lab_trace: writing %s failed\n", flags.trace.c_str());
        return EXIT_MACHINE;
    }
    if (matched == 0) {
        std::fprintf(stderr, "xmmlab: nothing was measured: --benchmark_filter=%s is not a valid "
                             "regular expression or matches no case\n", benchmark::GetBenchmarkFilter().c_str());
        return EXIT_USAGE;
    }
    if (!tally.ran.empty() || !tally.skipped.empty()) {
        const std::vector<rule> unstable = tally.unstable_rules();
        std::fputs(closing_line(static_cast<int>(tally.ran.size()), unstable,
                                static_cast<int>(tally.skipped.size()), flags.patience).c_str(), stderr);
    }
    return EXIT_RAN;
}

void run_tally::measured(const std::string& name, const case_result& r)
{
    ran.insert(name);
    if (r.unstable)
        unstable[name] = r.why.decided;
}

std::vector<rule> run_tally::unstable_rules() const
{
    std::vector<rule> rules;
    for (const auto& [name, why] : unstable)
        rules.push_back(why);
    return rules;
}

std::string case_label(const std::string& unstable, const std::string& remark)
{
    return unstable.empty() || remark.empty() ? unstable + remark : unstable + ", " + remark;
}

std::string unstable_label(const verdict& v)
{
    char text[160];
    switch (v.decided) {
    case rule::none:
        return "";
    case rule::stores:
    case rule::loads:
    case rule::round_trip:
        if (!std::isfinite(v.by))
            std::snprintf(text, sizeof text, "unstable: %s: no reading", rule_name(v.decided));
        else if (v.off_fraction)
            std::snprintf(text, sizeof text, "unstable: stores %+.1f%% off a whole fraction of a cycle (%d of %d "
                          "readings)", v.by * 100, v.long_readings, v.readings);
        else
            std::snprintf(text, sizeof text, "unstable: %s %.1f%% above quiet (%d of %d readings long)",
                          rule_name(v.decided), v.by * 100, v.long_readings, v.readings);
        break;
    case rule::kept:
        std::snprintf(text, sizeof text, "unstable: kept %.0f samples (needs %d)", v.by, MIN_KEPT);
        break;
    case rule::agreement:
        std::snprintf(text, sizeof text, "unstable: quiet measurements disagree by %.1f%% (%.4g to %.4g cycles, "
                      "%d of %d measurements quiet)", v.by * 100, v.low, v.high, v.long_readings, v.readings);
        break;
    case rule::halves:
    case rule::parts:
        if (!std::isfinite(v.by))
            std::snprintf(text, sizeof text, "unstable: %s: a part kept no sample", rule_name(v.decided));
        else
            std::snprintf(text, sizeof text, "unstable: %s %.2f%% apart", rule_name(v.decided), v.by * 100);
        break;
    }
    return text;
}

std::string closing_line(int ran, std::span<const rule> unstable, int skipped, double patience)
{
    const int flagged = static_cast<int>(unstable.size());
    std::string line = "xmmlab: " + std::to_string(ran) + (ran == 1 ? " case" : " cases") + " ran: " +
                       std::to_string(ran - flagged) + " confirmed, " + std::to_string(flagged) + " unstable";
    bool shared = false, wandered = false, two_values = false;
    if (flagged > 0) {
        std::string counts;
        for (const rule r : {rule::stores, rule::loads, rule::round_trip, rule::kept, rule::halves, rule::parts,
                             rule::agreement}) {
            const auto n = std::count(unstable.begin(), unstable.end(), r);
            if (n == 0)
                continue;
            counts += (counts.empty() ? "" : ", ") + std::string(rule_name(r)) + " " + std::to_string(n);
            (r == rule::agreement ? two_values : r == rule::halves || r == rule::parts ? wandered : shared) = true;
        }
        line += " (" + counts + ")";
    }
    if (skipped > 0)
        line += "; " + std::to_string(skipped) + " skipped (not supported here)";
    if (flagged > 0) {
        line += ". Do not trust the unstable figures";
        char patience_now[32];
        std::snprintf(patience_now, sizeof patience_now, "%g", patience);
        if (shared)
            line += std::string(". The sentinel or the kept samples saw the core shared: stop other work on this "
                                "machine, pin xmmlab away from a busy sibling processor (taskset -c N), or give "
                                "the run more time to wait for quiet spells (--lab_patience=SECONDS, now ") +
                    patience_now + ")";
        if (wandered)
            line += ". The figures of some cases wandered within the measurement: compare several "
                    "repetitions of them (--benchmark_repetitions=5) rather than one figure";
        if (two_values)
            line += ". Quiet measurements of some cases disagreed: such a case may take more than one value "
                    "on this core; measure it alone, with repetitions (--benchmark_repetitions=5), to see which";
    }
    return line + "\n";
}
