#include "run.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "caches.h"
#include "cpu_info.h"
#include "kernels/cpu_features.h"
#include "measure.h"
#include "vector_features.h"

namespace {

lab_setup setup;

void run_case(benchmark::State& state, const lab_case& c)
{
    if (c.skip) {
        state.SkipWithError(c.skip);
        return;
    }
    case_result r{};
    for (auto _ : state)
        r = measure_case(c, setup);
    // No sample kept in any attempt: there is no figure to show, and a NaN
    // would make the JSON output unreadable to strict parsers.
    if (!std::isfinite(r.cycles_per_op) || !std::isfinite(r.ticks_per_op)) {
        state.SetLabel("unstable");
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
        state.counters[p.name] = p.value;
    std::string label = r.unstable ? "unstable" : "";
    if (c.read_back) {
        const readings more = c.read_back();
        for (const param& p : more.counters)
            state.counters[p.name] = p.value;
        if (!more.remark.empty())
            label += (label.empty() ? "" : ", ") + more.remark;
    }
    if (!label.empty())
        state.SetLabel(label);
}

// Takes the families' own flags (--<family>_<flag>=<value>) out of `args`
// and hands each to its family; false, having said why, when one is refused.
bool take_family_flags(std::vector<char*>& args, std::span<const family> families)
{
    for (auto a = args.begin() + 1; a != args.end();) {
        const std::string arg = *a;
        const family* owner = nullptr;
        for (const family& f : families)
            if (f.take_flag && arg.starts_with("--" + std::string(f.name) + "_"))
                owner = &f;
        if (!owner) {
            ++a;
            continue;
        }
        const std::size_t from = std::strlen(owner->name) + 3, equals = arg.find('=');
        const std::string flag = arg.substr(from, equals == std::string::npos ? equals : equals - from);
        const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        if (const char* why = owner->take_flag(flag, value)) {
            std::fprintf(stderr, "xmmlab: %s: %s\n", arg.c_str(), why);
            return false;
        }
        a = args.erase(a);
    }
    return true;
}

bool given(int argc, char** argv, const char* flag)
{
    const std::size_t n = std::strlen(flag);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, n) == 0 && (argv[i][n] == '=' || argv[i][n] == '\0'))
            return true;
    return false;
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

// The filter that leaves out the families that run only on request:
// "-^(sweep|split|wide)/".
std::string default_filter(std::span<const family> families)
{
    std::string prefixes;
    for (const family& f : families) {
        if (f.by_default)
            continue;
        if (!prefixes.empty())
            prefixes += '|';
        prefixes += f.name;
    }
    return prefixes.empty() ? "" : "-^(" + prefixes + ")/";
}

void add_context(const lab_setup& s, int pinned_cpu, std::span<const family> families)
{
    const cpu_info cpu = cpu_info_here();
    benchmark::AddCustomContext("cycles_source", cycles_source(s.counter));
    if (s.counter.fd < 0)
        benchmark::AddCustomContext("cycles_source_note", s.counter.refusal);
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
    if (!take_family_flags(args, families))
        return 1;
    const cpu_state cpu = cpu_state_here();
    for (const family& f : families)
        for (const lab_case& c : f.cases(cpu))
            benchmark::RegisterBenchmark(c.name.c_str(), run_case, c);

    // One measurement per repetition unless the user asks for a minimum time.
    char one_measurement[] = "--benchmark_min_time=0";
    if (!given(argc, argv, "--benchmark_min_time"))
        args.insert(args.begin() + 1, one_measurement);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    if (benchmark::GetBenchmarkFilter().empty())
        benchmark::SetBenchmarkFilter(default_filter(families));

    if (const char* missing = missing_sse_here()) {
        std::fprintf(stderr, "xmmlab: this processor lacks %s, which the kernels need\n", missing);
        return 1;
    }
    int pinned_cpu = -1;
    if (!prepare_lab(setup, pinned_cpu)) {
        std::fprintf(stderr, "xmmlab: cannot obtain two 16 KiB buffers in the low 4 GiB of the address space\n");
        return 1;
    }
    if (setup.counter.fd < 0)
        std::fprintf(stderr, "xmmlab: no hardware cycle counter (%s); core cycles are calibrated\n",
                     setup.counter.refusal.c_str());
    add_context(setup, pinned_cpu, families);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
