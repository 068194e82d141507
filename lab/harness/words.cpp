/*
 * Turns the outcome of a run into what the user reads. run_tally gathers each repetition of each
 * case; its unstable_rules and moved give the counts a run_summary carries, and closing_line
 * builds the last line from that summary, choosing advice from the rules that flagged cases.
 * unstable_label, moves_label and case_label label single cases, and busy_words describes one busy
 * sentinel reading for the progress line. Every formatted message passes through a 200-byte
 * buffer.
 */
#include "words.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>

#include "measure.h"

// Every repetition adds the name to ran; the unstable map is overwritten, so it keeps the latest
// unstable rule, and a case that moved earlier stays in moving even if a later repetition is
// unstable.
void run_tally::measured(const std::string& name, const case_result& r)
{
    ran.insert(name);
    if (r.unstable)
        unstable[name] = r.why.decided;
    else if (r.moves)
        moving.insert(name);
}

int run_tally::moved() const
{
    // moving may hold unstable cases, so they are subtracted here: moving {a, b} with unstable {b}
    // gives 1.
    return static_cast<int>(std::count_if(moving.begin(), moving.end(),
                                          [this](const std::string& name) { return !unstable.contains(name); }));
}

std::vector<rule> run_tally::unstable_rules() const
{
    std::vector<rule> rules;
    // One entry per unstable case, in name order, so counting a rule in the result counts cases.
    for (const auto& [name, why] : unstable)
        rules.push_back(why);
    return rules;
}

std::string case_label(const std::string& unstable, const std::string& remark)
{
    // Whichever is empty is dropped: ("", "no huge pages given") gives the remark alone; only when
    // both are present is ", " put between them.
    return unstable.empty() || remark.empty() ? unstable + remark : unstable + ", " + remark;
}

