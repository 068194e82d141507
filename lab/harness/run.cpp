#include "run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "build_version.h"
#include "caches.h"
#include "cpu_info.h"
#include "earlier_run.h"
#include "flags.h"
#include "kernels/cpu_features.h"
#include "measure.h"
#include "output_file.h"
#include "platform/platform.h"
#include "policy.h"
#include "progress.h"
#include "rejudge.h"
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

// A repetition as the harness reports it: measured in this run, or carried
// as the run gone on from confirmed it.
struct reported {
    case_result measured;
    const carried* from = nullptr;

    double cycles_per_op() const { return from ? from->cycles_per_op : measured.cycles_per_op; }
};

// The results of the run's cases, measured together in rounds before the
// harness reports them: one a repetition, taken in turn.
std::map<std::string, std::deque<reported>> results;

// The run gone on from (--lab_resume), if any, and the number this run's
// measurements carry in measured_in: one more than the runs it holds.
std::optional<earlier_run> earlier;
int this_run = 0;

// The repetition `repetition` of a case as the run gone on from confirmed
// it, or null.
const carried* carried_of(const std::string& name, int repetition)
{
    if (!earlier)
        return nullptr;
    const auto found = earlier->confirmed.find({name, repetition});
    return found == earlier->confirmed.end() ? nullptr : &found->second;
}

// The reference's figure: its latest in this run, or the first result
// measured for it, or, when the filter left it out, measured now; NaN when
// it cannot run here or the run was interrupted.
double reference_figure(const std::string& name)
{
    if (const auto f = figures.find(name); f != figures.end())
        return f->second;
    if (const auto r = results.find(name); r != results.end() && !r->second.empty())
        return r->second.front().cycles_per_op();
    const auto c = made.find(name);
    if (c == made.end() || c->second.skip || interrupt_signal())
        return NAN;
    return figures[name] = measure_case(c->second, setup, run, *machine).cycles_per_op;
}

// The case's next result, as the rounds measured it or as it is carried.
reported next_result(const lab_case& c)
{
    std::deque<reported>& queued = results[c.name];
    if (queued.empty())
        return {NOT_MEASURED};
    const reported r = queued.front();
    queued.pop_front();
    return r;
}

// A counter of `c` as the console shows it: its sizes in bytes, and bytes
// per second, in units of 1024.
benchmark::Counter counter_of(const lab_case& c, const std::string& name, double value)
{
    bool bytes = name == "bytes_per_second";
    for (const param& p : c.params)
        bytes = bytes || (p.bytes && name == p.name);
    return bytes ? benchmark::Counter(value, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024)
                 : benchmark::Counter(value);
}

// A case's reading against its reference, where it has one that ran.
void read_against(benchmark::State& state, const lab_case& c, double cycles_per_op)
{
    figures[c.name] = cycles_per_op;
    if (!c.against)
        return;
    const double reference = reference_figure(c.against->reference);
    if (std::isfinite(reference))
        state.counters[c.against->counter] = c.against->agrees(cycles_per_op, reference) ? 1 : 0;
}

// A repetition the run gone on from confirmed: its counters and label as
// they were, but its reading against a reference, taken again against the
// reference's figure in this result.
void report_carried(benchmark::State& state, const lab_case& c, const carried& from)
{
    tally.carried.insert(c.name);
    for (const auto& [name, value] : from.counters)
        if (!c.against || name != c.against->counter)
            state.counters[name] = counter_of(c, name, value);
    state.counters[MEASURED_IN] = from.measured_in;
    read_against(state, c, from.cycles_per_op);
    if (!from.label.empty())
        state.SetLabel(from.label);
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
    reported next{};
    // The benchmark's time is the case's own, per operation, as measured in
    // the rounds: the harness's timers would time the reporting.
    for (auto _ : state) {
        next = next_result(c);
        const double ns = next.from ? next.from->ns_per_op
                                    : std::isfinite(next.measured.ticks_per_op) ? ns_per_op(next.measured) : 0;
        state.SetIterationTime(ns * 1e-9);
    }
    if (next.from) {
        report_carried(state, c, *next.from);
        return;
    }
    const case_result& r = next.measured;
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
        state.counters["bytes_per_second"] = counter_of(c, "bytes_per_second", c.bytes_per_op / ns * 1e9);
    }
    for (const param& p : c.params)
        state.counters[p.name] = counter_of(c, p.name, p.value);
    if (earlier)
        state.counters[MEASURED_IN] = this_run;
    read_against(state, c, r.cycles_per_op);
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

