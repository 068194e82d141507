// xmmlab's command line: its own flags (--lab_...), the families' own
// (--<family>_<flag>=VALUE) and what it reads of Google Benchmark's.
#ifndef XMMBENCH_LAB_FLAGS_H
#define XMMBENCH_LAB_FLAGS_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "cycle_source.h"
#include "lab/case.h"
#include "progress.h"
#include "rounds.h"

// xmmlab's own flags, as given or by default.
struct lab_flags {
    counter_choice counter = counter_choice::automatic;
    double patience = DEFAULT_PATIENCE;
    std::string trace;  // the trace's file, or none
    progress_shown progress = progress_shown::automatic;
    std::string resume;  // the earlier run to go on from (--lab_resume), or none
    std::string rejudge;  // a trace to judge again instead of measuring (--lab_rejudge), or none
    rule rejudge_without = rule::none;  // the rule the re-judgement leaves out (--lab_rejudge_without)
};

// Takes xmmlab's own flags out of `args` into `flags`. An unknown flag that
// starts with --lab_ or a value a flag does not take: false, and one line
// on standard error.
bool take_lab_flags(std::vector<char*>& args, lab_flags& flags);

// Takes the families' own flags (--<family>_<flag>=<value>) out of `args`
// and hands each to its family; false, having said why, when one is refused.
bool take_family_flags(std::vector<char*>& args, std::span<const family> families);

void print_lab_flags(FILE* to);

// The value of `arg` if it is `--name=VALUE` (empty for a bare `--name`),
// else null.
const char* value_of(const char* arg, const char* name);

bool given(int argc, char** argv, const char* flag);

// The value the last `flag` in argv gives (empty for a bare `--flag`), or
// `fallback` where none does.
std::string flag_value(int argc, char** argv, const char* flag, const char* fallback);

// A Google Benchmark boolean flag's value as the library reads it: true for
// a bare flag and for any text but false, no and off (in any case) and a
// single character that is 0, f, n or neither letter nor digit.
bool truthy(const std::string& v);

// The console's options as Google Benchmark's own flags ask for them.
benchmark::ConsoleReporter::OutputOptions console_options(int argc, char** argv);

// The filter that leaves out the families that run only on request:
// "-^(sweep|split|wide)/".
std::string default_filter(std::span<const family> families);

// Checks the values of the Google Benchmark options that xmmlab hands over
// and the library would take badly (--benchmark_repetitions, _out,
// _time_unit, _format, _out_format) and refuses those that do not fit how
// xmmlab measures (--benchmark_min_time, _min_warmup_time); false, having
// said in one line which flag takes what, when one is refused.
bool check_harness_flags(int argc, char** argv);

// A file the run can write (place_output in platform/platform.h): a file
// it may write to (replaced, or, for a pipe or a device, written through),
// after any links, or a new one in an existing folder it may write into;
// a file the run replaces must have a folder that takes the temporary file
// written first.
bool writable_file(const char* path);

// The two outputs, where both are given, are two files: false, having said
// so in one line that names both flags, where they are one (the same file
// after links, or the same new path).
bool one_file_one_output(const std::string& out, const std::string& trace);

// Says, in one line, that `arg` is no flag xmmlab takes.
void unknown_flag(const char* arg);

// What print_help needs: whether --help was asked for, and the families
// whose own flags it lists.
void prepare_help(bool asked, std::span<const family> families);

// Called by the harness for --help, and for a flag whose value it does not
// take (it then ends the run with status 0, which would hide the mistake).
void print_help();

#endif
