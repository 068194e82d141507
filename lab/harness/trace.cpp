#include "trace.h"

#include <cmath>
#include <span>

#include "measure.h"

namespace {

// A number as JSON: null where it is not finite.
void number(std::FILE* to, double x)
{
    if (std::isfinite(x))
        std::fprintf(to, "%.9g", x);
    else
        std::fputs("null", to);
}

void numbers(std::FILE* to, std::span<const double> xs)
{
    std::fputc('[', to);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (i)
            std::fputc(',', to);
        number(to, xs[i]);
    }
    std::fputc(']', to);
}

// A string as JSON (the names here are plain, but a quote or a control
// character must not break the line).
void text(std::FILE* to, const std::string& s)
{
    std::fputc('"', to);
    for (const char ch : s) {
        if (ch == '"' || ch == '\\')
            std::fprintf(to, "\\%c", ch);
        else if (static_cast<unsigned char>(ch) < 0x20)
            std::fprintf(to, "\\u%04x", ch);
        else
            std::fputc(ch, to);
    }
    std::fputc('"', to);
}

void floors_of(std::FILE* to, const quiet_floors& f)
{
    std::fputs("{\"stores\":", to);
    number(to, f.stores);
    std::fputs(",\"loads\":", to);
    number(to, f.loads);
    std::fputs(",\"round_trip\":", to);
    number(to, f.round_trip);
    std::fputc('}', to);
}

}  // namespace

void trace_header(std::FILE* to, const cpu_info& cpu, const std::string& cycles_source, double tsc_hz,
                  double patience)
{
    std::fprintf(to, "{\"trace\":\"xmmlab\",\"version\":%d,\"cpu\":{\"vendor\":", TRACE_VERSION);
    text(to, cpu.vendor);
    std::fputs(",\"brand\":", to);
    text(to, cpu.brand);
    std::fprintf(to, ",\"family\":%u,\"model\":%u,\"stepping\":%u,\"hypervisor\":%s},\"cycles_source\":",
                 cpu.family, cpu.model, cpu.stepping, cpu.hypervisor ? "true" : "false");
    text(to, cycles_source);
    std::fputs(",\"tsc_hz\":", to);
    number(to, std::round(tsc_hz));
    std::fputs(",\"patience\":", to);
    number(to, patience);
    std::fprintf(to,
                 ",\"settings\":{\"case_samples\":%d,\"sentinel_samples\":%d,\"watch_every\":%d,"
                 "\"store_fraction_tolerance\":%g,\"store_tolerance\":%g,\"load_tolerance\":%g,"
                 "\"round_trip_tolerance\":%g,\"lone_blip_every\":%d,\"min_kept\":%d,"
                 "\"halves_agreement\":%g,\"parts_agreement\":%g,\"placements\":%d,\"agreement\":%g}}\n",
                 CASE_SAMPLES, SENTINEL_SAMPLES, WATCH_EVERY, STORE_FRACTION_TOLERANCE, STORE_TOLERANCE,
                 LOAD_TOLERANCE, ROUND_TRIP_TOLERANCE, LONE_BLIP_EVERY, MIN_KEPT, HALVES_AGREEMENT,
                 PARTS_AGREEMENT, PLACEMENTS, AGREEMENT);
}

void trace_measurement(std::FILE* to, const traced_measurement& m)
{
    std::fputs("{\"case\":", to);
    text(to, m.name);
    std::fprintf(to, ",\"attempt\":%d,\"placement\":%d,\"plan\":\"%s\",\"stores\":", m.attempt, m.placement,
                 m.plan);
    numbers(to, m.readings.stores);
    std::fputs(",\"loads\":", to);
    numbers(to, m.readings.loads);
    std::fputs(",\"round_trips\":", to);
    numbers(to, m.readings.round_trips);
    std::fputs(",\"floors\":", to);
    floors_of(to, m.floors);
    std::fprintf(to, ",\"kept\":%d,\"taken\":%d,\"drift\":", m.samples.kept, m.samples.taken);
    number(to, m.samples.drift);
    std::fputs(",\"within\":", to);
    number(to, m.samples.within);
    std::fprintf(to, ",\"apart\":\"%s\",\"cycles\":", rule_name(m.samples.apart));
    number(to, m.f.cycles);
    std::fputs(",\"ticks\":", to);
    number(to, m.f.ticks);
    const verdict v = m.against.empty() ? verdict{} : m.against.front();
    std::fprintf(to, ",\"verdict\":\"%s\",\"rule\":", v.confirmed() ? "confirmed" : "unstable");
    if (v.confirmed())
        std::fputs("null", to);
    else
        text(to, rule_name(v.decided));
    std::fputs(",\"rules\":[", to);
    for (std::size_t i = 0; i < m.against.size(); ++i) {
        if (i)
            std::fputc(',', to);
        text(to, rule_name(m.against[i].decided));
    }
    std::fputs("],\"by\":", to);
    number(to, v.by);
    std::fprintf(to, ",\"long_readings\":%d,\"off_fraction\":%s,\"seconds\":", v.long_readings,
                 v.off_fraction ? "true" : "false");
    number(to, m.seconds);
    std::fputs("}\n", to);
}

void trace_case(std::FILE* to, const std::string& name, const case_result& r)
{
    std::fputs("{\"case\":", to);
    text(to, name);
    std::fputs(",\"result\":true,\"cycles\":", to);
    number(to, r.cycles_per_op);
    std::fputs(",\"ticks\":", to);
    number(to, r.ticks_per_op);
    std::fprintf(to, ",\"verdict\":\"%s\",\"rule\":", r.unstable ? "unstable" : "confirmed");
    if (r.unstable)
        text(to, rule_name(r.why.decided));
    else
        std::fputs("null", to);
    std::fprintf(to, ",\"measurements\":%d,\"kept\":%d,\"taken\":%d}\n", r.attempts, r.kept, r.taken);
}
