// The trace's lines read back with a JSON parser: every key with the value
// written, the values all different, so that no two can change places
// unseen.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lab/harness/build_version.h"
#include "lab/harness/judge.h"
#include "lab/harness/measure.h"
#include "lab/harness/policy.h"
#include "lab/harness/trace.h"

namespace {

using json = nlohmann::json;

// The lines `write` puts into a file, each parsed.
std::vector<json> written(const std::function<void(std::FILE*)>& write)
{
    std::FILE* f = std::tmpfile();
    // ASSERT_* cannot be used in a function that returns a value, so a failed tmpfile is recorded
    // with EXPECT and an empty list is returned; the callers' size assertions then fail.
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    write(f);
    // The writer leaves the position at the end of the file, so without rewinding, getline would
    // find nothing and every test would see zero lines.
    std::rewind(f);
    std::vector<json> lines;
    char* line = nullptr;
    std::size_t size = 0;
    // POSIX getline grows the one buffer as needed and reuses it on each call, so it is freed once
    // after the loop; json::parse throws on a malformed line, which fails the test.
    while (getline(&line, &size, f) != -1)
        lines.push_back(json::parse(line));
    std::free(line);
    std::fclose(f);
    return lines;
}

}  // namespace

TEST(LabTrace, HeaderReadsBack)
{
    // The quote, tab and backslash in vendor and brand only read back unchanged if the header
    // escapes them as JSON strings.
    const cpu_info cpu{"Authentic\"AMD", "AMD EPYC\t9B45 \\ 64-Core", 26, 2, 1, true};
    const std::vector<json> lines =
        written([&](std::FILE* f) { trace_header(f, cpu, "calibrated", 2600000000.4, 3.5); });
    ASSERT_EQ(lines.size(), 1u);
    // The whole object is compared, so an extra key, a missing one or a renamed setting fails the
    // test, not only a wrong value.
    const json want = {
        {"trace", "xmmlab"},
        {"version", TRACE_VERSION},
        {"xmmlab_version", xmmlab_version()},
        {"cpu",
         {{"vendor", "Authentic\"AMD"},
          {"brand", "AMD EPYC\t9B45 \\ 64-Core"},
          {"family", 26},
          {"model", 2},
          {"stepping", 1},
          {"hypervisor", true}}},
        {"cycles_source", "calibrated"},
        {"tsc_hz", 2600000000},
        {"patience", 3.5},
        {"settings",
         {{"case_samples", CASE_SAMPLES},
          {"sentinel_samples", SENTINEL_SAMPLES},
          {"watch_every", WATCH_EVERY},
          {"store_fraction_tolerance", STORE_FRACTION_TOLERANCE},
          {"store_tolerance", STORE_TOLERANCE},
          {"load_tolerance", LOAD_TOLERANCE},
          {"round_trip_tolerance", ROUND_TRIP_TOLERANCE},
          {"min_kept", MIN_KEPT},
          {"parts_agreement", PARTS_AGREEMENT},
          {"placements", PLACEMENTS},
          {"agreement", AGREEMENT},
          {"shared_agreement", SHARED_AGREEMENT},
          {"moments", MOMENTS},
          {"moment_samples", MOMENT_SAMPLES},
          {"spread_outside", SPREAD_OUTSIDE}}},
        {"policy", policy_text()},
    };
    EXPECT_EQ(lines[0], want) << lines[0].dump();
}

