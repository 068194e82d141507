// Recorded traces judged again (--lab_rejudge): played back through the
// rounds, a trace this build recorded gives back the case lines it holds;
// a rule left out judges as though it were not there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/families.h"
#include "lab/harness/rejudge.h"
#include "lab/harness/trace.h"
#include "lab/harness/vector_features.h"

namespace {

using json = nlohmann::json;

// This build's cases by name, as xmmlab makes them here.
const lab_case* case_named(const std::string& name)
{
    static const std::map<std::string, lab_case> made = [] {
        std::map<std::string, lab_case> all;
        const cpu_state cpu = cpu_state_here();
        for (const family& f : FAMILIES)
            for (lab_case& c : f.cases(cpu))
                all.emplace(c.name, std::move(c));
        return all;
    }();
    const auto c = made.find(name);
    return c == made.end() ? nullptr : &c->second;
}

rejudgement rejudged(std::istream& in, rule left_out = rule::none)
{
    return rejudge(in, case_named, left_out);
}

// A case's result as its line in the trace gives it, written by the
// trace itself.
json line_of(const rejudged_case& c)
{
    std::FILE* f = std::tmpfile();
    if (f == nullptr)
        return json();
    trace_case(f, c.name, c.result);
    std::rewind(f);
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        text += static_cast<char>(ch);
    std::fclose(f);
    return json::parse(text);
}

// Whether `got` says what `recorded` does: every key alike, the figures
// to the nine digits the trace keeps.
void expect_same_line(const json& recorded, const json& got)
{
    SCOPED_TRACE(recorded.dump());
    for (const auto& [key, want] : recorded.items()) {
        if (key == "result" || key == "host")
            continue;
        ASSERT_TRUE(got.contains(key)) << key;
        if (want.is_null() && got.at(key).is_number()) {
            EXPECT_TRUE(std::isnan(got.at(key).get<double>())) << key;  // a figure the trace wrote as null
        } else if (key == "spread") {
            expect_same_line(want, got.at(key));
        } else if (want.is_number_float()) {
            EXPECT_NEAR(got.at(key).get<double>(), want.get<double>(), 2e-8 * std::fabs(want.get<double>())) << key;
        } else {
            EXPECT_EQ(got.at(key), want) << key;
        }
    }
}

}  // namespace

// Every trace of tests/lab/traces judged again by this build: where it
// was recorded by a build with today's rules, its case lines come back
// as recorded; the older ones say why they cannot.
TEST(LabRejudge, RecordedTraces)
{
    const struct {
        const char* file;
        bool reproduces;  // its case lines come back as recorded
        const char* refused;  // or the re-judgement refuses it, saying this
        const char* why;
    } traces[] = {
        {"zen5-vm-rounds.jsonl", true, "",
         "recorded with today's rules: confirmed cases after busy measurements, two beyond the core's caches "
         "that move, a forward case and its reference measured in a batch of their own"},
        {"golden-cove-vm-run1.jsonl", false, "",
         "the sentinel's readings alone, converted from text: no figures, no case lines"},
        {"golden-cove-vm-run2.jsonl", false, "", "as run1"},
        {"golden-cove-vm-run3.jsonl", false, "holds no measurement",
         "the sentinel read alone, for no case, between the runs"},
        {"zen5-vm-busy.jsonl", false, "",
         "recorded before the rounds alternated buffers and wrote case lines, by rules since changed (801 samples, "
         "the halves judged within 0.3%, one sample in three to keep, loads within 1.5%)"},
        {"zen5-vm-neighbour-from-the-start.jsonl", false, "", "as zen5-vm-busy"},
        {"zen5-vm-mem-beyond.jsonl", false, "",
         "each case's first two measurements, cut from measurements of sixteen moments to four: the judgement's "
         "keys left out, no case lines"},
    };
    std::set<std::string> listed, found;
    for (const auto& t : traces)
        listed.insert(t.file);
    for (const auto& entry : std::filesystem::directory_iterator(TRACES_DIR))
        if (entry.path().extension() == ".jsonl")
            found.insert(entry.path().filename().string());
    EXPECT_EQ(found, listed) << "each recorded trace has its line in the table";

    for (const auto& t : traces) {
        SCOPED_TRACE(std::string(t.file) + ": " + t.why);
        std::ifstream in(std::string(TRACES_DIR) + "/" + t.file);
        ASSERT_TRUE(in);
        std::vector<json> recorded;
        int measurements = 0;
        for (std::string text; std::getline(in, text);) {
            const json line = json::parse(text);
            if (line.value("result", false))
                recorded.push_back(line);
            else if (line.contains("case") && line.at("case").is_string())
                ++measurements;
        }
        in.clear();
        in.seekg(0);
        const rejudgement r = rejudged(in);
        if (*t.refused) {
            EXPECT_NE(r.refused.find(t.refused), std::string::npos) << r.refused;
            continue;
        }
        ASSERT_EQ(r.refused, "");
        EXPECT_EQ(r.unknown, 0);
        EXPECT_EQ(r.unplaced, 0);
        if (!t.reproduces) {
            EXPECT_TRUE(recorded.empty());
            continue;
        }
        ASSERT_EQ(r.cases.size(), recorded.size());
        int taken = 0;
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            expect_same_line(recorded[i], line_of(r.cases[i]));
            taken += r.cases[i].result.attempts;
        }
        EXPECT_EQ(taken, measurements) << "every measurement recorded, and none more, behind the case lines";
    }
}

