/*
 * Runs a program under test through the shell and collects its exit status, standard output and
 * standard error, either to the end in one call (run) or started in the background and gathered
 * later (start, then finish). Output goes to temporary files named from a per-process stem; with
 * on_terminal, standard error goes to a pseudo-terminal that finish drains while it polls for the
 * exit. A started_run must go through finish, which reaps the process, closes the terminal and
 * removes the files. The other helpers wait for a signal's delivery or a line count, read and
 * quote files, pull values out of JSON with "context" and "benchmarks", and hold tables of refused
 * flags with the messages xmmlab must give.
 */
#include "lab_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so that the shell inherits the test's own environment.
extern char** environ;

#include "lab/harness/run.h"

namespace {

// The stem of a run's own files: tests of other build trees may run at the
// same time, and Wine's background programs keep the files of the run that
// started them and may write to them later, where a later run reading the
// same name would take their words for its own.
std::string new_stem()
{
    // The process id plus a call counter keep stems apart. For example, the third call in process
    // 4242 gives TempDir() + "lab_run.4242.3".
    static int runs = 0;
    return ::testing::TempDir() + "lab_run." + std::to_string(getpid()) + "." + std::to_string(++runs);
}

}  // namespace

// The args are pasted in unquoted, so a caller can pass several words or its own quoting. Standard
// output is read through the pipe, and standard error goes to a file that is read only after
// pclose, once the program has finished writing it.
result run(const std::string& program, const std::string& args)
{
    const std::string err_file = new_stem() + ".err";
    // A status of -1 with empty text means popen itself failed.
    result r{-1, {}, {}};
    FILE* pipe = popen((sh_quote(program) + " " + args + " 2>" + sh_quote(err_file)).c_str(), "r");
    if (!pipe)
        return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        r.out.append(buf, n);
    const int raw = pclose(pipe);
    // A death by signal becomes 128 plus the signal, as shells report it. SIGKILL (9) gives 137.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::ifstream err(err_file);
    std::stringstream text;
    text << err.rdbuf();
    r.err = text.str();
    std::remove(err_file.c_str());
    return r;
}

started_run start(const std::string& program, const std::string& args, bool on_terminal)
{
    started_run r;
    const std::string stem = new_stem();
    r.out_path = stem + ".out";
    r.err_path = stem + ".err";
    // The shell gives way to the program (exec), so that a signal sent to
    // the process id reaches the program itself.
    std::string command = "exec " + sh_quote(program) + " " + args + " >" + sh_quote(r.out_path);
    // In the child, standard error becomes the follower side of the terminal, and both terminal
    // descriptors are then closed, so the program keeps only its standard error on it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int follower = -1;
    if (on_terminal) {
        // If openpty fails, nothing is spawned. finish treats a negative pid as a run that never
        // started.
        if (openpty(&r.terminal, &follower, nullptr, nullptr, nullptr) != 0)
            return r;
        posix_spawn_file_actions_adddup2(&actions, follower, STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, r.terminal);
        posix_spawn_file_actions_addclose(&actions, follower);
    } else {
        // Without a terminal, standard error goes to its own file, which finish reads after the
        // exit.
        command += " 2>" + sh_quote(r.err_path);
    }
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    // r.pid is set only when the spawn succeeds.
    if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        r.pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the follower side, so reads on r.terminal stop returning data
    // once the program has gone.
    if (follower >= 0)
        close(follower);
    return r;
}