// The policy as the tools read it: blank-separated name=value pairs, each
// name once, each value a plain decimal number that reads back as the
// constant, tolerances below a percent and counts in the thousands alike.
TEST(LabTrace, PolicyReadsBack)
{
    std::istringstream pairs(policy_text());
    std::map<std::string, double> read;
    // Splitting at whitespace with >> skips runs of blanks, which is why doubled blanks are
    // checked separately below.
    for (std::string pair; pairs >> pair;) {
        SCOPED_TRACE(pair);
        const std::size_t equals = pair.find('=');
        ASSERT_NE(equals, std::string::npos);
        const std::string name = pair.substr(0, equals), value = pair.substr(equals + 1);
        EXPECT_TRUE(std::regex_match(name, std::regex("[a-z][a-z_]*"))) << name;
        // A sign, an exponent such as 1e-05 or a leading dot fails this pattern, so small
        // tolerances must be written out in plain decimals.
        EXPECT_TRUE(std::regex_match(value, std::regex("[0-9]+(\\.[0-9]+)?"))) << value;
        // emplace keeps the first value and returns false for a name already read, which reports
        // the duplicate.
        EXPECT_TRUE(read.emplace(name, std::strtod(value.c_str(), nullptr)).second) << "twice: " << name;
    }
    EXPECT_EQ(policy_text().find("  "), std::string::npos);
    // With names unique, an equal count means every knob appears once and nothing else does.
    ASSERT_EQ(read.size(), policy_knobs().size());
    for (const knob& k : policy_knobs())
        EXPECT_EQ(read.at(k.name), k.value) << k.name;
    // These checks go against the named constants directly, so an error in the knob table itself
    // is still caught.
    EXPECT_EQ(read.at("agreement"), AGREEMENT);
    EXPECT_EQ(read.at("store_tolerance"), STORE_TOLERANCE);
    EXPECT_EQ(read.at("sample_ticks"), SAMPLE_TICKS);
    EXPECT_EQ(read.at("case_samples"), CASE_SAMPLES);
}

// An unstable measurement and a confirmed one; a reading or a floor that is
// not a number reads as null.
TEST(LabTrace, MeasurementsReadBack)
{
    const std::string name = "mem/movdqu_ld_tp/offset:1/size:8192/pages:4k";
    // The NAN store reading is written as null, while the other readings keep their values.
    const sentinel_readings readings{{0.5008, 0.625, NAN}, {0.508, 0.5875}, {9.0625}};
    // An infinite floor has no JSON number either, so the loads floor reads back as null.
    const quiet_floors floors{0.5, INFINITY, 8.875};
    // The figure gives ticks before cycles: the line's ticks 5.25 and cycles 9.125 come from its
    // first two fields.
    const figure f{5.25, 9.125, 150, 0.0042};
    const sample_agreement samples{150, 200, 0.0042, 0.01, rule::halves};
    // The line's rule, by, long_readings and off_fraction come from the first verdict, and rules
    // lists every verdict in order.
    const std::vector<verdict> unstable{{rule::stores, 0.243, 3, 10, true}, {rule::kept, 150}};
    const std::vector<verdict> quiet;
    // Its moments, one of which kept no sample.
    const std::vector<figure> moments{{5.25, 9.125, 50, 0.001}, {5.5, 9.5, 0, NAN}, {5.0, 8.75, 50, 0.002}};
    const std::vector<json> lines = written([&](std::FILE* to) {
        // Without moments, the first line carries no moments key at all.
        trace_measurement(to, {name, 3, 0, "beyond_core", readings, floors, f, samples, unstable, 0.375, 12.5, 0.25});
        trace_measurement(to, {name, 4, 1, "beyond_core", readings, floors, f, samples, quiet, 0.4375, 13.0625, 0,
                               moments});
    });
    ASSERT_EQ(lines.size(), 2u);
    json want = {
        {"case", name},
        {"attempt", 3},
        {"placement", 0},
        {"plan", "beyond_core"},
        {"stores", {0.5008, 0.625, nullptr}},
        {"loads", {0.508, 0.5875}},
        {"round_trips", {9.0625}},
        {"floors", {{"stores", 0.5}, {"loads", nullptr}, {"round_trip", 8.875}}},
        {"kept", 150},
        {"taken", 200},
        {"drift", 0.0042},
        {"within", 0.01},
        {"apart", "halves"},
        {"cycles", 9.125},
        {"ticks", 5.25},
        {"verdict", "unstable"},
        {"rule", "stores"},
        {"rules", {"stores", "kept"}},
        {"by", 0.243},
        {"long_readings", 3},
        {"off_fraction", true},
        {"seconds", 0.375},
        {"at", 12.5},
        {"waited", 0.25},
    };
    EXPECT_EQ(lines[0], want) << lines[0].dump();
    // With an empty verdict list, the rule is null, rules is an empty array and the verdict's
    // figures fall to zero and false.
    want["attempt"] = 4;
    want["placement"] = 1;
    want["verdict"] = "confirmed";
    want["rule"] = nullptr;
    want["rules"] = json::array();
    want["by"] = 0;
    want["long_readings"] = 0;
    want["off_fraction"] = false;
    want["seconds"] = 0.4375;
    want["at"] = 13.0625;
    want["waited"] = 0;
    want["moments"] = {{"cycles", {9.125, nullptr, 8.75}}, {"ticks", {5.25, nullptr, 5.0}}};
    EXPECT_EQ(lines[1], want) << lines[1].dump();
}

