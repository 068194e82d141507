#include "reporters.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// A reporter of kind R that tidies the runs before it reports them, and the
// context without the library's warning.
template <class R>
class tidy : public R {
public:
    template <class... Args>
    explicit tidy(const parameter_names& p, Args... args) : R(args...), params(p) {}
    void ReportRuns(const std::vector<Run>& runs) override { R::ReportRuns(tidied(runs, params)); }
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
    // The share of each case's repetitions that were unstable: the mean of
    // their 0/1 flags, on the case's mean row.
    std::map<std::string, double> unstable_share;
    for (const Run& r : runs)
        if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean")
            if (const auto u = r.counters.find("unstable"); u != r.counters.end())
                unstable_share[r.run_name.str()] = u->second.value;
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
            r.counters.erase("unstable");
            std::erase_if(r.counters, [](const auto& c) { return !std::isfinite(c.second.value); });
            continue;
        }
        if (r.aggregate_name == "median")
            r.counters.erase("unstable");
        const auto share = unstable_share.find(r.run_name.str());
        const long flagged = share == unstable_share.end()
                                 ? 0 : std::lround(share->second * static_cast<double>(r.repetitions));
        if (flagged > 0)
            r.report_label = "unstable in " + std::to_string(flagged) + " of " + std::to_string(r.repetitions) +
                             " repetitions";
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
