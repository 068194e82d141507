/*
 * Splits the command line among three readers: take_lab_flags and take_family_flags remove
 * xmmlab's own --lab_ flags and each family's --<family>_ flags from an argument vector, so that
 * what is left can go on to Google Benchmark. check_harness_flags vets the library's flags whose
 * values xmmlab relies on, before the library reads them. value_of is the one parser of --name and
 * --name=VALUE that every lookup here shares, and flag_value lets a later occurrence override an
 * earlier one. prepare_help must run before print_help can be called, because print_help reads the
 * state it stores in file-local variables.
 */
#include "flags.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "exit_status.h"
#include "platform/platform.h"
#include "rejudge.h"

void unknown_flag(const char* arg)
{
    std::fprintf(stderr, "xmmlab: unknown flag %s (xmmlab --help lists the flags)\n", arg);
}

// Starts at args[1], so the program's name is never taken. An argument belongs to the last family
// in `families` that has a take_flag and whose --<name>_ prefix it starts with, so where one
// family's name begins another's, the later one in the span wins.
bool take_family_flags(std::vector<char*>& args, std::span<const family> families)
{
    // There is no increment in the loop header: a taken flag is erased, and erase already returns
    // the next argument.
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
        // `from` skips the two dashes, the family's name and the underscore. For a family named ab
        // and --ab_n=4, `from` is 5, `equals` is 6, the flag is "n" and the value is "4".
        const std::size_t from = std::strlen(owner->name) + 3, equals = arg.find('=');
        // Without '=', substr takes the rest of the argument. A bare --ab_n and --ab_n= both hand
        // the family an empty value.
        const std::string flag = arg.substr(from, equals == std::string::npos ? equals : equals - from);
        const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        // A non-null reason means the family refused the flag. Scanning stops there, and the flags
        // after it stay in args, unremoved.
        if (const char* why = owner->take_flag(flag, value)) {
            std::fprintf(stderr, "xmmlab: %s: %s\n", arg.c_str(), why);
            return false;
        }
        // Only a flag its family accepted is removed. Everything else stays for the later readers.
        a = args.erase(a);
    }
    return true;
}

// Needs the whole name followed by '=' or the end. "--lab_rejudge" does not match
// "--lab_rejudge_without=x", because the character after the name is '_'. The result points into
// `arg` itself.
const char* value_of(const char* arg, const char* name)
{
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0)
        return nullptr;
    // For "--lab_trace=t.json" and name "--lab_trace" (n is 11), arg[11] is '=', so the result is
    // "t.json". For a bare "--lab_trace" it is the empty string at arg[11].
    return arg[n] == '=' ? arg + n + 1 : arg[n] == '\0' ? arg + n : nullptr;
}

// True for any occurrence, whether bare or with a value, empty or not.
bool given(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i)
        if (value_of(argv[i], flag))
            return true;
    return false;
}

// Each match overwrites `value`, so the last occurrence on the command line decides.
std::string flag_value(int argc, char** argv, const char* flag, const char* fallback)
{
    std::string value = fallback;
    for (int i = 1; i < argc; ++i)
        if (const char* v = value_of(argv[i], flag))
            value = v;
    return value;
}

// An empty value, which a bare flag gives, falls through to the comparison in lower case and is
// true. "OFF" lowers to off and is false. A one-character "-" is false, because it is neither a
// letter nor a digit.
bool truthy(const std::string& v)
{
    if (v.size() == 1)
        return std::isalnum(static_cast<unsigned char>(v[0])) && !std::strchr("0fFnN", v[0]);
    std::string lower = v;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower != "false" && lower != "no" && lower != "off";
}

// Under auto, colour needs all three: standard output a terminal, TERM set, and TERM not "dumb".
// Any other value is read as the library reads a boolean.
benchmark::ConsoleReporter::OutputOptions console_options(int argc, char** argv)
{
    const std::string color = flag_value(argc, argv, "--benchmark_color", "auto");
    const char* term = std::getenv("TERM");
    const bool colored = color == "auto" ? isatty(STDOUT_FILENO) && term && std::strcmp(term, "dumb") != 0
                                         : truthy(color);
    const bool tabular = truthy(flag_value(argc, argv, "--benchmark_counters_tabular", "false"));
    // The enumerators or-ed together give an int, so the cast turns the combination back into the
    // option type.
    return static_cast<benchmark::ConsoleReporter::OutputOptions>(
        (colored ? benchmark::ConsoleReporter::OO_Color : 0) | (tabular ? benchmark::ConsoleReporter::OO_Tabular : 0));
}

// Joins the names of the families that do not run by default into a pattern that Google
// Benchmark's leading '-' negates. With families a (by default), b and c, the result is
// "-^(b|c)/". It is empty when every family runs by default.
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

