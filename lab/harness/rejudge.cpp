#include "rejudge.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "rounds.h"

namespace {

using json = nlohmann::json;

constexpr rule MEASUREMENT_RULES[] = {rule::stores, rule::loads, rule::round_trip,
                                      rule::kept,   rule::halves, rule::parts};

// One measurement as the trace recorded it.
struct recorded {
    std::string name;
    int attempt = 0;  // 0: not recorded
    int placement = -1;
    plan how = plan::whole;
    sentinel_readings readings;
    sample_agreement samples{};
    figure f{NAN, NAN, 0, NAN};
    std::vector<figure> moments;
    double seconds = 0;
};

double number(const json& line, const char* key, double otherwise = NAN)
{
    const auto v = line.find(key);
    return v == line.end() || !v->is_number() ? otherwise : v->get<double>();
}

std::vector<double> numbers(const json& line, const char* key)
{
    std::vector<double> xs;
    if (const auto v = line.find(key); v != line.end() && v->is_array())
        for (const json& x : *v)
            xs.push_back(x.is_number() ? x.get<double>() : NAN);
    return xs;
}

plan plan_named(const std::string& name, plan otherwise)
{
    for (const plan how : {plan::whole, plan::in_parts, plan::brief, plan::beyond_core})
        if (name == plan_name(how))
            return how;
    return otherwise;
}

// A measurement line of any layout the trace has had: the first traces of
// the sentinel alone carry no samples (their readings are all there is to
// judge, and the samples count as passing), the earliest runs' no
// placement (the rounds alternated from the first buffer).
recorded measurement_of(const json& line, const lab_case* known)
{
    recorded m;
    m.name = line.at("case").get<std::string>();
    m.attempt = static_cast<int>(number(line, "attempt", 0));
    m.placement = static_cast<int>(number(line, "placement", m.attempt > 0 ? (m.attempt - 1) % PLACEMENTS : 0));
    m.how = plan_named(line.value("plan", ""), known ? known->how : plan::whole);
    m.readings = {numbers(line, "stores"), numbers(line, "loads"), numbers(line, "round_trips")};
    const bool parts = line.value("apart", "") == "parts";
    const int count = m.how == plan::brief ? BRIEF_SAMPLES : CASE_SAMPLES;
    const int kept = static_cast<int>(number(line, "kept", count));
    // This build's agreement of the parts; the halves are traced, not judged.
    m.samples = {kept, static_cast<int>(number(line, "taken", count)), number(line, "drift"),
                 parts ? PARTS_AGREEMENT : INFINITY, parts ? rule::parts : rule::halves};
    m.f = {number(line, "ticks"), number(line, "cycles"), kept, m.samples.drift};
    if (const auto at = line.find("moments"); at != line.end() && at->is_object()) {
        const std::vector<double> cycles = numbers(*at, "cycles"), ticks = numbers(*at, "ticks");
        const int each = static_cast<int>(cycles.size()) > 0 ? kept / static_cast<int>(cycles.size()) : 0;
        for (std::size_t i = 0; i < cycles.size(); ++i) {
            const bool any = std::isfinite(cycles[i]);
            m.moments.push_back({i < ticks.size() ? ticks[i] : NAN, cycles[i], any ? std::max(each, 1) : 0, NAN});
        }
    }
    m.seconds = number(line, "seconds", 0);
    return m;
}

// What `left_out` passes: the readings of its kind all alike (a floor
// then lies at them, and none lies above it), or the samples' count or
// agreement out of its reach. Nothing else reads those: the other rules
// judge the measurement as before.
void leave_out(rule left_out, recorded& m)
{
    const auto alike = [](std::vector<double>& xs, double x) { std::fill(xs.begin(), xs.end(), x); };
    if (left_out == rule::stores)
        alike(m.readings.stores, 0.5);
    else if (left_out == rule::loads)
        alike(m.readings.loads, 1.0);
    else if (left_out == rule::round_trip)
        alike(m.readings.round_trips, 1.0);
    else if (left_out == rule::kept)
        m.samples.kept = std::max(m.samples.kept, MIN_KEPT);
    else if (left_out == m.samples.apart)
        m.samples.within = INFINITY;
}

// A case of the trace: this build's case of that name, or one that watches
// every reading, with the measurements recorded of it.
struct replayed {
    lab_case c;
    std::deque<recorded> left;
};

// Plays the recorded measurements back to the rounds: each case's in the
// order recorded, while it has any left; the sentinel reads quiet whenever
// the rounds wait, as the recorded run measured only once it did.
class playback : public instrument {
public:
    playback(std::vector<replayed>& cases, const run_state& run, bool interrupted_at_end)
        : cases(cases), run(run), interrupted_at_end(interrupted_at_end) {}