namespace {

// A measurement line: Zen 5's quiet readings, or with the stores held at
// `stores` by a neighbour; its samples' drift `drift` against `within`.
std::string measurement_line(const std::string& name, int attempt, double cycles, double stores = 0.5008,
                             const char* plan = "whole", double drift = 0.0004, double loads = 0.5085)
{
    const bool parts = std::string(plan) == "in_parts";
    json line = {{"case", name},
                 {"attempt", attempt},
                 {"placement", (attempt - 1) % 2},
                 {"plan", plan},
                 {"stores", std::vector<double>(10, stores)},
                 {"loads", std::vector<double>(10, loads)},
                 {"round_trips", std::vector<double>(10, 9.006)},
                 {"kept", 300},
                 {"taken", 401},
                 {"drift", drift},
                 {"within", parts ? json(0.03) : json(nullptr)},
                 {"apart", parts ? "parts" : "halves"},
                 {"cycles", cycles},
                 {"ticks", cycles * 0.6}};
    return line.dump() + "\n";
}

const std::string HEADER = R"({"trace":"xmmlab","version":1})" "\n";

}  // namespace

// A rule left out never decides against a measurement; the others judge
// as before, and the rounds settle each case from what is then quiet.
TEST(LabRejudge, RuleLeftOut)
{
    // a: its first measurement right but taken while a neighbour held the
    // stores; b: measured in parts, its parts apart in the first.
    const std::string trace = HEADER + measurement_line("a", 1, 0.6482, 0.62) + measurement_line("b", 1, 0.6680, 0.5008, "in_parts", 0.05) +
                              measurement_line("a", 2, 0.6478) + measurement_line("b", 2, 0.6676, 0.5008, "in_parts", 0.01) +
                              measurement_line("a", 3, 0.6480) + measurement_line("b", 3, 0.6690, 0.5008, "in_parts", 0.01);
    const struct {
        rule left_out;
        int a_measurements;
        double a_cycles;
        int b_measurements;
        double b_cycles;
    } cases[] = {
        {rule::none, 3, (0.6478 + 0.6480) / 2, 3, (0.6676 + 0.6690) / 2},
        {rule::stores, 2, (0.6482 + 0.6478) / 2, 3, (0.6676 + 0.6690) / 2},
        {rule::parts, 3, (0.6478 + 0.6480) / 2, 2, (0.6680 + 0.6676) / 2},
        {rule::loads, 3, (0.6478 + 0.6480) / 2, 3, (0.6676 + 0.6690) / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rule_name(c.left_out));
        std::istringstream in(trace);
        const rejudgement r = rejudged(in, c.left_out);
        ASSERT_EQ(r.refused, "");
        ASSERT_EQ(r.cases.size(), 2u);
        EXPECT_EQ(r.unknown, 2);  // neither is a case of this build: judged by every reading
        EXPECT_FALSE(r.cases[0].result.unstable);
        EXPECT_EQ(r.cases[0].result.attempts, c.a_measurements);
        EXPECT_DOUBLE_EQ(r.cases[0].result.cycles_per_op, c.a_cycles);
        EXPECT_FALSE(r.cases[1].result.unstable);
        EXPECT_EQ(r.cases[1].result.attempts, c.b_measurements);
        EXPECT_DOUBLE_EQ(r.cases[1].result.cycles_per_op, c.b_cycles);
    }
}