// The machine as the context names it: the host (Google Benchmark's own
// key, which the library writes), the CPU as CPUID gives it and the data
// caches' sizes ("" where unknown: the context leaves those out).
run_identity machine_identity(const cache_sizes& caches)
{
    const cpu_info cpu = cpu_info_here();
    const auto bytes = [](uint64_t n) { return n ? std::to_string(n) : std::string(); };
    return {{"host_name", benchmark::SystemInfo::Get().name},
            {"cpu_brand", cpu.brand},
            {"cpu_vendor", cpu.vendor},
            {"cpu_family", std::to_string(cpu.family)},
            {"cpu_model", std::to_string(cpu.model)},
            {"cpu_stepping", std::to_string(cpu.stepping)},
            {"hypervisor", cpu.hypervisor ? "yes" : "no"},
            {"cache_l1d", bytes(caches.l1d)},
            {"cache_l2", bytes(caches.l2)},
            {"cache_l3", bytes(caches.l3)}};
}

// The context: the machine, the build, how the cases were chosen and how
// they were measured. `chosen` holds the machine's keys and how the cases
// were chosen (run_identity).
void add_context(const lab_setup& s, int pinned_cpu, std::span<const family> families, const run_identity& chosen,
                 const std::string& cache_source)
{
    for (const auto& [key, value] : chosen)
        if (key != "host_name" && !((key.starts_with("cache_") || key == "family_flags") && value.empty()))
            benchmark::AddCustomContext(key, value);
    benchmark::AddCustomContext("cycles_source", source_name(s.cycles));
    benchmark::AddCustomContext("cycles_source_note", s.cycles.note);
    benchmark::AddCustomContext("tsc_hz", std::to_string(std::llround(s.tsc_hz)));
    benchmark::AddCustomContext("pinned_cpu", pinned_cpu >= 0 ? std::to_string(pinned_cpu) : "none");
    benchmark::AddCustomContext("lab_passes", std::to_string(LAB_PASSES));
    benchmark::AddCustomContext("policy", policy_text());
    benchmark::AddCustomContext("families", family_names(families, false));
    benchmark::AddCustomContext("default_families", family_names(families, true));
    benchmark::AddCustomContext("cache_source", cache_source);
    if (earlier) {
        std::string dates;
        for (const std::string& d : earlier->run_dates)
            dates += (dates.empty() ? "" : " ") + d;
        benchmark::AddCustomContext(EARLIER_RUNS_KEY, dates);
    }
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

// Writes `text` into `out` and moves it into place, or through to its
// target; false, having said why and what became of the target, when it
// cannot.
bool keep(output_file& out, const std::string& text, const char* flag)
{
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), out.stream());
    if (out.commit())
        return true;
    const std::string why = std::strerror(errno);
    std::string became = "it is left as it was";
    if (out.through())
        became = out.reached() == 0 ? "nothing reached it" : "only its first " + std::to_string(out.reached()) +
                                                              " bytes reached it";
    std::fprintf(stderr, "xmmlab: %s: writing %s failed (%s); %s\n", flag, out.named().c_str(), why.c_str(),
                 became.c_str());
    return false;
}

void waiting_for_reader(const char* path)
{
    std::fprintf(stderr, "xmmlab: waiting for a reader of %s\n", path);
}