void print_lab_flags(FILE* to)
{
    std::fprintf(to,
                 "xmmlab's own flags:\n"
                 "  --lab_counter=auto|perf|calibrated  where core cycles come from: the hardware's\n"
                 "                                      cycle counter where it counts (auto, the\n"
                 "                                      default), the counter or an error, or the\n"
                 "                                      clock chain\n"
                 "  --lab_patience=SECONDS              wall-clock time the run may spend waiting\n"
                 "                                      for quiet and measuring unconfirmed cases\n"
                 "                                      again, in rounds (default %g). A quiet host\n"
                 "                                      ends as soon as every case is confirmed (the\n"
                 "                                      report's rows: about 4 s on a Zen 5); busy\n"
                 "                                      stretches within the patience are waited\n"
                 "                                      out; a host busy throughout makes the run\n"
                 "                                      last the patience and leaves cases\n"
                 "                                      unconfirmed. Less patience gives a quicker\n"
                 "                                      answer on a busy host, with fewer cases\n"
                 "                                      confirmed (docs/output.md has the figures)\n"
                 "  --lab_trace=FILE                    every measurement, its sentinel readings\n"
                 "                                      and its verdict, as JSON Lines\n"
                 "  --lab_progress[=auto|on|off]        a line of progress on standard error while\n"
                 "                                      the cases are measured: on a terminal\n"
                 "                                      (auto, the default), also into a file or\n"
                 "                                      pipe, a line a second (on), or never (off)\n"
                 "  --lab_resume=FILE                   go on from the run FILE holds (its JSON,\n"
                 "                                      interrupted or not): its confirmed cases\n"
                 "                                      are kept as they were, the rest measured\n"
                 "                                      again, with its filter, repetitions and\n"
                 "                                      family flags, into one whole result\n"
                 "                                      (--benchmark_out=FILE may name FILE\n"
                 "                                      itself). A run of another machine, CPU,\n"
                 "                                      build or filter is refused\n"
                 "  --lab_rejudge=TRACE                 measure nothing: judge the measurements a\n"
                 "                                      --lab_trace file recorded again, with this\n"
                 "                                      build's rules, and print each case's line\n"
                 "                                      as the trace would hold it\n"
                 "  --lab_rejudge_without=RULE          with --lab_rejudge: leave out one rule of a\n"
                 "                                      measurement's judgement (stores, loads,\n"
                 "                                      round trip, kept, halves or parts)\n"
                 "  --version                           the build: the project's version and the\n"
                 "                                      commit of its sources\n",
                 DEFAULT_PATIENCE);
}

// Only arguments starting with --lab_ are looked at; the rest are left for the other readers.
// Unlike them, an unknown --lab_ flag is an error. A repeated flag overwrites the earlier value.
// On the first error, the flags before it have already been erased.
bool take_lab_flags(std::vector<char*>& args, lab_flags& flags)
{
    for (auto it = args.begin() + 1; it != args.end();) {
        const char* const arg = *it;
        if (std::strncmp(arg, "--lab_", 6) != 0) {
            ++it;
            continue;
        }
        if (const char* v = value_of(arg, "--lab_counter")) {
            if (std::strcmp(v, "auto") == 0)
                flags.counter = counter_choice::automatic;
            else if (std::strcmp(v, "perf") == 0)
                flags.counter = counter_choice::perf;
            else if (std::strcmp(v, "calibrated") == 0)
                flags.counter = counter_choice::calibrated;
            else {
                std::fprintf(stderr, "xmmlab: --lab_counter takes auto, perf or calibrated, not '%s'\n", v);
                return false;
            }
        } else if (const char* v = value_of(arg, "--lab_patience")) {
            // strtod with an end pointer tells a number from text. "2.5" and "1e3" pass. "", "3s",
            // "inf", "nan" and "-1" are refused, by no digits, by trailing text, by not being
            // finite, or by being negative. 0 is accepted.
            char* end = nullptr;
            const double seconds = std::strtod(v, &end);
            if (end == v || *end != '\0' || !std::isfinite(seconds) || seconds < 0) {
                std::fprintf(stderr, "xmmlab: --lab_patience takes a number of seconds, 0 or more, not '%s'\n", v);
                return false;
            }
            flags.patience = seconds;
        } else if (const char* v = value_of(arg, "--lab_trace")) {
            if (*v == '\0') {
                std::fprintf(stderr, "xmmlab: --lab_trace takes a file, --lab_trace=FILE\n");
                return false;
            }
            // The trace's file is checked here, before anything is measured, so a path the run
            // cannot write fails at once and not after the rounds.
            if (!writable_file(v)) {
                std::fprintf(stderr, "xmmlab: --lab_trace: cannot write %s (a file it can write, in an existing "
                             "folder)\n", v);
                return false;
            }
            flags.trace = v;
        } else if (const char* v = value_of(arg, "--lab_resume")) {
            // Only emptiness is checked here; nothing in this function opens the file.
            if (*v == '\0') {
                std::fprintf(stderr, "xmmlab: --lab_resume takes the JSON file of an earlier run, "
                             "--lab_resume=FILE\n");
                return false;
            }
            flags.resume = v;
        } else if (const char* v = value_of(arg, "--lab_rejudge")) {
            if (*v == '\0') {
                std::fprintf(stderr, "xmmlab: --lab_rejudge takes a trace (--lab_trace), --lab_rejudge=TRACE\n");
                return false;
            }
            flags.rejudge = v;
        } else if (const char* v = value_of(arg, "--lab_rejudge_without")) {
            // A false result from measurement_rule refuses the value. The message lists the
            // accepted names from measurement_rule_names.
            if (!measurement_rule(v, flags.rejudge_without)) {
                std::fprintf(stderr, "xmmlab: --lab_rejudge_without takes a rule that judges a measurement (%s), "
                             "not '%s'\n", measurement_rule_names().c_str(), v);
                return false;
            }
        } else if (const char* v = value_of(arg, "--lab_progress")) {
            if (std::strcmp(v, "auto") == 0)
                flags.progress = progress_shown::automatic;
            else if (*v == '\0' || std::strcmp(v, "on") == 0)
                flags.progress = progress_shown::always;
            else if (std::strcmp(v, "off") == 0)
                flags.progress = progress_shown::never;
            else {
                std::fprintf(stderr, "xmmlab: --lab_progress takes auto, on or off, not '%s'\n", v);
                return false;
            }
        } else {
            unknown_flag(arg);
            return false;
        }
        it = args.erase(it);
    }
    return true;
}

