#include "run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "caches.h"
#include "cpu_info.h"
#include "flags.h"
#include "kernels/cpu_features.h"
#include "measure.h"
#include "output_file.h"
#include "platform/platform.h"
#include "progress.h"
#include "reporters.h"
#include "rounds.h"
#include "trace.h"
#include "vector_features.h"

namespace {

lab_setup setup;
run_state run;
std::unique_ptr<instrument> machine;

run_tally tally;

// Every case by name, in the order made, and the latest figure (cycles per
// operation) of each case measured in this run: what a case read against
// another needs.
std::map<std::string, lab_case> made;
std::vector<const lab_case*> in_order;
std::map<std::string, double> figures;

// The results of the run's cases, measured together in rounds before the
// harness reports them: one a repetition, taken in turn.
std::map<std::string, std::deque<case_result>> results;

// The reference's figure: its latest in this run, or the first result
// measured for it, or, when the filter left it out, measured now; NaN when
// it cannot run here or the run was interrupted.
double reference_figure(const std::string& name)
{
    if (const auto f = figures.find(name); f != figures.end())
        return f->second;
    if (const auto r = results.find(name); r != results.end() && !r->second.empty())
        return r->second.front().cycles_per_op;
    const auto c = made.find(name);
    if (c == made.end() || c->second.skip || interrupt_signal())
        return NAN;
    return figures[name] = measure_case(c->second, setup, run, *machine).cycles_per_op;
}

// The case's next result, as the rounds measured it.
case_result next_result(const lab_case& c)
{
    std::deque<case_result>& queued = results[c.name];
    if (queued.empty())
        return NOT_MEASURED;
    const case_result r = queued.front();
    queued.pop_front();
    return r;
}

double ns_per_op(const case_result& r)
{
    return r.ticks_per_op / setup.tsc_hz * 1e9;
}

void run_case(benchmark::State& state, const lab_case& c)
{
    if (c.skip) {
        tally.skipped.insert(c.name);
        state.SkipWithError(c.skip);
        return;
    }
    case_result r{};
    // The benchmark's time is the case's own, per operation, as measured in
    // the rounds: the harness's timers would time the reporting.
    for (auto _ : state) {
        r = next_result(c);
        state.SetIterationTime(std::isfinite(r.ticks_per_op) ? ns_per_op(r) * 1e-9 : 0);
    }
    if (r.attempts == 0) {
        tally.not_measured.insert(c.name);
        state.SkipWithError("not measured: the run was interrupted before its turn");
        return;
    }
    tally.measured(c.name, r);
    // No sample kept in any attempt: there is no figure to show, and a NaN
    // would make the JSON output unreadable to strict parsers.
    if (!std::isfinite(r.cycles_per_op) || !std::isfinite(r.ticks_per_op)) {
        state.SetLabel(unstable_label(r.why));
        state.SkipWithError("unstable: no sample kept, the core was busy throughout");
        return;
    }
    const double ns = ns_per_op(r);
    state.counters["ticks_per_op"] = r.ticks_per_op;
    state.counters["cycles_per_op"] = r.cycles_per_op;
    state.counters["ns_per_op"] = ns;
    state.counters["unstable"] = r.unstable ? 1 : 0;
    if (r.cycles_spread.moments > 0) {
        // Beyond the core's caches: the spread of the quiet moments, and
        // whether it is wider than a confirmed figure's agreement.
        state.counters["moves"] = r.moves ? 1 : 0;
        state.counters["spread"] = r.cycles_spread.by();
        state.counters["moments"] = r.cycles_spread.moments;
        state.counters["cycles_per_op_low"] = r.cycles_spread.low;
        state.counters["cycles_per_op_high"] = r.cycles_spread.high;
        state.counters["ns_per_op_low"] = r.ticks_spread.low / setup.tsc_hz * 1e9;
        state.counters["ns_per_op_high"] = r.ticks_spread.high / setup.tsc_hz * 1e9;
    }
    if (c.bytes_per_op) {
        state.counters["bytes_per_cycle"] = c.bytes_per_op / r.cycles_per_op;
        state.counters["bytes_per_second"] = benchmark::Counter(c.bytes_per_op / ns * 1e9,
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
    const std::string label =
        case_label(r.unstable ? unstable_label(r.why) : r.moves ? moves_label(r.cycles_spread) : "", remark);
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

// How the rounds ended, in the context: their count, and whether an
// interrupt cut them short.
void add_rounds_context()
{
    benchmark::AddCustomContext("rounds", std::to_string(run.rounds));
    const int signal = interrupt_signal();
    benchmark::AddCustomContext("interrupted", !signal ? "no" : signal == SIGINT ? "Ctrl-C" : "terminate");
}

// The line of progress as the flag asks for it, or none.
std::optional<progress_line> progress_as(progress_shown shown)
{
    const bool terminal = stderr_is_terminal();
    if (shown == progress_shown::never || (shown == progress_shown::automatic && !terminal))
        return std::nullopt;
    return progress_line(stderr, terminal, terminal ? stderr_columns() : 0);
}

// Writes `text` into `out` and moves it into place; false, having said why,
// when it cannot.
bool keep(output_file& out, const std::string& text, const char* flag)
{
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), out.stream());
    if (out.commit())
        return true;
    std::fprintf(stderr, "xmmlab: %s: writing %s failed (%s); it is left as it was\n", flag, out.target().c_str(),
                 std::strerror(errno));
    return false;
}

}  // namespace

filtered filter_cases(const std::string& filter, std::span<const lab_case* const> all)
{
    std::string pattern = filter.empty() || filter == "all" ? "." : filter;
    const bool negative = pattern.front() == '-';
    if (negative)
        pattern.erase(0, 1);
    filtered chosen;
    try {
        const std::regex re(pattern, std::regex::extended);
        for (const lab_case* c : all)
            if (std::regex_search(c->name, re) != negative)
                chosen.cases.push_back(c);
    } catch (const std::regex_error& e) {
        chosen.refused = "--benchmark_filter=" + filter + " is not a valid regular expression (" + e.what() + ")";
        return chosen;
    }
    if (chosen.cases.empty())
        chosen.refused = "--benchmark_filter=" + filter + " matches no case (--benchmark_list_tests "
                         "--benchmark_filter=all lists them)";
    return chosen;
}

int run_lab(int argc, char** argv, std::span<const family> families)
{
    // Flags first: nothing is touched before every one is checked.
    std::vector<char*> args(argv, argv + argc);
    lab_flags flags;
    if (!take_lab_flags(args, flags) || !take_family_flags(args, families) || !check_harness_flags(argc, argv))
        return EXIT_USAGE;
    const cpu_state cpu = cpu_state_here();
    parameter_names params;
    for (const family& f : families)
        for (const lab_case& c : f.cases(cpu)) {
            in_order.push_back(&made.emplace(c.name, c).first->second);
            for (const param& p : c.params)
                if (std::find(params.begin(), params.end(), p.name) == params.end())
                    params.push_back(p.name);
        }
    // The run's file is xmmlab's to write, whole, at the end: the library
    // would empty it before it knew whether anything ran.
    const std::string out_path = flag_value(argc, argv, "--benchmark_out", "");
    std::erase_if(args, [](const char* a) { return value_of(a, "--benchmark_out") != nullptr; });
    prepare_help(given(argc, argv, "--help"), families);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data(), print_help);
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return EXIT_USAGE;