    figure sample(kernel, void*, int, double, sentinel_readings*) override { return {NAN, NAN, 0, NAN}; }
    void read_sentinel(sentinel_readings& watch) override
    {
        const quiet_floors& f = run.floors;
        watch.stores.push_back(std::isfinite(f.stores) ? nearest_whole_fraction(f.stores) : 0.5);
        watch.loads.push_back(std::isfinite(f.loads) ? f.loads : 1.0);
        watch.round_trips.push_back(std::isfinite(f.round_trip) ? f.round_trip : 1.0);
    }
    double seconds() override { return clock; }
    void pause() override { clock += RETRY_PAUSE_MS / 1000.0; }
    // A run the trace shows interrupted ends where its trace does.
    bool interrupted() override
    {
        return interrupted_at_end &&
               std::all_of(cases.begin(), cases.end(), [](const replayed& r) { return r.left.empty(); });
    }
    figure measure(const lab_case& c, void*, sentinel_readings& watch, sample_agreement& samples,
                   std::vector<figure>* moments) override
    {
        replayed& r = of(c);
        const recorded m = r.left.front();
        r.left.pop_front();
        watch = m.readings;
        samples = m.samples;
        if (moments)
            *moments = m.moments;
        clock += m.seconds;
        return m.f;
    }
    // Where the trace shows the run interrupted, the rounds go on to meet
    // the interruption once its measurements are all played.
    bool offers(const lab_case& c) override { return !of(c).left.empty() || interrupted(); }

private:
    replayed& of(const lab_case& c)
    {
        return *std::find_if(cases.begin(), cases.end(), [&c](const replayed& r) { return &r.c == &c; });
    }

    std::vector<replayed>& cases;
    const run_state& run;
    bool interrupted_at_end;
    double clock = 0;
};

// The trace's measurements and case lines, a batch at a time: the
// measurements of one call of the rounds, then a line for each of its
// cases (a reference measured for another case's reading makes a batch of
// its own). A trace without case lines is one batch whose cases are the
// names it measured, in order.
struct batch {
    std::vector<json> measurements;
    std::vector<std::string> cases;
    std::vector<int> taken;  // each case's measurements, as its line says; 0: no line
};

}  // namespace

bool measurement_rule(const std::string& name, rule& r)
{
    for (const rule candidate : MEASUREMENT_RULES)
        if (name == rule_name(candidate)) {
            r = candidate;
            return true;
        }
    return false;
}

std::string measurement_rule_names()
{
    std::string names;
    for (const rule r : MEASUREMENT_RULES)
        names += std::string(names.empty() ? "" : ", ") + rule_name(r);
    return names;
}

rejudgement rejudge(std::istream& in, const std::function<const lab_case*(const std::string&)>& find,
                    rule left_out)
{
    rejudgement out;
    std::vector<batch> batches(1);
    bool interrupted = false;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
        if (text.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const json line = json::parse(text, nullptr, false);
        if (!line.is_object() || (n == 1 && line.value("trace", "") != "xmmlab")) {
            out.refused = "is not a trace of xmmlab (--lab_trace): line " + std::to_string(n);
            return out;
        }
        if (n == 1)
            continue;
        if (!line.contains("case") || !(line.at("case").is_string() || line.at("case").is_null())) {
            out.refused = "is not a trace of xmmlab (--lab_trace): line " + std::to_string(n) + " names no case";
            return out;
        }
        if (line.at("case").is_null()) {  // the sentinel read alone, for no case
            ++out.unplaced;
            continue;
        }
        if (line.value("result", false)) {
            batches.back().cases.push_back(line.at("case").get<std::string>());
            batches.back().taken.push_back(static_cast<int>(number(line, "measurements", 0)));
            interrupted = interrupted || line.value("rule", json()) == "interrupted";
            continue;
        }
        if (!batches.back().cases.empty())
            batches.emplace_back();
        batches.back().measurements.push_back(line);
    }
    if (batches.size() == 1 && batches[0].measurements.empty()) {
        out.refused = "holds no measurement";
        return out;
    }

    run_state run;
    lab_setup s{};
    unsigned char buffers[PLACEMENTS] = {};
    for (int p = 0; p < PLACEMENTS; ++p)
        s.base[p] = &buffers[p];
    s.patience = INFINITY;  // the rounds end where the trace does
    std::map<std::string, bool> unknown;
    for (std::size_t b = 0; b < batches.size(); ++b) {
        batch& bt = batches[b];
        if (bt.cases.empty())
            for (const json& m : bt.measurements)
                if (const std::string name = m.at("case"); std::find(bt.cases.begin(), bt.cases.end(), name) == bt.cases.end())
                    bt.cases.push_back(name);
        std::vector<replayed> cases;
        for (const std::string& name : bt.cases) {
            const lab_case* known = find(name);
            if (!known)
                unknown[name] = true;
            replayed r{known ? *known : lab_case{name, nullptr}, {}};
            r.c.prepare = no_argument();
            r.c.read_back = {};
            cases.push_back(std::move(r));
        }
        // A measurement goes to the first case of its name that has taken
        // the measurements before it and not yet all its line says it took
        // (a name measured in several repetitions is several cases).
        bt.taken.resize(bt.cases.size(), 0);
        for (const json& line : bt.measurements) {
            const recorded m = measurement_of(line, find(line.at("case")));
            const auto to = std::find_if(cases.begin(), cases.end(), [&](const replayed& r) {
                const int has = static_cast<int>(r.left.size()), of = bt.taken[&r - cases.data()];
                return r.c.name == m.name && (m.attempt == 0 || has == m.attempt - 1) && (of == 0 || has < of);
            });
            if (to == cases.end()) {
                ++out.unplaced;
                continue;
            }
            if (to->left.empty() && line.contains("plan"))
                to->c.how = m.how;
            to->left.push_back(m);
            leave_out(left_out, to->left.back());
        }
        std::vector<const lab_case*> order;
        for (const replayed& r : cases)
            order.push_back(&r.c);
        playback with(cases, run, interrupted && b + 1 == batches.size());
        const std::vector<case_result> results = measure_cases(order, s, run, with);
        for (std::size_t i = 0; i < results.size(); ++i)
            if (results[i].attempts > 0)
                out.cases.push_back({order[i]->name, results[i]});
    }
    out.unknown = static_cast<int>(unknown.size());
    return out;
}
