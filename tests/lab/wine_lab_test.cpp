// xmmlab.exe, the x64 Windows build, under Wine: the default rows with
// their JSON written to a file, a short run of every family, the trace, and
// the mistakes the Linux program refuses, refused alike. Figures are not
// checked, only that every row and counter is there and readable.
// Usage: wine_lab_test WINE XMMLAB_EXE PREFIX XMMLAB
// (XMMLAB: the Linux build, whose refusals the Windows one must repeat).
// PREFIX is made first if it is not there, and one Wine session started
// there for all the runs, so that Wine's words on making it and on booting
// are not read as xmmlab's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lab/families.h"
#include "lab/harness/run.h"
#include "lab/harness/vector_features.h"
#include "lab_run.h"

namespace {

std::string wine, exe, linux_xmmlab;

// The figures are not checked: a short patience keeps a busy host from
// lengthening the runs.
result run_exe(const std::string& args)
{
    return run(wine, sh_quote(exe) + " --lab_patience=2 " + args);
}

// Text-mode output ends its lines with CR LF on Windows.
std::string without_cr(std::string s)
{
    std::erase(s, '\r');
    return s;
}

// What a refusal says: the last line on standard error, with the program's
// path as the system shows it (`shown_as`) put as "xmmlab". The lines before
// it may differ (where there is no cycle counter, each system says why).
std::string refusal(const std::string& err, const std::string& shown_as)
{
    const std::vector<std::string> all = lines(without_cr(err));
    std::string last = all.empty() ? "" : all.back();
    if (const std::size_t at = last.find(shown_as); at != std::string::npos)
        last.replace(at, shown_as.size(), "xmmlab");
    return last;
}

// The path a Windows program run under Wine sees for a file of this system.
std::string wine_path(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// A measured row: its three figures and the unstable flag are numbers and
// the label says why when it is unstable; a skipped row says why instead.
void expect_row(const json& b)
{
    if (b.value("error_occurred", false)) {
        EXPECT_FALSE(string_of(b, "error_message").empty());
        return;
    }
    for (const char* counter : {"ticks_per_op", "cycles_per_op", "ns_per_op", "unstable"})
        EXPECT_TRUE(b.contains(counter) && b.at(counter).is_number()) << counter;
    const double unstable = number(b, "unstable");
    EXPECT_TRUE(unstable == 0 || unstable == 1) << unstable;
    EXPECT_EQ(string_of(b, "label").starts_with("unstable: "), unstable == 1) << string_of(b, "label");
}

std::vector<std::string> names_of(const json& benchmarks)
{
    std::vector<std::string> names;
    for (const json& b : benchmarks)
        names.push_back(string_of(b, "name"));
    return names;
}

TEST(WineLab, DefaultRowsWithJsonOut)
{
    const std::string out_file = ::testing::TempDir() + "wine_lab_default.json";
    std::filesystem::remove(out_file);
    const result r = run_exe("--benchmark_out=" + sh_quote(out_file) + " --benchmark_out_format=json");
    ASSERT_EQ(r.status, EXIT_RAN) << r.err;
    const json_run run = parse(file_text(out_file));

    std::vector<std::string> want;
    for (const lab_case& c : family_named("report")->cases(cpu_state_here()))
        want.push_back(c.name);
    EXPECT_EQ(names_of(run.benchmarks), want);
    for (const json& b : run.benchmarks) {
        SCOPED_TRACE(string_of(b, "name"));
        EXPECT_FALSE(b.value("error_occurred", false)) << string_of(b, "error_message");
        expect_row(b);
    }
    // No counter on Windows: calibrated cycles, saying why.
    EXPECT_EQ(string_of(run.context, "cycles_source"), "calibrated");
    EXPECT_EQ(string_of(run.context, "cycles_source_note"), "Windows offers programs no hardware cycle counter");
    for (const char* key : {"tsc_hz", "cpu_vendor", "cpu_family", "pinned_cpu", "cache_source", "families"})
        EXPECT_EQ(run.context.count(key), 1u) << key;
    EXPECT_GT(number(run.context, "tsc_hz"), 1e8);
    EXPECT_NE(r.err.find("xmmlab: " + std::to_string(want.size()) + " cases ran in "), std::string::npos) << r.err;
}

// One or two cases of every family in one run (mem's smallest working sets;
// its 2 MiB pages run only where the account may lock pages in memory, and
// are skipped saying so otherwise), with the trace: its lines are JSON, the
// processor first, then the measurements of the cases.
TEST(WineLab, EveryFamilyAndTheTrace)
{
    const std::vector<std::string> want = {
        "movd_movd_lt",
        "sweep/movdqu_ld_tp/offset:1",
        "split/line/movdqu_ld_tp/offset:0",
        "wide/ymm/vmovdqu_ld_tp/offset:1",
        "forward/movdqu/store:0/load:-16",
        "chain/movd_movdqu_ld_lt/forward/offset:1/steps:768",
        "window/movdqu_ld_tp/offset:4/window:64",
        "mem/movdqu_ld_tp/offset:0/size:16384/pages:4k",
        "mem/movd_movdqu_ld_lt/random/offset:56/size:16384/pages:4k",
        "mem/movdqu_st_tp/offset:1/size:16384/pages:2m",
    };
    std::string filter;
    for (const std::string& name : want)
        filter += (filter.empty() ? "" : "|") + name;
    const std::string trace = ::testing::TempDir() + "wine_lab.trace";
    std::filesystem::remove(trace);
    const result r = run_exe("--benchmark_format=json --mem_max_size=65536 --lab_trace=" + sh_quote(trace) +
                             " " + sh_quote("--benchmark_filter=^(" + filter + ")$"));
    ASSERT_EQ(r.status, EXIT_RAN) << r.err;
    const json_run run = parse(r.out);
    EXPECT_EQ(names_of(run.benchmarks), want) << r.out;
    for (const json& b : run.benchmarks) {
        SCOPED_TRACE(string_of(b, "name"));
        expect_row(b);
        if (string_of(b, "name").starts_with("mem/") && !b.value("error_occurred", false)) {
            EXPECT_TRUE(b.contains("huge_share") && b.at("huge_share").is_number());
        }
    }
    const json& huge = run.benchmarks.back();
    if (huge.value("error_occurred", false)) {
        EXPECT_NE(string_of(huge, "error_message").find("SeLockMemoryPrivilege"), std::string::npos);
    }

    const std::vector<std::string> traced = lines(file_text(trace));
    ASSERT_FALSE(traced.empty());
    EXPECT_EQ(json::parse(traced[0]).at("trace"), "xmmlab");
    std::set<std::string> cases;
    for (std::size_t i = 1; i < traced.size(); ++i) {
        const json m = json::parse(traced[i], nullptr, false);
        ASSERT_TRUE(m.is_object()) << traced[i];
        cases.insert(m.at("case").get<std::string>());
    }
    for (const json& b : run.benchmarks)
        if (!b.value("error_occurred", false)) {
            EXPECT_EQ(cases.count(string_of(b, "name")), 1u) << string_of(b, "name");
        }
}

// Each mistake is refused as the Linux program refuses it: the same status
// and the same closing words on standard error.
TEST(WineLab, BadInputStopsTheRunAsOnLinux)
{
    for (const bad_input& c : BAD_INPUTS) {
        SCOPED_TRACE(c.args);
        const std::string args = std::string("--benchmark_format=json ") + c.args;
        const result r = run_exe(args);
        expect_refused(r, c);
        const result on_linux = run(linux_xmmlab, args);
        EXPECT_EQ(r.status, on_linux.status);
        EXPECT_EQ(refusal(r.err, wine_path(exe)), refusal(on_linux.err, linux_xmmlab));
    }
}

// Each value a flag does not take is refused in the same one line.
TEST(WineLab, BadValueRefusedInOneLineAsOnLinux)
{
    for (const bad_value& c : bad_values(::testing::TempDir())) {
        SCOPED_TRACE(c.args);
        const std::string args = "--benchmark_filter=^movd_movd_lt$ " + sh_quote(c.args);
        const result r = run_exe(args);
        expect_refused_in_one_line(r, c);
        const result on_linux = run(linux_xmmlab, args);
        EXPECT_EQ(r.status, on_linux.status);
        EXPECT_EQ(without_cr(r.err), on_linux.err);
    }
}

TEST(WineLab, NoCycleCounterToAskFor)
{
    const result r = run_exe("--lab_counter=perf --benchmark_filter=^movd_movd_lt$");
    EXPECT_EQ(r.status, EXIT_MACHINE);
    EXPECT_EQ(without_cr(r.err), "xmmlab: --lab_counter=perf: no hardware cycle counter here "
                                 "(Windows offers programs no hardware cycle counter)\n");
    EXPECT_EQ(r.out.find("cycles_per_op"), std::string::npos) << r.out;
}

// The outputs written to what the user named, as on Linux: through a link
// to its target, the link staying a link, and through to NUL. (Wine shows
// no link whose target is not there: such a link is replaced.)
TEST(WineLab, OutputsThroughALinkAndToNul)
{
    const std::string dir = ::testing::TempDir() + "wine_lab_named/";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "real.json") << "{\"an earlier run\": 1}\n";
    std::filesystem::create_symlink("real.json", dir + "link.json");
    const result r = run_exe("--benchmark_filter=^movd_movd_lt$ --benchmark_format=json --benchmark_out=" +
                             sh_quote(dir + "link.json") + " --lab_trace=NUL");
    ASSERT_EQ(r.status, EXIT_RAN) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "link.json"));
    EXPECT_EQ(without_cr(file_text(dir + "real.json")), without_cr(r.out));
    EXPECT_EQ(parse(without_cr(r.out)).benchmarks.size(), 1u);
}