namespace {

// The sentinel's reading that a rule judged, as a user would name it.
const char* sentinel_of(rule r)
{
    // Anything that is not stores or loads reads as round-trip.
    return r == rule::stores ? "store" : r == rule::loads ? "load" : "round-trip";
}

std::string formatted(const char* format, auto... args)
{
    char text[200];
    // snprintf cuts longer text at 199 characters and always ends it with a NUL, so the conversion
    // to std::string stays within the buffer.
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// What happened to a measurement or a case, in plain words.
std::string what_happened(const verdict& v)
{
    // v.by is a fraction for the sentinel, halves, parts and agreement rules, infinite when
    // nothing was kept, and a count of measurements for interrupted.
    switch (v.decided) {
    case rule::none:
        return "";
    case rule::stores:
    case rule::loads:
    case rule::round_trip:
        if (!std::isfinite(v.by))
            return formatted("the machine was busy throughout: the %s sentinel kept no sample", sentinel_of(v.decided));
        // A negative fraction under off_fraction means the store sentinel read under its floor: by
        // = -0.05 prints "5.0% under", and the text names the store sentinel whatever rule
        // decided.
        if (v.off_fraction && v.by < 0)
            return formatted("the core cycles read low while this case ran, as on a busy machine: the store "
                             "sentinel read %.1f%% under the fewest cycles a store takes in %d of %d readings",
                             -v.by * 100, v.long_readings, v.readings);
        return formatted("the machine was busy while this case ran: the %s sentinel read %.1f%% slow in %d of %d "
                         "readings", sentinel_of(v.decided), v.by * 100, v.long_readings, v.readings);
    case rule::kept:
        return "no sample was kept: the machine was busy throughout";
    case rule::halves:
        // A fraction of 0.0123 prints as "1.23%".
        return formatted("its halves lie %.2f%% apart", v.by * 100);
    case rule::parts:
        if (!std::isfinite(v.by))
            return "a part of its measurement kept no sample: the machine was busy";
        return formatted("its cost wandered while it was measured: its parts lie %.2f%% apart", v.by * 100);
    case rule::agreement:
        // by_buffer separates two buffers disagreeing from quiet measurements disagreeing;
        // long_readings is printed as the count of quiet measurements in both.
        if (v.by_buffer)
            return formatted("its two buffers read two values: %.4f and %.4f cycles (%.1f%% apart; %d of %d "
                             "measurements quiet)", v.low, v.high, v.by * 100, v.long_readings, v.readings);
        return formatted("its quiet measurements disagree: %.4f to %.4f cycles (%.1f%% apart; %d of %d measurements "
                         "quiet)", v.low, v.high, v.by * 100, v.long_readings, v.readings);
    case rule::interrupted:
        // Here by holds a count, printed whole, with the plural dropped only when it is exactly 1.
        return formatted("interrupted after %.0f measurement%s", v.by, v.by == 1 ? "" : "s");
    }
    return "";
}

}  // namespace

std::string unstable_label(const verdict& v)
{
    // A confirmed verdict gets an empty label, which case_label then leaves out.
    if (v.confirmed())
        return "";
    return "unstable: " + what_happened(v) + " [rule: " + rule_name(v.decided) + "]";
}

std::string moves_label(const spread& s)
{
    // The middle share is what SPREAD_OUTSIDE leaves after trimming it from each side: 0.125
    // prints "75%".
    return formatted("moves: the host's traffic moves this figure by %.1f%%: %.4g to %.4g cycles over the middle "
                     "%.0f%% of %d quiet moments", s.by() * 100, s.low, s.high, (1 - 2 * SPREAD_OUTSIDE) * 100,
                     s.moments);
}

std::string busy_words(const verdict& v)
{
    // As in sentinel_of, any rule other than stores or loads is named round trip.
    const char* kind = v.decided == rule::stores ? "stores" : v.decided == rule::loads ? "loads" : "round trip";
    if (!std::isfinite(v.by))
        return formatted("machine busy: %s read nothing", kind);
    if (v.off_fraction && v.by < 0)
        return formatted("core cycles reading low: stores %.1f%% under the fewest", -v.by * 100);
    return formatted("machine busy: %s %.1f%% slow", kind, v.by * 100);
}

std::string closing_line(const run_summary& s)
{
    // One rule per unstable case, so its size is the number of flagged cases.
    const int flagged = static_cast<int>(s.unstable.size());
    std::string line = "xmmlab: ";
    // SIGINT is named Ctrl-C; any other nonzero signal is named a request to terminate.
    if (s.interrupted_by)
        line += std::string("interrupted by ") + (s.interrupted_by == SIGINT ? "Ctrl-C" : "a request to terminate") +
                " in round " + std::to_string(s.rounds) + ": " + std::to_string(s.ran) +
                (s.ran == 1 ? " case" : " cases") + " ran";
    else
        line += std::to_string(s.ran) + (s.ran == 1 ? " case" : " cases") + " ran in " + std::to_string(s.rounds) +
                (s.rounds == 1 ? " round" : " rounds");
    // Moving cases exclude unstable ones (as moved does), so 32 ran, 3 unstable and 2 moving gives
    // 27 confirmed.
    line += ": " + std::to_string(s.ran - flagged - s.moving) + " confirmed, ";
    if (s.moving > 0)
        line += std::to_string(s.moving) + " moving with the host's traffic (a median and its spread), ";
    line += std::to_string(flagged) + " unstable";
    bool shared = false, wandered = false, two_values = false, cut_short = false;
    if (flagged > 0) {
        std::string counts;
        // A fixed order keeps the counts in the same order from run to run; rule::none is not
        // listed, so it is never counted.
        for (const rule r : {rule::stores, rule::loads, rule::round_trip, rule::kept, rule::halves, rule::parts,
                             rule::agreement, rule::interrupted}) {
            const auto n = std::count(s.unstable.begin(), s.unstable.end(), r);
            if (n == 0)
                continue;
            // Each rule present also sets one advice flag: agreement two values, interrupted cut
            // short, halves and parts wandered, the sentinel rules and kept a shared machine.
            counts += (counts.empty() ? "" : ", ") + std::string(rule_name(r)) + " " + std::to_string(n);
            (r == rule::agreement     ? two_values
             : r == rule::interrupted ? cut_short
             : r == rule::halves || r == rule::parts ? wandered
                                                     : shared) = true;
        }
        line += " (" + counts + ")";
    }
    if (s.not_measured > 0)
        line += "; " + std::to_string(s.not_measured) + " not measured";
    if (s.skipped > 0)
        line += "; " + std::to_string(s.skipped) + " skipped (not supported here)";
    if (s.carried > 0)
        line += "; " + std::to_string(s.carried) + (s.carried == 1 ? " case" : " cases") +
                " carried as confirmed from " + s.resumed_from;
    // Advice follows only when some case is unstable, one sentence per kind of rule that flagged a
    // case.
    if (flagged > 0) {
        line += ". Do not trust the unstable figures";
        if (shared)
            line += ". The machine was busy: the sentinel or the kept samples saw the core shared. Stop other work "
                    "on this machine, pin xmmlab away from a busy sibling processor (taskset -c N), or give the run "
                    "more time to wait for quiet spells (--lab_patience=SECONDS, now " +
                    formatted("%g", s.patience) + ")";
        if (wandered)
            line += ". The figures of some cases wandered within the measurement: compare several "
                    "repetitions of them (--benchmark_repetitions=5) rather than one figure";
        if (two_values)
            line += ". Quiet measurements of some cases disagreed, as when the host disturbs a measurement in a way "
                    "the sentinel does not see: more patience (--lab_patience=SECONDS) lets the rounds measure them "
                    "again until two agree; a case that keeps disagreeing may take two values on this core: "
                    "measure it alone, with repetitions (--benchmark_repetitions=5)";
    }
    if (s.moving > 0)
        line += ". The moving figures lie beyond the core's caches, where the host's other work shares the L3 and "
                "the memory: each is the median of its quiet moments, with the spread they cover "
                "(cycles_per_op_low..cycles_per_op_high); compare them by it (tools/compare)";
    // A run counts as cut short when a case was interrupted or when a case was never reached.
    if (cut_short || s.not_measured > 0)
        line += ". The run was cut short";
    // Without a command to go on, the user is told how to write the file a later run can resume
    // from.
    if (flagged > 0 || s.not_measured > 0)
        line += s.go_on.empty()
                    ? ". To go on from a run, measuring only what it left unconfirmed, write it to a JSON file "
                      "(--benchmark_out=FILE) and give that file to --lab_resume=FILE"
                    : ". To measure again only what it left unconfirmed: " + s.go_on;
    return line + "\n";
}