// Takes the families' own flags out of `args` as take_family_flags does;
// `given` gets them as given, separated by blanks. Going on from a run
// (`from`) and given none, the families take that run's.
bool take_family_flags_of(std::vector<char*>& args, std::span<const family> families, const earlier_run* from,
                          std::string& given)
{
    const std::vector<char*> before = args;
    if (!take_family_flags(args, families))
        return false;
    for (char* a : before)
        if (std::find(args.begin(), args.end(), a) == args.end())
            given.append(given.empty() ? "" : " ").append(a);
    if (!from || !given.empty())
        return true;
    const auto theirs_given = from->context.find("family_flags");
    given = theirs_given == from->context.end() ? "" : theirs_given->second;
    std::istringstream words(given);
    std::vector<std::string> theirs{"xmmlab"};
    for (std::string w; words >> w;)
        theirs.push_back(w);
    std::vector<char*> as_args;
    for (std::string& w : theirs)
        as_args.push_back(w.data());
    return take_family_flags(as_args, families);
}

// `s` as a shell takes it back as one word.
std::string shell_word(const std::string& s)
{
#if defined(_WIN32)
    const char* const plain = "_./:=+,-@%\\";
#else
    const char* const plain = "_./:=+,-@%";
#endif
    const bool as_is = !s.empty() && std::all_of(s.begin(), s.end(), [plain](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || std::strchr(plain, ch);
    });
    if (as_is)
        return s;
#if defined(_WIN32)
    return "\"" + s + "\"";
#else
    std::string quoted = "'";
    for (char ch : s)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
#endif
}

// The command that goes on from a run written to `out`: the same program,
// its own flags that still apply (the cycles' source, the patience); the
// filter, repetitions and family flags come from the file.
std::string command_going_on(int argc, char** argv, const std::string& out)
{
    std::string command = shell_word(argv[0]);
    command.append(" --lab_resume=").append(shell_word(out)).append(" --benchmark_out=").append(shell_word(out));
    for (const char* flag : {"--lab_counter", "--lab_patience"})
        if (given(argc, argv, flag))
            command.append(" ").append(shell_word(std::string(flag).append("=").append(flag_value(argc, argv, flag, ""))));
    return command;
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

namespace {

// --lab_rejudge: the trace's cases judged again, their lines on standard
// output.
int rejudge_trace(const std::string& path, rule left_out)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "xmmlab: --lab_rejudge: cannot read %s (%s)\n", path.c_str(), std::strerror(errno));
        return EXIT_USAGE;
    }
    const rejudgement r = rejudge(
        in,
        [](const std::string& name) -> const lab_case* {
            const auto c = made.find(name);
            return c == made.end() ? nullptr : &c->second;
        },
        left_out);
    if (!r.refused.empty()) {
        std::fprintf(stderr, "xmmlab: --lab_rejudge: %s %s\n", path.c_str(), r.refused.c_str());
        return EXIT_USAGE;
    }
    for (const rejudged_case& c : r.cases)
        trace_case(stdout, c.name, c.result);
    if (r.unplaced > 0)
        std::fprintf(stderr, "xmmlab: --lab_rejudge: %d measurement%s no case claims (read for no case, or "
                     "beyond its case's measurements)\n", r.unplaced, r.unplaced == 1 ? "" : "s");
    if (r.unknown > 0)
        std::fprintf(stderr, "xmmlab: --lab_rejudge: %d of the trace's cases are not this build's (with these "
                     "flags): judged by every reading of the sentinel\n", r.unknown);
    return EXIT_RAN;
}

}  // namespace