namespace {

// The first character must be a digit, which refuses " 3", "+3" and "-1" that strtol alone would
// take. The end pointer refuses "12abc", errno refuses overflow, and the range check refuses 0 and
// values above INT_MAX. An empty value fails on its first character.
bool whole_number_from_1(const char* v)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(v, &end, 10);
    return *v >= '0' && *v <= '9' && *end == '\0' && errno == 0 && n >= 1 && n <= INT_MAX;
}

}  // namespace

// Anything but the refused placement counts as writable, whether it is a new file, a replaced one
// or one written through.
bool writable_file(const char* path)
{
    return place_output(path).how != output_place::refused;
}

// Passes when either output is not given, or when place_output gives the two paths different
// `same` values. Only equal values make them one file.
bool one_file_one_output(const std::string& out, const std::string& trace)
{
    if (out.empty() || trace.empty() || place_output(out.c_str()).same != place_output(trace.c_str()).same)
        return true;
    std::fprintf(stderr, "xmmlab: --benchmark_out=%s and --lab_trace=%s are one file: give each output its own\n",
                 out.c_str(), trace.c_str());
    return false;
}

namespace {

bool time_unit(const char* v)
{
    for (const char* unit : {"ns", "us", "ms", "s"})
        if (std::strcmp(v, unit) == 0)
            return true;
    return false;
}

bool output_format(const char* v)
{
    for (const char* format : {"console", "json", "csv"})
        if (std::strcmp(v, format) == 0)
            return true;
    return false;
}

// The options xmmlab hands over to Google Benchmark that the library would
// take badly: a negative count of repetitions aborts it, none measures
// nothing and exits 0, a file it cannot create exits 1, and a wrong unit
// or format ends in its usage text.
const struct {
    // The flag exactly as value_of matches it.
    const char* flag;
    // The accepted values, put into the refusal message.
    const char* takes;
    // Takes the flag's value; an empty one for a bare flag.
    bool (*accepts)(const char* value);
} CHECKED_HARNESS_FLAGS[] = {
    {"--benchmark_repetitions", "a whole number, 1 or more", whole_number_from_1},
    {"--benchmark_out", "a file it can write, in an existing folder", writable_file},
    {"--benchmark_time_unit", "ns, us, ms or s", time_unit},
    {"--benchmark_format", "console, json or csv", output_format},
    {"--benchmark_out_format", "console, json or csv", output_format},
};

// Google Benchmark's options that do not fit how xmmlab measures: each
// case is measured in rounds until two measurements agree, before the
// harness reports it, so a repetition has one figure, not a time to fill;
// a warm-up would report nothing of its own.
const char* const REFUSED_HARNESS_FLAGS[] = {"--benchmark_min_time", "--benchmark_min_warmup_time"};

}  // namespace

