/*
 * Gathers the tuning constants of judge.h, samples.h, measure.h and rounds.h into one named list,
 * and renders that list as a single line of name=value pairs. policy_knobs builds the list once,
 * on first call, and policy_text walks it in the same order, so the text always follows the
 * table's order.
 */
#include "policy.h"

#include <charconv>

#include "judge.h"
#include "measure.h"
#include "rounds.h"
#include "samples.h"

const std::vector<knob>& policy_knobs()
{
    // A function-local static: built once, on the first call, and the returned reference stays
    // valid for the rest of the program.
    static const std::vector<knob> knobs{
        // judge.h: a measurement, and the agreement between measurements.
        {"store_fraction_tolerance", STORE_FRACTION_TOLERANCE},
        {"store_tolerance", STORE_TOLERANCE},
        {"load_tolerance", LOAD_TOLERANCE},
        {"round_trip_tolerance", ROUND_TRIP_TOLERANCE},
        {"min_kept", MIN_KEPT},
        {"placements", PLACEMENTS},
        {"agreement", AGREEMENT},
        {"shared_agreement", SHARED_AGREEMENT},
        {"spread_outside", SPREAD_OUTSIDE},
        // samples.h: which samples are kept, and how far parts may spread.
        {"chain_agreement", CHAIN_AGREEMENT},
        {"high_clock", HIGH_CLOCK},
        {"wander", WANDER},
        {"parts_agreement", PARTS_AGREEMENT},
        // measure.h: what one measurement takes.
        {"case_samples", CASE_SAMPLES},
        {"sentinel_samples", SENTINEL_SAMPLES},
        {"watch_every", WATCH_EVERY},
        {"watches_among", WATCHES_AMONG},
        {"brief_samples", BRIEF_SAMPLES},
        {"sample_ticks", SAMPLE_TICKS},
        {"extensions", EXTENSIONS},
        {"wandering_parts", WANDERING_PARTS},
        {"part_sample_ticks", PART_SAMPLE_TICKS},
        {"part_samples", PART_SAMPLES},
        {"parts_watched", PARTS_WATCHED},
        {"moments", MOMENTS},
        {"moment_samples", MOMENT_SAMPLES},
        {"shared_samples", SHARED_SAMPLES},
        {"shared_sample_ticks", SHARED_SAMPLE_TICKS},
        // rounds.h: the rounds.
        {"default_patience", DEFAULT_PATIENCE},
        {"retry_pause_ms", RETRY_PAUSE_MS},
        {"first_rounds", FIRST_ROUNDS},
    };
    return knobs;
}

std::string policy_text()
{
    std::string text;
    for (const knob& k : policy_knobs()) {
        // to_chars writes no terminating null, so `end` marks where the digits stop; 401 becomes
        // "401" and 0.006 "0.006".
        char value[64];
        // Fixed notation, the fewest digits that read back the same value.
        const auto end = std::to_chars(value, value + sizeof value, k.value, std::chars_format::fixed).ptr;
        // A blank goes only between pairs, so there is none at either end, and an empty table
        // would give an empty string.
        if (!text.empty())
            text += ' ';
        text += k.name;
        text += '=';
        text.append(value, end);
    }
    return text;
}
