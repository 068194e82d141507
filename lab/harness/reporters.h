// Google Benchmark's reporters, with the rows of statistics over
// repetitions put right for xmmlab's counters: a parameter or the
// `unstable` flag has no spread, so the `_stddev` and `_cv` rows carry
// neither, nor any counter whose spread is not a number (the coefficient of
// variation of a counter that is 0 throughout would read -nan%), and no
// statistics row is labelled like a case: the `_mean` and `_median` rows say
// how many repetitions were unstable, the `_mean` row's `unstable` being
// their share. No statistics row says which run measured a repetition
// (`measured_in`, in a run that went on from others).
#ifndef XMMBENCH_LAB_REPORTERS_H
#define XMMBENCH_LAB_REPORTERS_H

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

// The names of the counters that are a case's parameters (offset, size, ...).
using parameter_names = std::vector<std::string>;

// The context as Google Benchmark words it (line by line), less the line a
// library built without NDEBUG (as Debian's is) adds, "***WARNING*** Library was built as
// DEBUG. Timings may be affected.": xmmlab times the kernels with its own
// code, not with the library's timers. The JSON context keeps the fact
// (library_build_type).
std::string without_debug_warning(const std::string& context);

// `runs` as xmmlab reports them (see above), named as the cases are: the
// library would add "/iterations:1/manual_time" to the name of a benchmark
// that runs once and reports its own time, as every case does.
std::vector<benchmark::BenchmarkReporter::Run> tidied(std::vector<benchmark::BenchmarkReporter::Run> runs,
                                                      const parameter_names& params);

// A reporter for `format` ("console", "json" or "csv"; null for another);
// the console one with colour and tabular counters as `console_options` says.
std::unique_ptr<benchmark::BenchmarkReporter> tidy_reporter(const std::string& format,
                                                            benchmark::ConsoleReporter::OutputOptions console_options,
                                                            const parameter_names& params);

// Reports to `display` and to `file` alike. The run's file
// (--benchmark_out) is xmmlab's to write, whole, when the run ends: the
// library's own file output would empty it before anything ran.
std::unique_ptr<benchmark::BenchmarkReporter> both_reporters(std::unique_ptr<benchmark::BenchmarkReporter> display,
                                                             std::unique_ptr<benchmark::BenchmarkReporter> file);

#endif