    // The cases chosen.
    const std::string filter = benchmark::GetBenchmarkFilter().empty() ? default_filter(families)
                                                                       : benchmark::GetBenchmarkFilter();
    const filtered chosen = filter_cases(filter, in_order);
    if (!chosen.refused.empty()) {
        std::fprintf(stderr, "xmmlab: %s\n", chosen.refused.c_str());
        return EXIT_USAGE;
    }
    if (truthy(flag_value(argc, argv, "--benchmark_list_tests", "false"))) {
        for (const lab_case* c : chosen.cases)
            std::printf("%s\n", c->name.c_str());
        return EXIT_RAN;
    }

    // The machine.
    if (const char* missing = missing_sse_here()) {
        std::fprintf(stderr, "xmmlab: this processor lacks %s, which the kernels need\n", missing);
        return EXIT_MACHINE;
    }
    catch_interrupts();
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

    // The outputs, beside their targets until the run ends.
    std::unique_ptr<output_file> trace_file, out_file;
    for (const auto& [path, file, flag] : {std::tuple{flags.trace, &trace_file, "--lab_trace"},
                                           std::tuple{out_path, &out_file, "--benchmark_out"}}) {
        if (path.empty())
            continue;
        *file = std::make_unique<output_file>(path);
        if (!(*file)->stream()) {
            std::fprintf(stderr, "xmmlab: %s: cannot write beside %s: %s\n", flag, path.c_str(), std::strerror(errno));
            return EXIT_USAGE;
        }
    }
    if (trace_file) {
        run.trace = trace_file->stream();
        trace_header(run.trace, cpu_info_here(), source_name(setup.cycles), setup.tsc_hz, flags.patience);
    }