result finish(started_run& r)
{
    result out{-1, {}, {}};
    // A run that never started gives status -1 and empty text, without waiting.
    if (r.pid < 0)
        return out;
    int raw = 0;
    for (;;) {
        // A terminal is read while the program runs: a full one would hold
        // the program up.
        if (r.terminal >= 0) {
            pollfd ready{r.terminal, POLLIN, 0};
            char buf[4096];
            // The 50 ms poll timeout also serves as the pause between exit checks.
            if (poll(&ready, 1, 50) > 0)
                if (const ssize_t n = read(r.terminal, buf, sizeof buf); n > 0)
                    out.err.append(buf, static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // With WNOHANG, waitpid returns 0 while the program still runs, so the loop keeps going.
        if (waitpid(r.pid, &raw, WNOHANG) == r.pid)
            break;
    }
    if (r.terminal >= 0) {
        char buf[4096];
        pollfd ready{r.terminal, POLLIN, 0};
        // A zero timeout drains only what is already buffered. A read of 0 or less after the exit
        // ends the loop.
        while (poll(&ready, 1, 0) > 0) {
            const ssize_t n = read(r.terminal, buf, sizeof buf);
            if (n <= 0)
                break;
            out.err.append(buf, static_cast<std::size_t>(n));
        }
        close(r.terminal);
        // Resetting the descriptor and, below, the pid makes a second finish return the -1 result
        // instead of touching closed or reaped resources.
        r.terminal = -1;
    } else {
        out.err = file_text(r.err_path);
    }
    out.out = file_text(r.out_path);
    // Both names are removed whichever mode ran. Removing a file that was never created just
    // fails.
    std::remove(r.out_path.c_str());
    std::remove(r.err_path.c_str());
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // killed_by keeps the signal apart, since status alone cannot tell a signal from an exit code
    // of 128 or more.
    out.killed_by = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    r.pid = -1;
    return out;
}

bool wait_until_delivered(const started_run& r, int signal, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The /proc masks give signal n at bit n-1. SIGTERM (15) is 0x4000.
    const unsigned long long bit = 1ULL << (signal - 1);
    while (std::chrono::steady_clock::now() < until) {
        // Linux shows the signals pending for the thread and for the process.
        std::istringstream status(file_text("/proc/" + std::to_string(r.pid) + "/status"));
        bool pending = false;
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
                pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
        // If the process is gone, the status file reads as empty, nothing shows as pending, and
        // this counts as delivered.
        if (!pending)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Only newline characters are counted, so a last line without one does not count. A missing file
// reads as empty and keeps the loop waiting.
bool wait_for_lines(const std::string& path, int lines, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = file_text(path);
        if (std::count(text.begin(), text.end(), '\n') >= lines)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string file_text(const std::string& path)
{
    // Binary mode keeps the bytes as they are. A missing or unreadable file yields an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sh_quote(const std::string& s)
{
    // Inside single quotes, the shell takes spaces and other special characters literally.
    return "'" + s + "'";
}

json_run parse(const std::string& text)
{
    // With exceptions off, text that is not JSON gives a discarded value, which is not an object
    // and so yields an empty json_run. A missing key falls back to an empty object or array.
    const json whole = json::parse(text, nullptr, false);
    if (!whole.is_object())
        return {};
    return {whole.value("context", json::object()), whole.value("benchmarks", json::array())};
}

// Numbers come back as doubles. Strings go through strtod, so "2.5" gives 2.5 and "abc" gives 0. A
// missing key or any other type gives NaN.
double number(const json& object, const char* key)
{
    const auto v = object.find(key);
    if (v == object.end())
        return NAN;
    if (v->is_number())
        return v->get<double>();
    return v->is_string() ? std::strtod(v->get_ref<const std::string&>().c_str(), nullptr) : NAN;
}

std::string string_of(const json& object, const char* key)
{
    const auto v = object.find(key);
    // A missing key and a non-string value both give an empty string.
    return v != object.end() && v->is_string() ? v->get<std::string>() : "";
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline drops each newline and adds no empty entry after a final one. "a\nb\n" gives {"a",
    // "b"}.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

namespace {

// Each entry holds the arguments as the shell sees them, the exit status expected and a piece of
// the standard error expected. The first entry is quoted so that the bracket reaches the program
// as is.
const bad_input BAD[] = {
    {"'--benchmark_filter=['", EXIT_USAGE, "xmmlab: --benchmark_filter=[ is not a valid regular expression ("},
    {"--benchmark_filter=nomatch", EXIT_USAGE, "xmmlab: --benchmark_filter=nomatch matches no case"},
    {"--benchmark_list_tests --benchmark_filter=nomatch", EXIT_USAGE, "--benchmark_filter=nomatch matches no case"},
    {"--lab_cycles=perf", EXIT_USAGE, "unknown flag --lab_cycles=perf"},
    {"--lab_trace=/nonexistent/dir/trace", EXIT_USAGE, "--lab_trace: cannot write /nonexistent/dir/trace"},
    {"--no_such_flag", EXIT_USAGE, "xmmlab: unknown flag --no_such_flag (xmmlab --help lists the flags)"},
    {"--benchmark_out=lab_run.one --lab_trace=./lab_run.one", EXIT_USAGE,
     "xmmlab: --benchmark_out=lab_run.one and --lab_trace=./lab_run.one are one file: give each output its own"},
    {"--benchmark_min_time=soon", EXIT_USAGE, "xmmlab: --benchmark_min_time=soon: xmmlab measures each case"},
    {"--benchmark_color=", EXIT_USAGE, "a Google Benchmark flag's value is not one it takes"},
};

}  // namespace

const std::span<const bad_input> BAD_INPUTS = BAD;

// Besides checking the status and the message, this requires that no result field appears on
// standard output and no run summary on standard error, so the refusal came before any case was
// measured.
void expect_refused(const result& r, const bad_input& input)
{
    EXPECT_EQ(r.status, input.status);
    EXPECT_NE(r.err.find(input.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("cycles_per_op"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("cases ran"), std::string::npos) << r.err;
}

// temp_dir is joined straight onto names, so it must end with a separator. A plain file is made so
// that paths beneath it cannot be written, and lab_run.none.json is removed so that reading it
// fails with "No such file or directory".
std::vector<bad_value> bad_values(const std::string& temp_dir)
{
    const std::string file = temp_dir + "lab_run.file";
    // The file holds a single newline, which the rejudge case expects to be read as holding no
    // measurement.
    std::ofstream(file).put('\n');
    std::remove((temp_dir + "lab_run.none.json").c_str());
    return {
        {"--lab_counter=fast", "--lab_counter takes auto, perf or calibrated, not 'fast'"},
        {"--lab_counter", "--lab_counter takes auto, perf or calibrated, not ''"},
        {"--lab_patience=soon", "--lab_patience takes a number of seconds, 0 or more, not 'soon'"},
        {"--lab_patience=-1", "--lab_patience takes a number of seconds, 0 or more, not '-1'"},
        {"--lab_patience=nan", "--lab_patience takes a number of seconds"},
        {"--lab_patience=3s", "--lab_patience takes a number of seconds, 0 or more, not '3s'"},
        {"--lab_trace", "--lab_trace takes a file"},
        {"--lab_trace=" + file + "/t.jsonl", "--lab_trace: cannot write " + file + "/t.jsonl"},
        {"--lab_progress=maybe", "--lab_progress takes auto, on or off, not 'maybe'"},
        {"--lab_bogus=1", "unknown flag --lab_bogus=1 (xmmlab --help lists the flags)"},
        {"--benchmark_bogus=1", "unknown flag --benchmark_bogus=1 (xmmlab --help lists the flags)"},
        {"--lab_resume", "--lab_resume takes the JSON file of an earlier run, --lab_resume=FILE"},
        {"--lab_rejudge", "--lab_rejudge takes a trace (--lab_trace), --lab_rejudge=TRACE"},
        {"--lab_rejudge=" + temp_dir + "lab_run.none.json",
         "--lab_rejudge: cannot read " + temp_dir + "lab_run.none.json (No such file or directory)"},
        {"--lab_rejudge=" + file, "--lab_rejudge: " + file + " holds no measurement"},
        {"--lab_rejudge_without=round trip", "--lab_rejudge_without goes with --lab_rejudge=TRACE"},
        {"--lab_rejudge_without=agreement",
         "--lab_rejudge_without takes a rule that judges a measurement (stores, loads, round trip, kept, halves, "
         "parts), not 'agreement'"},
        {"--lab_rejudge_without=round_trip",
         "--lab_rejudge_without takes a rule that judges a measurement (stores, loads, round trip, kept, halves, "
         "parts), not 'round_trip'"},
        {"--lab_resume=" + temp_dir + "lab_run.none.json",
         "--lab_resume: " + temp_dir + "lab_run.none.json cannot be read (No such file or directory)"},
        {"--benchmark_min_time=0.5", "--benchmark_min_time=0.5: xmmlab measures each case until two measurements "
                                     "agree"},
        {"--benchmark_min_warmup_time=1", "--benchmark_min_warmup_time=1: xmmlab measures each case"},
        {"--benchmark_repetitions=-3", "--benchmark_repetitions takes a whole number, 1 or more, not '-3'"},
        {"--benchmark_repetitions=0", "--benchmark_repetitions takes a whole number, 1 or more, not '0'"},
        {"--benchmark_repetitions=many", "--benchmark_repetitions takes a whole number, 1 or more, not 'many'"},
        {"--benchmark_repetitions=3000000000", "--benchmark_repetitions takes a whole number, 1 or more"},
        {"--benchmark_out=" + file + "/o.json", "--benchmark_out takes a file it can write, in an existing folder"},
        {"--benchmark_out=" + temp_dir, "--benchmark_out takes a file it can write"},
        {"--benchmark_out=", "--benchmark_out takes a file it can write"},
        {"--benchmark_time_unit=days", "--benchmark_time_unit takes ns, us, ms or s, not 'days'"},
        {"--benchmark_format=xml", "--benchmark_format takes console, json or csv, not 'xml'"},
        {"--benchmark_out_format=xml", "--benchmark_out_format takes console, json or csv, not 'xml'"},
    };
}

void expect_refused_in_one_line(const result& r, const bad_value& value)
{
    EXPECT_EQ(r.status, EXIT_USAGE);
    // rfind with position 0 finds the prefix only at the start, so the error must begin with
    // "xmmlab: " followed by the message.
    EXPECT_EQ(r.err.rfind("xmmlab: " + value.message, 0), 0u) << r.err;
    // Exactly one newline: the refusal is a single line with nothing else on standard error.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}
