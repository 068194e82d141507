// The result line, and the refusal of a processor without SSE2 or SSE3.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/report.h"
#include "driver/run_benchmark.h"
#include "kernels/cpu_features.h"

namespace {

struct line_case {
    const char* name;
    uintptr_t arg;
    uint64_t t0, t1;
    uint32_t ops;
    const char* line;
};

const line_case LINES[] = {
    {"movd_movd_lt", 0, 0, 768000, 768000,
     "movd_movd_lt         00000000      1.000\n"},
    {"movdqu_st_tp", 0x00410008, 100, 100 + 432384, 768000,
     "movdqu_st_tp         00410008      0.563\n"},
    {"movdqa_ld_tp", 0x7fff0000, 0, 3, 2,
     "movdqa_ld_tp         7FFF0000      1.500\n"},
    // A figure of 100 or more widens the number field, never cuts it.
    {"movd_lddqu_ld_lt", 0xABCDE000, 0, 123456789, 1000,
     "movd_lddqu_ld_lt     ABCDE000     123456.789\n"},
    // The counter wrapped between the two reads: the unsigned difference.
    {"lddqu_ld_tp", 0x1000, ~uint64_t{0} - 99, 668, 768,
     "lddqu_ld_tp          00001000      1.000\n"},
    // A difference with the top bit set is still a positive number.
    {"movdqa_st_tp", 0x1000, 0, uint64_t{1} << 63, 1u << 31,
     "movdqa_st_tp         00001000     4294967296.000\n"},
    // A tie in the third decimal is rounded correctly (to even here).
    {"movdqu_ld_tp", 0x1001, 0, 816000, 768000,
     "movdqu_ld_tp         00001001      1.062\n"},
};

TEST(ResultLine, Formats)
{
    for (const auto& c : LINES) {
        SCOPED_TRACE(c.line);
        char label[LABEL_SIZE];
        format_label(label, c.name, reinterpret_cast<const void*>(c.arg));
        EXPECT_EQ(std::strlen(label), 29u);
        char line[LINE_SIZE];
        format_result_line(line, label, cycles_per_op(c.t0, c.t1, c.ops));
        EXPECT_STREQ(line, c.line);
    }
}

TEST(ResultLine, TheFrameIsAsWideAsALine)
{
    EXPECT_EQ(std::strlen(REPORT_HEADER), 41u);
    EXPECT_EQ(std::strlen(REPORT_SEPARATOR), 41u);
    EXPECT_EQ(std::string(REPORT_HEADER).find("cycles"), 34u);
}

constexpr uint32_t SSE3 = 1u << 0, SSE2 = 1u << 26;  // leaf 1's ECX and EDX

TEST(CpuFeatures, NamesWhatIsMissing)
{
    struct {
        uint32_t ecx, edx;
        const char* missing;
    } cases[] = {
        {SSE3, SSE2, nullptr},
        {0xffffffff, 0xffffffff, nullptr},
        {0, SSE2, "SSE3"},
        {SSE3, 0, "SSE2"},
        {0, 0, "SSE2 and SSE3"},
        {~SSE3, ~SSE2, "SSE2 and SSE3"},
    };
    for (const auto& c : cases) {
        const char* got = missing_sse(c.ecx, c.edx);
        if (c.missing == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.missing);
    }
    EXPECT_EQ(missing_sse_here(), nullptr) << "this machine has both";
}

// Fed a processor that lacks what the kernels need, the report says so and
// fails before its first line.
TEST(CpuFeatures, TheReportRefusesAProcessorWithoutThem)
{
    const struct {
        cpu_leaf1 cpu;
        const char* missing;
    } cases[] = {
        {{SSE3, 0}, "SSE2"},
        {{0, SSE2}, "SSE3"},
        {{0, 0}, "SSE2 and SSE3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = run_benchmark(c.cpu);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, std::string("xmmbench: this processor lacks ") + c.missing + ", which the kernels need\n");
    }
}

}  // namespace
