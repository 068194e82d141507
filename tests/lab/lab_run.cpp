#include "lab_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "lab/harness/run.h"

result run(const std::string& program, const std::string& args)
{
    const std::string err_file = ::testing::TempDir() + "lab_run.err";
    result r{-1, {}, {}};
    FILE* pipe = popen((sh_quote(program) + " " + args + " 2>" + sh_quote(err_file)).c_str(), "r");
    if (!pipe)
        return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        r.out.append(buf, n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::ifstream err(err_file);
    std::stringstream text;
    text << err.rdbuf();
    r.err = text.str();
    return r;
}

std::string sh_quote(const std::string& s)
{
    return "'" + s + "'";
}

json_run parse(const std::string& text)
{
    const json whole = json::parse(text, nullptr, false);
    if (!whole.is_object())
        return {};
    return {whole.value("context", json::object()), whole.value("benchmarks", json::array())};
}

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
    return v != object.end() && v->is_string() ? v->get<std::string>() : "";
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

namespace {

const bad_input BAD[] = {
    {"'--benchmark_filter=['", EXIT_USAGE, "xmmlab: --benchmark_filter=[ is not a valid regular expression ("},
    {"--benchmark_filter=nomatch", EXIT_USAGE, "xmmlab: --benchmark_filter=nomatch matches no case"},
    {"--benchmark_list_tests --benchmark_filter=nomatch", EXIT_USAGE, "--benchmark_filter=nomatch matches no case"},
    {"--lab_cycles=perf", EXIT_USAGE, "unknown flag --lab_cycles=perf"},
    {"--lab_trace=/nonexistent/dir/trace", EXIT_USAGE, "--lab_trace: cannot write /nonexistent/dir/trace"},
    {"--no_such_flag", EXIT_USAGE, "unrecognized command-line flag: --no_such_flag"},
    {"--benchmark_min_time=soon", EXIT_USAGE, "xmmlab: --benchmark_min_time=soon: xmmlab measures each case"},
    {"--benchmark_color=", EXIT_USAGE, "a Google Benchmark flag's value is not one it takes"},
};

}  // namespace

const std::span<const bad_input> BAD_INPUTS = BAD;

void expect_refused(const result& r, const bad_input& input)
{
    EXPECT_EQ(r.status, input.status);
    EXPECT_NE(r.err.find(input.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("cycles_per_op"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("cases ran"), std::string::npos) << r.err;
}

std::vector<bad_value> bad_values(const std::string& temp_dir)
{
    const std::string file = temp_dir + "lab_run.file";
    std::ofstream(file).put('\n');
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
    EXPECT_EQ(r.err.rfind("xmmlab: " + value.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}
