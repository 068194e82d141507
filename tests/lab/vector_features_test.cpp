// Which widths a processor and its OS allow, decided on CPUID and XGETBV
// values.
#include <gtest/gtest.h>

#include <cstring>

#include "lab/harness/vector_features.h"

namespace {

// Checks missing_feature against a table of cpu_state values, each with the expected reason for
// SSE3, AVX and AVX-512, and then pins the full wording of the AVX and AVX-512 reasons. The
// constants are the standard CPUID bit positions: SSE3, OSXSAVE and AVX in leaf 1 ECX, and AVX512F
// in leaf 7 EBX.
constexpr uint32_t SSE3 = 1u << 0, OSXSAVE = 1u << 27, AVX = 1u << 28;
constexpr uint32_t AVX512F = 1u << 16;
constexpr uint32_t HAS_ALL = SSE3 | OSXSAVE | AVX;

// A reason is null (the feature can be used) or holds the given words.
struct features_case {
    const char* what;
    cpu_state cpu;
    const char* sse3;
    const char* avx;
    const char* avx512;
};

// The AVX-512 verdict depends on AVX, so wherever AVX is refused, AVX-512 expects "(no AVX)". For
// example, 0x67 lacks the 0x80 bit that 0xe7 has, so only AVX-512 fails there, with "ZMM state".
const features_case CASES[] = {
    {"everything enabled", {0xd, HAS_ALL, AVX512F, 0xe7}, nullptr, nullptr, nullptr},
    {"AVX but no AVX-512", {0xd, HAS_ALL, 0, 0x7}, nullptr, nullptr, "no AVX512F"},
    {"no SSE3", {0xd, OSXSAVE | AVX, 0, 0x7}, "SSE3", nullptr, "no AVX512F"},
    {"plain SSE machine", {0x5, SSE3, 0, 0}, nullptr, "(no AVX)", "no AVX512F"},
    {"AVX without OSXSAVE: XCR0 unread", {0xd, SSE3 | AVX, AVX512F, 0}, nullptr, "YMM state", "(no AVX)"},
    {"OS saves XMM only", {0xd, HAS_ALL, AVX512F, 0x3}, nullptr, "YMM state", "(no AVX)"},
    {"OS saves YMM but not the AVX-512 state", {0xd, HAS_ALL, AVX512F, 0x7}, nullptr, nullptr, "ZMM state"},
    {"OS saves opmask and ZMM0..15 but not ZMM16..31", {0xd, HAS_ALL, AVX512F, 0x67}, nullptr, nullptr,
     "ZMM state"},
    {"leaf 7 not there, its bits stale", {0x6, HAS_ALL, AVX512F, 0xe7}, nullptr, nullptr, "no AVX512F"},
    {"AVX512F without AVX", {0xd, SSE3 | OSXSAVE, AVX512F, 0xe7}, nullptr, "(no AVX)", "(no AVX)"},
};

void expect_reason(const char* got, const char* want)
{
    // A null want means the feature must be usable. Streaming got on failure shows the unexpected
    // reason.
    if (!want) {
        EXPECT_EQ(got, nullptr) << got;
    } else {
        // ASSERT keeps strstr from being given null. It returns only from this helper, so the
        // other features are still checked.
        ASSERT_NE(got, nullptr) << "expected a reason with \"" << want << "\"";
        EXPECT_NE(std::strstr(got, want), nullptr) << got;
    }
}

TEST(VectorFeatures, DecideOnCpuidAndXgetbv)
{
    for (const features_case& c : CASES) {
        // Labels each failure with the case's name.
        SCOPED_TRACE(c.what);
        expect_reason(missing_feature(vector_feature::sse3, c.cpu), c.sse3);
        expect_reason(missing_feature(vector_feature::avx, c.cpu), c.avx);
        expect_reason(missing_feature(vector_feature::avx512, c.cpu), c.avx512);
    }
}

TEST(VectorFeatures, AvxAndAvx512ReasonsNameTheirFeature)
{
    const cpu_state none{0x1, 0, 0, 0};
    EXPECT_STREQ(missing_feature(vector_feature::avx, none), "AVX not enabled by this processor/OS (no AVX)");
    EXPECT_STREQ(missing_feature(vector_feature::avx512, none),
                 "AVX-512 not enabled by this processor/OS (no AVX512F)");
}

}  // namespace
