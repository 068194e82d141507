#include "reporters.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <type_traits>
#include <utility>

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// A reporter of kind R that tidies the runs before it reports them, and the
// context without the library's warning.
template <class R>
class tidy : public R {
public:
    template <class... Args>
    explicit tidy(const parameter_names& p, Args... args) : R(args...), params(p) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // CSV has one header, from the counters of the first runs it is
        // given, and the library stops at a counter that comes later (a
        // mem case beyond the core's caches after one within them, a
        // forward case after a default row): it is given every run at once,
        // at the end, each without a counter leaving its column empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        constexpr bool csv = std::is_same_v<R, benchmark::CSVReporter>;
#pragma GCC diagnostic pop
        if constexpr (csv) {
            const std::vector<Run> tidy_runs = tidied(runs, params);
            held.insert(held.end(), tidy_runs.begin(), tidy_runs.end());
        } else {
            R::ReportRuns(tidied(runs, params));
        }
    }
    void Finalize() override
    {
        if (!held.empty())
            R::ReportRuns(held);
        held.clear();
        R::Finalize();
    }
    bool ReportContext(const benchmark::BenchmarkReporter::Context& context) override
    {
        std::ostream& err = this->GetErrorStream();
        std::ostringstream text;
        this->SetErrorStream(&text);
        const bool ok = R::ReportContext(context);
        this->SetErrorStream(&err);
        err << without_debug_warning(text.str());
        return ok;
    }

private:
    parameter_names params;
    std::vector<Run> held;  // CSV's runs until the end
};

class both : public benchmark::BenchmarkReporter {
public:
    both(std::unique_ptr<BenchmarkReporter> d, std::unique_ptr<BenchmarkReporter> f)
        : display(std::move(d)), file(std::move(f))
    {
    }
    bool ReportContext(const Context& context) override
    {
        const bool shown = display->ReportContext(context);
        return file->ReportContext(context) && shown;
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        display->ReportRuns(runs);
        file->ReportRuns(runs);
    }
    void Finalize() override
    {
        display->Finalize();
        file->Finalize();
    }

private:
    std::unique_ptr<BenchmarkReporter> display, file;
};

}  // namespace

std::unique_ptr<benchmark::BenchmarkReporter> both_reporters(std::unique_ptr<benchmark::BenchmarkReporter> display,
                                                             std::unique_ptr<benchmark::BenchmarkReporter> file)
{
    return std::make_unique<both>(std::move(display), std::move(file));
}

std::string without_debug_warning(const std::string& context)
{
    std::string kept;
    std::istringstream lines(context);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("***WARNING*** Library was built as DEBUG."))
            kept += line + '\n';
    return kept;
}

std::vector<Run> tidied(std::vector<Run> runs, const parameter_names& params)
{
    // The share of each case's repetitions that were unstable, and that
    // moved with the host's traffic: the means of their 0/1 flags, on the
    // case's mean row.
    std::map<std::string, double> unstable_share, moving_share;
    for (const Run& r : runs)
        if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean")
            for (auto& [flag, share] : {std::pair{"unstable", &unstable_share}, std::pair{"moves", &moving_share}})
                if (const auto u = r.counters.find(flag); u != r.counters.end())
                    (*share)[r.run_name.str()] = u->second.value;
    const auto repetitions_flagged = [](const std::map<std::string, double>& shares, const Run& r) {
        const auto share = shares.find(r.run_name.str());
        return share == shares.end() ? 0 : std::lround(share->second * static_cast<double>(r.repetitions));
    };
    for (Run& r : runs) {
        r.run_name.time_type.clear();
        r.run_name.iterations.clear();
        if (r.run_type != Run::RT_Aggregate)
            continue;
        r.report_label.clear();
        r.counters.erase("measured_in");  // which run measured a repetition: no statistic of it says anything
        if (r.aggregate_name != "mean" && r.aggregate_name != "median") {
            for (const std::string& p : params)
                r.counters.erase(p);
            for (const char* flag : {"unstable", "moves", "moments"})
                r.counters.erase(flag);
            std::erase_if(r.counters, [](const auto& c) { return !std::isfinite(c.second.value); });
            continue;
        }
        if (r.aggregate_name == "median")
            for (const char* flag : {"unstable", "moves"})
                r.counters.erase(flag);
        const std::string of = " of " + std::to_string(r.repetitions) + " repetitions";
        const long flagged = repetitions_flagged(unstable_share, r), moving = repetitions_flagged(moving_share, r);
        if (flagged > 0)
            r.report_label = "unstable in " + std::to_string(flagged) + of;
        if (moving > 0)
            r.report_label += (flagged > 0 ? ", " : "") + std::string("moving in ") + std::to_string(moving) + of;
    }
    return runs;
}

std::unique_ptr<benchmark::BenchmarkReporter> tidy_reporter(const std::string& format,
                                                            benchmark::ConsoleReporter::OutputOptions console_options,
                                                            const parameter_names& params)
{
    if (format == "console")
        return std::make_unique<tidy<benchmark::ConsoleReporter>>(params, console_options);
    if (format == "json")
        return std::make_unique<tidy<benchmark::JSONReporter>>(params);
    if (format == "csv") {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return std::make_unique<tidy<benchmark::CSVReporter>>(params);
#pragma GCC diagnostic pop
    }
    return nullptr;
}