    // The rounds: every chosen case measured, once a repetition, before the
    // harness reports them.
    machine = machine_instrument(setup);
    const int repetitions = std::atoi(flag_value(argc, argv, "--benchmark_repetitions", "1").c_str());
    std::vector<const lab_case*> measured_cases;
    for (const lab_case* c : chosen.cases)
        if (!c->skip)
            measured_cases.insert(measured_cases.end(), repetitions, c);
    std::optional<progress_line> progress = progress_as(flags.progress);
    if (progress)
        run.progress = [&progress](const rounds_status& s) { progress->show(s, steady_seconds()); };
    const std::vector<case_result> measured = measure_cases(measured_cases, setup, run, *machine);
    for (std::size_t i = 0; i < measured_cases.size(); ++i)
        results[measured_cases[i]->name].push_back(measured[i]);
    run.progress = nullptr;
    if (progress)
        progress->clear();

    // The results, through Google Benchmark's reporters, one benchmark a
    // chosen case, its time the case's own.
    for (const lab_case* c : chosen.cases)
        benchmark::RegisterBenchmark(c->name.c_str(), run_case, *c)->UseManualTime()->Iterations(1);
    benchmark::SetBenchmarkFilter("all");
    add_context(setup, pinned_cpu, families);
    add_rounds_context();
    const auto options = console_options(argc, argv);
    std::ostringstream out_text;
    auto display = tidy_reporter(flag_value(argc, argv, "--benchmark_format", "console"), options, params);
    if (out_file) {
        auto file = tidy_reporter(flag_value(argc, argv, "--benchmark_out_format", "json"),
                                  benchmark::ConsoleReporter::OO_None, params);
        file->SetOutputStream(&out_text);
        file->SetErrorStream(&out_text);
        display = both_reporters(std::move(display), std::move(file));
    }
    benchmark::RunSpecifiedBenchmarks(display.get());
    benchmark::Shutdown();

    // The outputs moved into place, whole.
    run.trace = nullptr;
    bool kept = !trace_file || keep(*trace_file, "", "--lab_trace");
    kept = (!out_file || keep(*out_file, out_text.str(), "--benchmark_out")) && kept;
    run_summary summary;
    summary.ran = static_cast<int>(tally.ran.size());
    summary.unstable = tally.unstable_rules();
    summary.moving = tally.moved();
    summary.skipped = static_cast<int>(tally.skipped.size());
    summary.not_measured = static_cast<int>(tally.not_measured.size());
    summary.rounds = run.rounds;
    summary.patience = flags.patience;
    summary.interrupted_by = run.cut_short ? interrupt_signal() : 0;
    std::fputs(closing_line(summary).c_str(), stderr);
    if (interrupt_signal())
        return EXIT_INTERRUPTED + interrupt_signal();
    return kept ? EXIT_RAN : EXIT_MACHINE;
}
