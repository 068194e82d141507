// Running xmmlab as a user does and reading what it wrote: shared by the
// tests of the Linux program and of the Windows one under Wine.
#ifndef XMMBENCH_TESTS_LAB_RUN_H
#define XMMBENCH_TESTS_LAB_RUN_H

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <vector>

struct result {
    int status;  // the exit status, or 128 + the signal that ended the program
    std::string out, err;
    int killed_by = 0;  // that signal, or 0 where the program exited
};

// `program` with `args` (quoted for the shell where they need it): its exit
// status, standard output and standard error.
result run(const std::string& program, const std::string& args);

// A run started and not yet waited for: `program` with `args`, its standard
// output into a file and its standard error into another, or onto a new
// pseudo-terminal, as if run in a terminal, where `on_terminal`.
struct started_run {
    int pid = -1;
    int terminal = -1;  // the pseudo-terminal's master side, or -1
    std::string out_path, err_path;
};
started_run start(const std::string& program, const std::string& args, bool on_terminal = false);

// Waits for a started run to end: its status (128 + the signal where one
// ended it), standard output and error (what the terminal showed).
result finish(started_run& r);

// Waits, for up to `seconds`, until the started run has taken delivery of
// the signal `signal` sent to it; false when it has not in time.
bool wait_until_delivered(const started_run& r, int signal, double seconds);

// Waits, for up to `seconds`, until the file at `path` holds `lines` lines;
// false when it does not in time.
bool wait_for_lines(const std::string& path, int lines, double seconds);

// The whole text of a file, or "" where there is none.
std::string file_text(const std::string& path);

// `s` quoted for the shell.
std::string sh_quote(const std::string& s);

using json = nlohmann::json;

// The context and the benchmarks of the harness's JSON output; both empty
// when the output is not JSON.
struct json_run {
    json context = json::object();
    json benchmarks = json::array();
};

json_run parse(const std::string& text);

// A value as a number: counters are numbers, the context's values strings
// ("2100000000"); NaN where there is none.
double number(const json& object, const char* key);

// A string value, or "" where there is none.
std::string string_of(const json& object, const char* key);

std::vector<std::string> lines(const std::string& text);

// A mistake on the command line that xmmlab refuses before any case runs:
// its arguments, the exit status and a part of the one-line message.
struct bad_input {
    const char* args;
    int status;
    const char* message;
};
extern const std::span<const bad_input> BAD_INPUTS;

// Checks that `r`, the run of xmmlab with `--benchmark_format=json` and the
// input's arguments, refused it as it should: the status, the message and
// nothing measured.
void expect_refused(const result& r, const bad_input& input);

// A value a flag does not take, xmmlab's own or one of Google Benchmark's
// that xmmlab checks before handing it over: the argument (to be quoted for
// the shell) and the start of the one line that refuses it, after
// "xmmlab: ".
struct bad_value {
    std::string args;
    std::string message;
};

// The table; the files it names lie in `temp_dir` (a plain file made there
// stands for a folder that is not one).
std::vector<bad_value> bad_values(const std::string& temp_dir);

// Checks that `r`, a run with the value's argument, refused it in one line
// that names the flag and what it takes, with status 2 and nothing on
// standard output.
void expect_refused_in_one_line(const result& r, const bad_value& value);

#endif