// A case's result, after its last measurement: what the run reports.
TEST(LabTrace, CaseResultReadsBack)
{
    // The line has no field for the verdict's 0.093: a case line names only the rule.
    const case_result unconfirmed{0.4125, 0.6789, 1602, 2376, 7, true, {rule::agreement, 0.093}, {}};
    const case_result confirmed{0.31, 0.5004, 1500, 1602, 2, false, {}, {}};
    // Beyond the core's caches: eight quiet moments spread 9.4%, and four
    // within 0.8%.
    const case_result moving{1.25, 2.0625, 400, 400, 2, false, {}, {}, {1.9375, 2.0625, 2.125, 8},
                             {1.1875, 1.25, 1.3125, 8}, true};
    // With the trailing false, the case stays confirmed, though its spread is still written.
    const case_result steady{1.25, 2.0625, 200, 200, 2, false, {}, {}, {2.0625, 2.0625, 2.078125, 4},
                             {1.25, 1.25, 1.2578125, 4}, false};
    const std::vector<json> lines = written([&](std::FILE* to) {
        trace_case(to, "movdqu_ld_tp/offset:4", unconfirmed);
        trace_case(to, "movdqa_st_tp/offset:0", confirmed);
        trace_case(to, "mem/movdqa_ld_tp/offset:0/size:67108864/pages:4k", moving);
        trace_case(to, "mem/movdqa_ld_tp/offset:0/size:67108864/pages:2m", steady);
    });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], json({{"case", "mem/movdqa_ld_tp/offset:0/size:67108864/pages:4k"}, {"result", true},
                              {"cycles", 2.0625}, {"ticks", 1.25}, {"verdict", "moves"}, {"rule", nullptr},
                              {"measurements", 2}, {"kept", 400}, {"taken", 400},
                              {"spread", {{"moments", 8}, {"cycles_low", 1.9375}, {"cycles_high", 2.125},
                                          {"ticks_low", 1.1875}, {"ticks_high", 1.3125}}}}));
    EXPECT_EQ(lines[3].at("verdict"), "confirmed");
    EXPECT_EQ(lines[3].at("spread").at("moments"), 4);
    // Comparing whole objects shows that a result whose spread is left empty writes no spread key.
    EXPECT_EQ(lines[0], json({{"case", "movdqu_ld_tp/offset:4"}, {"result", true}, {"cycles", 0.6789},
                              {"ticks", 0.4125}, {"verdict", "unstable"}, {"rule", "agreement"},
                              {"measurements", 7}, {"kept", 1602}, {"taken", 2376}}));
    EXPECT_EQ(lines[1], json({{"case", "movdqa_st_tp/offset:0"}, {"result", true}, {"cycles", 0.5004},
                              {"ticks", 0.31}, {"verdict", "confirmed"}, {"rule", nullptr},
                              {"measurements", 2}, {"kept", 1500}, {"taken", 1602}}));
}
