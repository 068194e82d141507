/*
 * Reduces a measurement's sentinel readings to one level per kind with reading_level;
 * reading_verdict compares that level with the run's floor and tolerance. verdicts_against
 * collects every rule that fails, and judge keeps the first. reads_quiet applies the same limits
 * to each single reading to choose a moment to measure, and lowered_floors folds a quiet
 * measurement's levels into the floors. agreeing_pair and moments_spread turn a case's
 * measurements into its figure. Zero, negative and non-finite values are dropped or count against,
 * through sound.
 */
#include "judge.h"

#include <algorithm>

#include "samples.h"

// Any kind but stores and loads maps to round_trip.
double& quiet_floors::operator[](reading_kind k)
{
    return k == reading_kind::stores ? stores : k == reading_kind::loads ? loads : round_trip;
}

double quiet_floors::operator[](reading_kind k) const
{
    return k == reading_kind::stores ? stores : k == reading_kind::loads ? loads : round_trip;
}

double tolerance_of(reading_kind k)
{
    return k == reading_kind::stores ? STORE_TOLERANCE : k == reading_kind::loads ? LOAD_TOLERANCE
                                                                                  : ROUND_TRIP_TOLERANCE;
}

namespace {

const std::vector<double>& readings_of(const sentinel_readings& r, reading_kind k)
{
    return k == reading_kind::stores ? r.stores : k == reading_kind::loads ? r.loads : r.round_trips;
}

rule rule_of(reading_kind k)
{
    return k == reading_kind::stores ? rule::stores : k == reading_kind::loads ? rule::loads : rule::round_trip;
}

// Finite and above zero. NaN fails both tests, so a dropped reading is never sound.
bool sound(double x)
{
    return std::isfinite(x) && x > 0;
}

}  // namespace

double reading_level(reading_kind k, std::span<const double> readings)
{
    std::vector<double> xs;
    std::copy_if(readings.begin(), readings.end(), std::back_inserter(xs), sound);
    if (xs.empty())
        return NAN;
    if (k != reading_kind::round_trip)
        return median(xs);
    // For the upper quartile, the index is 3*(n-1)/4 in integer arithmetic. Ten readings give
    // index 6, the seventh smallest; one reading gives index 0.
    const auto upper_quartile = xs.begin() + static_cast<std::ptrdiff_t>(3 * (xs.size() - 1) / 4);
    std::nth_element(xs.begin(), upper_quartile, xs.end());
    return *upper_quartile;
}

double nearest_whole_fraction(double cycles_per_store)
{
    // Rounds the stores per cycle, at least one. 0.502 gives 1/0.502 = 1.99, which rounds to 2, so
    // 0.5. 0.34 gives 2.94, so 1/3. Any level above 2 rounds to 0 and is held at 1.
    return 1 / std::max(1.0, std::round(1 / cycles_per_store));
}

bool off_whole_fraction(double cycles_per_store)
{
    // Asymmetric. 0.655 lies 31% above 1/2 and is off by the upper bound. 0.495 lies 1% below 1/2,
    // beyond STORE_TOLERANCE, and is off by the lower bound.
    const double off = cycles_per_store / nearest_whole_fraction(cycles_per_store) - 1;
    return off > STORE_FRACTION_TOLERANCE || off < -STORE_TOLERANCE;
}

const char* rule_name(rule r)
{
    switch (r) {
    case rule::none: return "confirmed";
    case rule::stores: return "stores";
    case rule::loads: return "loads";
    case rule::round_trip: return "round trip";
    case rule::kept: return "kept";
    case rule::halves: return "halves";
    case rule::parts: return "parts";
    case rule::agreement: return "agreement";
    case rule::interrupted: return "interrupted";
    }
    return "?";
}

namespace {

bool watches(const watched& watch, reading_kind k)
{
    // Stores are always watched; loads and round trips only where `watch` asks.
    return k == reading_kind::stores || (k == reading_kind::loads ? watch.loads : watch.round_trip);
}

// The verdict of one kind of reading against its floor: rule::none where
// it passes.
verdict reading_verdict(reading_kind k, const std::vector<double>& xs, double floor)
{
    const double own = reading_level(k, xs);
    // Starts as a verdict against, with a NaN `by`, so a kind with no sound reading returns as
    // decided against it.
    verdict v{rule_of(k), NAN, 0, static_cast<int>(xs.size())};
    if (std::isnan(own))
        return v;  // no sound reading of this kind
    if (k == reading_kind::stores) {
        const double fraction = nearest_whole_fraction(own);
        if (off_whole_fraction(own)) {
            v.by = own / fraction - 1;
            v.off_fraction = true;
            v.long_readings = static_cast<int>(std::count_if(xs.begin(), xs.end(), [](double x) {
                return !sound(x) || off_whole_fraction(x);
            }));
            return v;
        }
    }
    // A floor of infinity gives an infinite limit, so before the first quiet measurement every
    // level passes this test.
    const double limit = (1 + tolerance_of(k)) * floor;  // no floor yet: infinity
    if (!(own > limit))
        return {};
    v.long_readings = static_cast<int>(std::count_if(xs.begin(), xs.end(), [limit](double x) {
        return !sound(x) || x > limit;
    }));
    // With a store level of 0.53 and a floor of 0.5, the limit is 0.503 and `by` is 0.06.
    v.by = own / floor - 1;
    return v;
}

}  // namespace