int run_lab(int argc, char** argv, std::span<const family> families)
{
    // Which build this is, whatever else the command line says.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("xmmlab %s\n", xmmlab_version());
            return EXIT_RAN;
        }
    // Flags first: nothing is touched before every one is checked.
    std::vector<char*> args(argv, argv + argc);
    lab_flags flags;
    if (!take_lab_flags(args, flags))
        return EXIT_USAGE;
    // The run to go on from, read whole now: the output may replace it.
    if (!flags.resume.empty()) {
        read_back_run back = read_earlier_run(flags.resume);
        if (!back.refused.empty()) {
            std::fprintf(stderr, "xmmlab: --lab_resume: %s %s\n", flags.resume.c_str(), back.refused.c_str());
            return EXIT_USAGE;
        }
        earlier = std::move(back.run);
        this_run = static_cast<int>(earlier->run_dates.size()) + 1;
    }
    std::string family_flags;
    if (!take_family_flags_of(args, families, earlier ? &*earlier : nullptr, family_flags) ||
        !check_harness_flags(argc, argv))
        return EXIT_USAGE;
    // The run's file is xmmlab's to write, whole, at the end: the library
    // would empty it before it knew whether anything ran.
    const std::string out_path = flag_value(argc, argv, "--benchmark_out", "");
    if (!one_file_one_output(out_path, flags.trace))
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
    std::erase_if(args, [](const char* a) { return value_of(a, "--benchmark_out") != nullptr; });
    prepare_help(given(argc, argv, "--help"), families);
    // Going on from a run, its repetitions unless the flag says otherwise.
    const int repetitions = given(argc, argv, "--benchmark_repetitions")
                                ? std::atoi(flag_value(argc, argv, "--benchmark_repetitions", "1").c_str())
                            : earlier ? earlier->repetitions
                                      : 1;
    std::string repeated = "--benchmark_repetitions=" + std::to_string(repetitions);
    if (earlier && !given(argc, argv, "--benchmark_repetitions"))
        args.push_back(repeated.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data(), print_help);
    if (count > 1) {
        unknown_flag(args[1]);
        return EXIT_USAGE;
    }
    if (flags.rejudge_without != rule::none && flags.rejudge.empty()) {
        std::fprintf(stderr, "xmmlab: --lab_rejudge_without goes with --lab_rejudge=TRACE\n");
        return EXIT_USAGE;
    }
    if (!flags.rejudge.empty())
        return rejudge_trace(flags.rejudge, flags.rejudge_without);

    // The cases chosen: going on from a run, as it chose them unless the
    // flags say otherwise.
    const std::string filter = !benchmark::GetBenchmarkFilter().empty() ? benchmark::GetBenchmarkFilter()
                               : earlier                               ? earlier->context.at("filter")
                                                                       : default_filter(families);
    const filtered chosen = filter_cases(filter, in_order);
    if (!chosen.refused.empty()) {
        std::fprintf(stderr, "xmmlab: %s\n", chosen.refused.c_str());
        return EXIT_USAGE;
    }
    const cache_sizes caches = caches_here();
    run_identity identity = machine_identity(caches);
    identity.insert(identity.end(), {{"xmmlab_version", xmmlab_version()},
                                     {"filter", filter},
                                     {"family_flags", family_flags},
                                     {"repetitions", std::to_string(repetitions)}});
    if (earlier) {
        std::string differs = how_it_differs(*earlier, identity);
        std::vector<std::string> names;
        for (const lab_case* c : chosen.cases)
            names.push_back(c->name);
        if (differs.empty() && names != earlier->cases)
            differs = "holds other cases than this run chooses (" + std::to_string(earlier->cases.size()) +
                      "; this run: " + std::to_string(names.size()) + ")";
        if (!differs.empty()) {
            std::fprintf(stderr, "xmmlab: --lab_resume: %s %s\n", flags.resume.c_str(), differs.c_str());
            return EXIT_USAGE;
        }
    }

    // What is measured: every repetition of every case chosen, but those
    // the run gone on from confirmed.
    std::vector<const lab_case*> measured_cases;
    for (const lab_case* c : chosen.cases)
        for (int i = 0; i < repetitions && !c->skip; ++i)
            if (!carried_of(c->name, i))
                measured_cases.push_back(c);
    if (truthy(flag_value(argc, argv, "--benchmark_list_tests", "false"))) {
        const lab_case* listed = nullptr;
        for (const lab_case* c : earlier ? measured_cases : chosen.cases)
            if (std::exchange(listed, c) != c)
                std::printf("%s\n", c->name.c_str());
        return EXIT_RAN;
    }
    if (earlier && measured_cases.empty()) {
        std::fprintf(stderr, "xmmlab: --lab_resume: %s holds every case confirmed (or skipped here): nothing to "
                     "measure again, nothing written\n", flags.resume.c_str());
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
    if (earlier)
        if (const std::string differs = how_it_differs(*earlier, {{"cycles_source", source_name(setup.cycles)}});
            !differs.empty()) {
            std::fprintf(stderr, "xmmlab: --lab_resume: %s %s\n", flags.resume.c_str(), differs.c_str());
            return EXIT_USAGE;
        }
    if (flags.counter == counter_choice::automatic && !setup.cycles.read)
        std::fprintf(stderr, "xmmlab: no hardware cycle counter (%s); core cycles are calibrated\n",
                     setup.cycles.note.c_str());

    // The outputs, beside their targets or apart from them until the run
    // ends.
    std::unique_ptr<output_file> trace_file, out_file;
    for (const auto& [path, file, flag] : {std::tuple{flags.trace, &trace_file, "--lab_trace"},
                                           std::tuple{out_path, &out_file, "--benchmark_out"}}) {
        if (path.empty())
            continue;
        *file = std::make_unique<output_file>(path, waiting_for_reader);
        if ((*file)->stream())
            continue;
        if (interrupt_signal()) {
            std::fprintf(stderr, "xmmlab: interrupted while waiting for a reader of %s: nothing was measured or "
                         "written\n", path.c_str());
            return EXIT_INTERRUPTED + interrupt_signal();
        }
        std::fprintf(stderr, "xmmlab: %s: cannot write %s (%s): nothing was measured or written\n", flag, path.c_str(),
                     std::strerror(errno));
        return EXIT_USAGE;
    }
    if (trace_file) {
        run.trace = trace_file->stream();
        trace_header(run.trace, cpu_info_here(), source_name(setup.cycles), setup.tsc_hz, flags.patience);
    }

    // The rounds: every case to measure, once a repetition, before the
    // harness reports them; in between, in their places, the repetitions
    // carried.
    machine = machine_instrument(setup);
    std::optional<progress_line> progress = progress_as(flags.progress);
    if (progress)
        run.progress = [&progress](const rounds_status& s) { progress->show(s, steady_seconds()); };
    const std::vector<case_result> measured = measure_cases(measured_cases, setup, run, *machine);
    std::size_t next = 0;
    for (const lab_case* c : chosen.cases)
        for (int i = 0; i < repetitions && !c->skip; ++i) {
            const carried* from = carried_of(c->name, i);
            results[c->name].push_back(from ? reported{NOT_MEASURED, from} : reported{measured[next++]});
        }
    run.progress = nullptr;
    if (progress)
        progress->clear();

    // The results, through Google Benchmark's reporters, one benchmark a
    // chosen case, its time the case's own.
    for (const lab_case* c : chosen.cases)
        benchmark::RegisterBenchmark(c->name.c_str(), run_case, *c)->UseManualTime()->Iterations(1);
    benchmark::SetBenchmarkFilter("all");
    add_context(setup, pinned_cpu, families, identity, caches.source);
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

    // The outputs moved into place, or written through, whole; after what
    // the run printed, which a file written through /dev/stdout follows.
    std::cout.flush();
    std::fflush(stdout);
    run.trace = nullptr;
    const bool trace_kept = !trace_file || keep(*trace_file, "", "--lab_trace");
    const bool out_kept = !out_file || keep(*out_file, out_text.str(), "--benchmark_out");
    const bool kept = trace_kept && out_kept;
    run_summary summary;
    summary.ran = static_cast<int>(tally.ran.size());
    summary.unstable = tally.unstable_rules();
    summary.moving = tally.moved();
    summary.skipped = static_cast<int>(tally.skipped.size());
    summary.not_measured = static_cast<int>(tally.not_measured.size());
    summary.rounds = run.rounds;
    summary.patience = flags.patience;
    summary.interrupted_by = run.cut_short ? interrupt_signal() : 0;
    for (const std::string& name : tally.carried)
        summary.carried += !tally.ran.contains(name);
    summary.resumed_from = flags.resume;
    const bool json_file = out_file && flag_value(argc, argv, "--benchmark_out_format", "json") == "json" &&
                           !truthy(flag_value(argc, argv, "--benchmark_report_aggregates_only", "false"));
    if (json_file && out_kept)
        summary.go_on = command_going_on(argc, argv, out_path);
    std::fputs(closing_line(summary).c_str(), stderr);
    if (interrupt_signal())
        return EXIT_INTERRUPTED + interrupt_signal();
    return kept && !run.refused ? EXIT_RAN : EXIT_MACHINE;
}
