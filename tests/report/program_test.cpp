// The program as a user runs it. Usage: program_test XMMBENCH QUICK_XMMBENCH
// where the second is the same program built with a short settle pause.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "driver/time_kernel.h"
#include "report_check.h"

namespace {

std::string program, quick_program;

struct result {
    int status;  // exit status, or 128 + signal
    std::string out;
};

// Runs a shell command line and captures its standard output.
result run(const std::string& command)
{
    result r{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        r.out.append(buf, n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return r;
}

std::string sh_quote(const std::string& path)
{
    return "'" + path + "'";
}

// The quick build runs the same code as the real program but for the
// settle pause. Arguments and the environment must change nothing.
TEST(Program, QuickRunPrintsTheReport)
{
    const result r = run("XMMBENCH_PASSES=1 " + sh_quote(quick_program) + " --help -v 7 2>&1");
    EXPECT_EQ(r.status, 0);
    check_report(r.out, "\n");
}

// The one full run (about 33 seconds) checks what only it can: the real
// program settles for SETTLE_MS before every row. The time between two
// lines is read from this side of a pipe, so half of it is required of each
// row, all of it of the whole run.
TEST(Program, FullRunSettlesBeforeEveryRow)
{
    using clock = std::chrono::steady_clock;
    FILE* pipe = popen(sh_quote(program).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    const auto start = clock::now();
    std::vector<std::pair<std::string, double>> lines;  // each with its seconds since the start
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe))
        lines.emplace_back(buf, std::chrono::duration<double>(clock::now() - start).count());
    const int raw = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
    std::cout << "captured report:\n";
    for (const auto& [line, seconds] : lines)
        std::cout << line;
    std::cout << std::flush;

    const double settle = SETTLE_MS / 1000.0;
    int rows = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i].first;
        if (line.find("_tp ") == std::string::npos && line.find("_lt ") == std::string::npos)
            continue;
        ++rows;
        EXPECT_GE(lines[i].second - lines[i - 1].second, settle / 2) << line;
    }
    EXPECT_EQ(rows, 32);
    ASSERT_FALSE(lines.empty());
    EXPECT_GE(lines.back().second, 32 * settle);
}

// A report that could not be written is a failure, and says so.
TEST(Program, UnwritableOutputFails)
{
    for (const char* redirect : {">&-", ">/dev/full"}) {
        SCOPED_TRACE(redirect);
        const result s = run("{ " + sh_quote(quick_program) + " " + redirect + "; echo \"status $?\"; } 2>&1");
        EXPECT_NE(s.out.find("could not be written"), std::string::npos) << s.out;
        EXPECT_EQ(s.out.find("status 0\n"), std::string::npos) << s.out;
        EXPECT_NE(s.out.find("status "), std::string::npos) << s.out;
    }
}

std::size_t count_lines(const std::string& path)
{
    std::ifstream in(path);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// Stopped halfway, a run leaves every row it completed in its output file,
// whole and in order.
TEST(Program, InterruptedRunKeepsItsCompletedRows)
{
    char path[] = "/tmp/xmmbench-interruptedXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fd, 1);
        execl(quick_program.c_str(), quick_program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count_lines(path) < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended before it was interrupted";

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    const std::string kept = text.str();
    ASSERT_GE(kept.size(), 8 * 41u) << kept;
    EXPECT_EQ(kept.back(), '\n') << "a partial line";
    EXPECT_EQ(kept.rfind("algorithm                         cycles\n"
                         "----------------------------------------\n"
                         "movdqa_ld_tp         ", 0), 0u) << kept;
    EXPECT_EQ(kept.size() % 41, 0u) << "only whole 40-character lines:\n" << kept;
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s XMMBENCH QUICK_XMMBENCH\n", argv[0]);
        return 2;
    }
    program = argv[1];
    quick_program = argv[2];
    return RUN_ALL_TESTS();
}