// Order: stores, loads, round trip, kept, then the samples' agreement. kept below MIN_KEPT (1)
// means no sample was kept.
std::vector<verdict> verdicts_against(const sentinel_readings& r, const quiet_floors& floors,
                                      const sample_agreement& samples, const watched& watch)
{
    std::vector<verdict> against;
    for (const reading_kind k : READING_KINDS)
        if (watches(watch, k))
            if (const verdict v = reading_verdict(k, readings_of(r, k), floors[k]); !v.confirmed())
                against.push_back(v);
    if (samples.kept < MIN_KEPT)
        against.push_back({rule::kept, static_cast<double>(samples.kept)});
    // Only a finite `within` is judged. The verdict carries samples.apart, halves or parts, with
    // the drift as its `by`.
    if (std::isfinite(samples.within) && !(samples.drift <= samples.within))  // NaN: no agreement to be had
        against.push_back({samples.apart, samples.drift});
    return against;
}

verdict judge(const sentinel_readings& r, const quiet_floors& floors, const sample_agreement& samples,
              const watched& watch)
{
    const std::vector<verdict> against = verdicts_against(r, floors, samples, watch);
    return against.empty() ? verdict{} : against.front();
}

// Unlike judge, this tests each single reading, not the level, and stops at the first that fails.
// A floor of infinity lets any sound reading through.
bool reads_quiet(const sentinel_readings& r, const quiet_floors& floors, const watched& watch)
{
    for (const reading_kind k : READING_KINDS) {
        if (!watches(watch, k))
            continue;
        for (const double x : readings_of(r, k)) {
            if (!sound(x))
                return false;
            if (k == reading_kind::stores && off_whole_fraction(x))
                return false;
            if (x > (1 + tolerance_of(k)) * floors[k])
                return false;
        }
    }
    return true;
}

quiet_floors lowered_floors(const quiet_floors& floors, const sentinel_readings& r)
{
    quiet_floors lowered = floors;
    // Every kind lowers its floor, whether or not the case watches it.
    for (const reading_kind k : READING_KINDS) {
        double level = reading_level(k, readings_of(r, k));
        // No core streams stores faster than its whole fraction: a level
        // under it read the cycles low, and lowers the floor no further.
        if (k == reading_kind::stores)
            level = std::max(level, nearest_whole_fraction(level));
        // A NaN level, meaning no sound reading of that kind, leaves the floor as it was.
        if (std::isfinite(level))
            lowered[k] = std::min(lowered[k], level);
    }
    return lowered;
}

// Tries every pair. With 100 and 100.3 cycles, apart is 0.003, within AGREEMENT. Of the pairs that
// agree, the one with the lowest sum wins, and the strict '<' keeps the first found on a tie.
pair_of agreeing_pair(std::span<const measured> ms, double within)
{
    pair_of best;
    double lowest = INFINITY;
    for (std::size_t i = 0; i < ms.size(); ++i)
        for (std::size_t j = i + 1; j < ms.size(); ++j) {
            const measured &a = ms[i], &b = ms[j];
            // Both must be quiet, in different placements, and have sound figures.
            if (!a.quiet || !b.quiet || a.placement == b.placement || !sound(a.cycles) || !sound(b.cycles))
                continue;
            const double apart = std::max(a.cycles, b.cycles) / std::min(a.cycles, b.cycles) - 1;
            if (apart <= within && a.cycles + b.cycles < lowest) {
                lowest = a.cycles + b.cycles;
                best = {static_cast<int>(i), static_cast<int>(j)};
            }
        }
    return best;
}

// After sorting, a share maps to a fractional rank. With five figures, 0.125 gives rank 0.5,
// halfway between xs[0] and xs[1], and 0.875 gives rank 3.5, between xs[3] and xs[4]. A single
// figure makes low, median and high all equal to it. With no sound figures, the result is the
// default: NaN figures and zero moments.
spread moments_spread(std::span<const double> figures)
{
    std::vector<double> xs;
    std::copy_if(figures.begin(), figures.end(), std::back_inserter(xs), sound);
    if (xs.empty())
        return {};
    std::sort(xs.begin(), xs.end());
    const auto at = [&xs](double share) {
        const double rank = share * static_cast<double>(xs.size() - 1);
        const std::size_t below = static_cast<std::size_t>(rank);
        const std::size_t above = std::min(below + 1, xs.size() - 1);
        return xs[below] + (xs[above] - xs[below]) * (rank - static_cast<double>(below));
    };
    return {at(SPREAD_OUTSIDE), median(xs), at(1 - SPREAD_OUTSIDE), static_cast<int>(xs.size())};
}
