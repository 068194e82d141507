/*
 * Writes the trace as JSON Lines. Each function builds one ordered JSON object, so keys appear in
 * the order they are listed, and emits it as a single line through `write_line`. The header line
 * records the processor, the cycle source, the rounded TSC rate and the judging constants.
 * Measurement lines carry the sentinel readings, floors, sample statistics and every verdict
 * against the measurement. Case lines carry the final per-operation result. Every floating-point
 * value passes through `number`, so the trace holds at most nine significant digits and null in
 * place of NaN or infinity.
 */
#include "trace.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>

#include "build_version.h"
#include "measure.h"
#include "policy.h"

namespace {

// Keys in the order written.
using json = nlohmann::ordered_json;

// A number as the trace gives it, to nine significant digits; null where it
// is not finite.
json number(double x)
{
    // JSON has no literal for NaN or infinity, so these become null.
    if (!std::isfinite(x))
        return nullptr;
    char text[32];
    // The value written is the double nearest the nine-digit text, so 2.123456789012 is stored as
    // 2.12345679.
    std::snprintf(text, sizeof text, "%.9g", x);
    return std::strtod(text, nullptr);
}

json numbers(std::span<const double> xs)
{
    json list = json::array();
    for (const double x : xs)
        list.push_back(number(x));
    return list;
}

// One line; a byte that is not UTF-8 (in a processor's brand, say) must
// not stop the run.
void write_line(std::FILE* to, const json& line)
{
    // An indent of -1 dumps compactly on one line. `replace` substitutes U+FFFD for invalid UTF-8
    // instead of throwing.
    std::fprintf(to, "%s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
}

}  // namespace

void trace_header(std::FILE* to, const cpu_info& cpu, const std::string& cycles_source, double tsc_hz,
                  double patience)
{
    // `tsc_hz` is rounded to whole hertz before `number`. The `settings` block copies the
    // compile-time constants so a replay can see what the run judged with.
    write_line(to, {{"trace", "xmmlab"},
                    {"version", TRACE_VERSION},
                    {"xmmlab_version", xmmlab_version()},
                    {"cpu",
                     {{"vendor", cpu.vendor},
                      {"brand", cpu.brand},
                      {"family", cpu.family},
                      {"model", cpu.model},
                      {"stepping", cpu.stepping},
                      {"hypervisor", cpu.hypervisor}}},
                    {"cycles_source", cycles_source},
                    {"tsc_hz", number(std::round(tsc_hz))},
                    {"patience", number(patience)},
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
                    {"policy", policy_text()}});
}

void trace_measurement(std::FILE* to, const traced_measurement& m)
{
    // Only the first verdict decides the verdict, rule and by fields. Every verdict, in order, is
    // named in `rules`.
    const verdict v = m.against.empty() ? verdict{} : m.against.front();
    json rules = json::array();
    for (const verdict& against : m.against)
        rules.push_back(rule_name(against.decided));
    json line = {{"case", m.name},
               {"attempt", m.attempt},
               {"placement", m.placement},
               {"plan", m.plan},
               {"stores", numbers(m.readings.stores)},
               {"loads", numbers(m.readings.loads)},
               {"round_trips", numbers(m.readings.round_trips)},
               {"floors",
                {{"stores", number(m.floors.stores)},
                 {"loads", number(m.floors.loads)},
                 {"round_trip", number(m.floors.round_trip)}}},
               {"kept", m.samples.kept},
               {"taken", m.samples.taken},
               {"drift", number(m.samples.drift)},
               {"within", number(m.samples.within)},
               {"apart", rule_name(m.samples.apart)},
               {"cycles", number(m.f.cycles)},
               {"ticks", number(m.f.ticks)},
               {"verdict", v.confirmed() ? "confirmed" : "unstable"},
               {"rule", v.confirmed() ? json(nullptr) : json(rule_name(v.decided))},
               {"rules", rules},
               {"by", number(v.by)},
               {"long_readings", v.long_readings},
               {"off_fraction", v.off_fraction},
               {"seconds", number(m.seconds)},
               {"at", number(m.at)},
               {"waited", number(m.waited)}};
    // The `moments` key is added only when there are moments. With ordered_json it lands after all
    // the other keys.
    if (!m.moments.empty()) {
        json cycles = json::array(), ticks = json::array();
        for (const figure& f : m.moments) {
            // A moment that kept nothing writes null to both lists, so each position still matches
            // its moment.
            cycles.push_back(number(f.kept > 0 ? f.cycles : NAN));
            ticks.push_back(number(f.kept > 0 ? f.ticks : NAN));
        }
        line["moments"] = {{"cycles", cycles}, {"ticks", ticks}};
    }
    write_line(to, line);
}

void trace_case(std::FILE* to, const std::string& name, const case_result& r)
{
    // The verdict prefers "unstable" over "moves" over "confirmed". `rule` is filled only for an
    // unstable case.
    json line = {{"case", name},
                 {"result", true},
                 {"cycles", number(r.cycles_per_op)},
                 {"ticks", number(r.ticks_per_op)},
                 {"verdict", r.unstable ? "unstable" : r.moves ? "moves" : "confirmed"},
                 {"rule", r.unstable ? json(rule_name(r.why.decided)) : json(nullptr)},
                 {"measurements", r.attempts},
                 {"kept", r.kept},
                 {"taken", r.taken}};
    // `spread` is written only when there are moments behind the case.
    if (r.cycles_spread.moments > 0)
        line["spread"] = {{"moments", r.cycles_spread.moments},
                          {"cycles_low", number(r.cycles_spread.low)},
                          {"cycles_high", number(r.cycles_spread.high)},
                          {"ticks_low", number(r.ticks_spread.low)},
                          {"ticks_high", number(r.ticks_spread.high)}};
    write_line(to, line);
}
