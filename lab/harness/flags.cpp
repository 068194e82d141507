#include "flags.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "run.h"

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

const char* value_of(const char* arg, const char* name)
{
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0)
        return nullptr;
    return arg[n] == '=' ? arg + n + 1 : arg[n] == '\0' ? arg + n : nullptr;
}

bool given(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i)
        if (value_of(argv[i], flag))
            return true;
    return false;
}

std::string flag_value(int argc, char** argv, const char* flag, const char* fallback)
{
    std::string value = fallback;
    for (int i = 1; i < argc; ++i)
        if (const char* v = value_of(argv[i], flag))
            value = v;
    return value;
}

bool truthy(const std::string& v)
{
    return v.empty() || v == "true" || v == "yes" || v == "1" || v == "t" || v == "y" || v == "on";
}

benchmark::ConsoleReporter::OutputOptions console_options(int argc, char** argv)
{
    const std::string color = flag_value(argc, argv, "--benchmark_color", "auto");
    const char* term = std::getenv("TERM");
    const bool colored = color == "auto" ? isatty(STDOUT_FILENO) && term && std::strcmp(term, "dumb") != 0
                                         : truthy(color);
    const bool tabular = truthy(flag_value(argc, argv, "--benchmark_counters_tabular", "false"));
    return static_cast<benchmark::ConsoleReporter::OutputOptions>(
        (colored ? benchmark::ConsoleReporter::OO_Color : 0) | (tabular ? benchmark::ConsoleReporter::OO_Tabular : 0));
}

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
                 "  --lab_patience=SECONDS              wall-clock time the run may spend measuring\n"
                 "                                      unconfirmed cases again (default %g), one\n"
                 "                                      case at most %g%% of it\n"
                 "  --lab_trace=FILE                    every measurement, its sentinel readings\n"
                 "                                      and its verdict, as JSON Lines\n",
                 DEFAULT_PATIENCE, CASE_PATIENCE_SHARE * 100);
}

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
            flags.trace = v;
        } else {
            std::fprintf(stderr, "xmmlab: unknown flag %s\n", arg);
            print_lab_flags(stderr);
            return false;
        }
        it = args.erase(it);
    }
    return true;
}

namespace {

bool help_asked = false;
std::span<const family> help_families;

}  // namespace

void prepare_help(bool asked, std::span<const family> families)
{
    help_asked = asked;
    help_families = families;
}

void print_help()
{
    if (!help_asked) {
        std::fprintf(stderr, "xmmlab: a flag's value is not one the harness takes "
                             "(--benchmark_format and --benchmark_out_format take console, json or csv)\n");
        std::exit(EXIT_USAGE);
    }
    benchmark::PrintDefaultHelp();
    print_lab_flags(stdout);
    for (const family& f : help_families)
        if (f.flags_help)
            std::fprintf(stdout, "the %s family's flags:\n%s", f.name, f.flags_help().c_str());
}