// Every argument is tried against both tables, and the first refusal ends the check. A bare
// --benchmark_repetitions is refused, because whole_number_from_1 gets an empty value. A refused
// flag is refused even when bare, since value_of then returns the empty string, not null.
bool check_harness_flags(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const auto& f : CHECKED_HARNESS_FLAGS)
            if (const char* v = value_of(argv[i], f.flag); v && !f.accepts(v)) {
                std::fprintf(stderr, "xmmlab: %s takes %s, not '%s'\n", f.flag, f.takes, v);
                return false;
            }
        for (const char* flag : REFUSED_HARNESS_FLAGS)
            if (value_of(argv[i], flag)) {
                std::fprintf(stderr, "xmmlab: %s: xmmlab measures each case until two measurements agree, not for "
                             "a set time; for more figures give --benchmark_repetitions=N, for more time to wait "
                             "for quiet --lab_patience=SECONDS\n", argv[i]);
                return false;
            }
    }
    return true;
}

namespace {

// Set by prepare_help. False means the library called print_help over a bad value, not over
// --help.
bool help_asked = false;
// The families whose own flags print_help lists. The span must outlive the call to print_help.
std::span<const family> help_families;

// Google Benchmark's list of its flags, as the library prints it to
// standard output, but under xmmlab's name (the library names the program
// "benchmark" whatever it is called) and without those xmmlab refuses.
void print_harness_help()
{
    // Anything already buffered for standard output is flushed first, so that it goes to the real
    // output and not into the captured text.
    std::fflush(stdout);
    std::FILE* text = std::tmpfile();
    // `out` keeps the original standard output so that it can be put back. Descriptor 1 is then
    // pointed at the temporary file to catch the library's help.
    const int out = dup(STDOUT_FILENO);
    // If any step of the redirection fails, whatever was opened is closed and the library's help
    // is printed unedited.
    if (!text || out < 0 || dup2(fileno(text), STDOUT_FILENO) < 0) {
        if (text)
            std::fclose(text);
        if (out >= 0)
            close(out);
        benchmark::PrintDefaultHelp();
        return;
    }
    benchmark::PrintDefaultHelp();
    // Flushes the library's text into the temporary file before descriptor 1 goes back to the
    // original output; without this it would be written to the terminal unedited.
    std::fflush(stdout);
    dup2(out, STDOUT_FILENO);
    close(out);
    std::rewind(text);
    // `indent` is as wide as "benchmark ", so the library's continuation lines can be told apart.
    // They are re-indented below to the seven columns of "xmmlab ".
    const std::string name = "benchmark ", indent(name.size(), ' ');
    char line[1024];  // the library's lines are far shorter
    while (std::fgets(line, sizeof line, text)) {
        const std::string l = line;
        // Drops every line that shows a refused flag in the "[--flag=" form.
        if (std::any_of(std::begin(REFUSED_HARNESS_FLAGS), std::end(REFUSED_HARNESS_FLAGS),
                        [&l](const char* flag) { return l.find(std::string("[") + flag + "=") != std::string::npos; }))
            continue;
        if (l.starts_with(name))
            std::printf("xmmlab %s", l.c_str() + name.size());
        else if (l.starts_with(indent))
            std::printf("       %s", l.c_str() + indent.size());
        else
            std::fputs(l.c_str(), stdout);
    }
    std::fclose(text);
}

}  // namespace

// Must run before the harness may call print_help.
void prepare_help(bool asked, std::span<const family> families)
{
    help_asked = asked;
    help_families = families;
}

void print_help()
{
    // Without --help, a call here means Google Benchmark refused a flag's value. The run ends with
    // EXIT_USAGE instead of printing the help.
    if (!help_asked) {
        std::fprintf(stderr, "xmmlab: a Google Benchmark flag's value is not one it takes (see --help)\n");
        std::exit(EXIT_USAGE);
    }
    print_harness_help();
    print_lab_flags(stdout);
    for (const family& f : help_families)
        if (f.flags_help)
            std::fprintf(stdout, "the %s family's flags:\n%s", f.name, f.flags_help().c_str());
    // The families, and how a filter chooses among them.
    std::string all, by_default;
    // How many families run by default, which decides between "run" and "runs".
    int defaults = 0;
    // The first family that runs only on request, used for the filter example below.
    const family* asked_for = nullptr;
    for (const family& f : help_families) {
        all += std::string(" ") + f.name;
        if (f.by_default)
            by_default += std::string(defaults++ ? " " : "") + f.name;
        else if (!asked_for)
            asked_for = &f;
    }
    std::fprintf(stdout,
                 "the families:%s\n  without --benchmark_filter only %s run%s; a filter chooses among the cases of all",
                 all.c_str(), by_default.c_str(), defaults == 1 ? "s" : "");
    // The example is shown only where some family must be asked for.
    if (asked_for)
        std::fprintf(stdout, "\n  (--benchmark_filter=^%s/: the %s family's)", asked_for->name, asked_for->name);
    std::fprintf(stdout, ", which --benchmark_list_tests lists\n");
}
