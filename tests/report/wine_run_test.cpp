// The 64-bit Windows build run whole under Wine, in a fresh prefix: the
// same report as on Linux, every line ended by CR LF (text-mode output),
// exit status 0. Usage: wine_run_test WINE PROGRAM PREFIX
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/wait.h>

#include "report_check.h"

namespace {

std::string wine, program, prefix;

std::string sh_quote(const std::string& s)
{
    return "'" + s + "'";
}

TEST(Wine, WindowsBuildPrintsTheReportWithCrLf)
{
    std::filesystem::remove_all(prefix);
    const std::string env = "WINEPREFIX=" + sh_quote(prefix) + " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
    FILE* pipe = popen((env + sh_quote(wine) + " " + sh_quote(program)).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.append(buf, n);
    const int raw = pclose(pipe);
    // Wine's server outlives the program by a few seconds: wait for it.
    const std::string server = (std::filesystem::path(wine).parent_path() / "wineserver").string();
    std::system((env + sh_quote(server) + " -w").c_str());

    std::cout << "captured report:\n" << out << std::flush;
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    check_report(out, "\r\n");
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WINE PROGRAM PREFIX\n", argv[0]);
        return 2;
    }
    wine = argv[1];
    program = argv[2];
    prefix = argv[3];
    return RUN_ALL_TESTS();
}