// A case the trace measured no more than its rounds would measure again
// is left as it stands; a trace that is none is refused.
TEST(LabRejudge, WhatTheTraceHolds)
{
    // Judged against the floors a's quiet measurements leave, b's second
    // measurement (stores 1% high) is not quiet: unstable, from the two
    // recorded.
    std::istringstream short_of_one(HEADER + measurement_line("a", 1, 0.6482) + measurement_line("b", 1, 0.7080) +
                                    measurement_line("a", 2, 0.6478) + measurement_line("b", 2, 0.7081, 0.5058));
    const rejudgement r = rejudged(short_of_one);
    ASSERT_EQ(r.cases.size(), 2u);
    EXPECT_FALSE(r.cases[0].result.unstable);
    EXPECT_TRUE(r.cases[1].result.unstable);
    EXPECT_EQ(r.cases[1].result.why.decided, rule::stores);
    EXPECT_EQ(r.cases[1].result.attempts, 2);
    EXPECT_DOUBLE_EQ(r.cases[1].result.cycles_per_op, 0.7080);

    // This build's chain row watches the round trip, not the loads: a load
    // neighbour in its second measurement leaves it confirmed, where a case
    // the build does not make is judged by every reading.
    for (const std::string name : {"movd_movd_lt", "not/a/case"}) {
        std::istringstream in(HEADER + measurement_line(name, 1, 9.002) +
                              measurement_line(name, 2, 9.004, 0.5008, "whole", 0.0004, 0.5085 * 1.03));
        const rejudgement chain = rejudged(in);
        ASSERT_EQ(chain.cases.size(), 1u);
        EXPECT_EQ(chain.unknown, name == "movd_movd_lt" ? 0 : 1);
        EXPECT_EQ(chain.cases[0].result.unstable, name != "movd_movd_lt") << name;
        EXPECT_EQ(chain.cases[0].result.why.decided, name == "movd_movd_lt" ? rule::none : rule::loads) << name;
    }

    // Two repetitions of a case in one batch: the first confirmed by two
    // measurements, as its line says, the second's third measurement
    // (attempt 3) its own, though the first took as many before it.
    const std::string line_of_two = R"({"case":"a","result":true,"measurements":2})" "\n";
    const std::string line_of_three = R"({"case":"a","result":true,"measurements":3})" "\n";
    std::istringstream repeated(HEADER + measurement_line("a", 1, 0.6480) + measurement_line("a", 1, 0.6480) +
                                measurement_line("a", 2, 0.6481) + measurement_line("a", 2, 0.6600) +
                                measurement_line("a", 3, 0.6599) + line_of_two + line_of_three);
    const rejudgement twice = rejudged(repeated);
    ASSERT_EQ(twice.cases.size(), 2u);
    EXPECT_EQ(twice.unplaced, 0);
    EXPECT_EQ(twice.cases[0].result.attempts, 2);
    EXPECT_DOUBLE_EQ(twice.cases[0].result.cycles_per_op, (0.6480 + 0.6481) / 2);
    EXPECT_EQ(twice.cases[1].result.attempts, 3);
    EXPECT_DOUBLE_EQ(twice.cases[1].result.cycles_per_op, (0.6600 + 0.6599) / 2);

    const struct {
        const char* what;
        std::string text;
        const char* refused;
    } refusals[] = {
        {"empty", "", "holds no measurement"},
        {"a run's JSON", R"({"context":{},"benchmarks":[]})" "\n", "is not a trace of xmmlab (--lab_trace): line 1"},
        {"a line that is not JSON", HEADER + measurement_line("a", 1, 0.6482) + "{\"case\":\n", "line 3"},
        {"a line without a case", HEADER + R"({"stores":[0.5]})" "\n", "line 2 names no case"},
    };
    for (const auto& c : refusals) {
        std::istringstream in(c.text);
        const std::string refused = rejudged(in).refused;
        EXPECT_NE(refused.find(c.refused), std::string::npos) << c.what << ": " << refused;
    }
}