// The temporary file a run writes beside `target`, once there: its name
// carries the Windows process's id, which Linux does not show.
std::string temporary_of(const std::string& target, double seconds)
{
    const std::filesystem::path at(target);
    const std::string stem = at.filename().string() + ".";
    for (int tries = 0; tries < seconds * 50; ++tries) {
        for (const auto& entry : std::filesystem::directory_iterator(at.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(stem) && name.ends_with(".part"))
                return entry.path().string();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

// Ctrl-C reaches xmmlab.exe as the console's Ctrl-C event (Wine turns
// SIGINT into it): the run ends as on Linux, with 130, whole JSON and a
// whole trace in place of the earlier files. A second ends it at once,
// leaves the earlier files as they were and says so.
TEST(WineLab, InterruptedRunKeepsWhatItMeasured)
{
    const std::string out = ::testing::TempDir() + "wine_lab_interrupted.json";
    const std::string trace = ::testing::TempDir() + "wine_lab_interrupted.trace";
    const std::string earlier = "{\"an earlier run\": 1}\n";
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "twice" : "once");
        std::ofstream(out) << earlier;
        std::ofstream(trace) << earlier;
        started_run running = start(wine, sh_quote(exe) + " --benchmark_filter=^sweep/ --benchmark_format=json "
                                          "--benchmark_out=" + sh_quote(out) + " --lab_trace=" + sh_quote(trace));
        ASSERT_GT(running.pid, 0);
        const std::string part = temporary_of(trace, 120);
        ASSERT_FALSE(part.empty());
        ASSERT_TRUE(wait_for_lines(part, 4, 120));
        kill(running.pid, SIGINT);
        if (twice) {
            ASSERT_TRUE(wait_until_delivered(running, SIGINT, 10));
            kill(running.pid, SIGINT);
        }
        const result r = finish(running);
        EXPECT_EQ(r.status, EXIT_INTERRUPTED + SIGINT) << r.err;
        EXPECT_FALSE(std::filesystem::exists(part));
        if (twice) {
            EXPECT_EQ(file_text(out), earlier);
            EXPECT_EQ(file_text(trace), earlier);
            EXPECT_TRUE(without_cr(r.err).ends_with("\nxmmlab: interrupted again: ended at once, nothing written; " +
                                                    trace + " and " + out + " stand as they were\n"))
                << r.err;
            continue;
        }
        const json_run run = parse(r.out);
        EXPECT_EQ(string_of(run.context, "interrupted"), "Ctrl-C");
        EXPECT_EQ(run.benchmarks.size(), family_named("sweep")->cases(cpu_state_here()).size());
        int measured = 0;
        for (const json& b : run.benchmarks)
            measured += !b.value("error_occurred", false);
        EXPECT_GT(measured, 0);
        EXPECT_EQ(without_cr(file_text(out)), without_cr(r.out));
        for (const std::string& line : lines(without_cr(file_text(trace))))
            EXPECT_TRUE(json::parse(line, nullptr, false).is_object()) << line;
        EXPECT_NE(without_cr(r.err).find("xmmlab: interrupted by Ctrl-C in round "), std::string::npos) << r.err;
    }
}

// The copy shipped in the zip, from its own folder: one row.
TEST(WineLab, OneRow)
{
    const result r = run_exe("--benchmark_format=json --benchmark_filter=^movd_movd_lt$");
    ASSERT_EQ(r.status, EXIT_RAN) << r.err;
    const json_run run = parse(r.out);
    ASSERT_EQ(run.benchmarks.size(), 1u) << r.out;
    EXPECT_EQ(string_of(run.benchmarks[0], "name"), "movd_movd_lt");
    expect_row(run.benchmarks[0]);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WINE XMMLAB_EXE PREFIX XMMLAB\n", argv[0]);
        return 2;
    }
    wine = argv[1];
    exe = argv[2];
    setenv("WINEPREFIX", argv[3], 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    linux_xmmlab = argv[4];
    // One Wine session (its server and Wine's own background programs) for
    // all the runs. Debian's wineserver script starts every server with -p0:
    // the server and its background programs end as soon as a program does,
    // and a run read through a pipe returns only once they have (they hold
    // the pipe), so the next run connects to a server that is ending: on a
    // busy host it is sometimes let in and then dropped, and dies with "wine
    // client error:0: recvmsg: Connection reset by peer". Each run also booted
    // the whole session again, seconds on a busy host. The session's output
    // goes to a log of its own: its server and background programs keep open
    // what their first program had, and a run's output pipe would never end.
    // The server's persistence counts only while no program runs: far longer
    // than any pause between two runs here, it still ends a session that a
    // killed test leaves behind.
    const std::string server = sh_quote((std::filesystem::path(wine).parent_path() / "wineserver").string());
    const std::string log = ::testing::TempDir() + "wine_session.log";
    const std::string to_log = " </dev/null >>" + sh_quote(log) + " 2>&1";
    std::filesystem::remove(log);
    std::filesystem::create_directories(argv[3]);
    std::system((server + " -w").c_str());
    if (std::system((server + " -p60" + to_log).c_str()) != 0 ||
        std::system((sh_quote(wine) + " wineboot --init" + to_log).c_str()) != 0)
        std::fprintf(stderr, "wine_lab_test: the Wine session did not start (see %s)\n", log.c_str());
    const int status = RUN_ALL_TESTS();
    std::system((server + " -k").c_str());
    return status;
}
