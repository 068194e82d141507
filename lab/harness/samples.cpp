/*
 * Turns the timings of one case into its reported figures, and every path ends in the same
 * `figure`. `calibrated_figure` converts each sample's ticks to cycles using the clock chain.
 * `trimmed_parts`, `moments_figure` and `combined` merge figures that were already made. `median`
 * supplies the central values and `drift` compares the first and second halves of a series. NaN
 * stands for "no data", and `kept` counts the samples behind each result.
 */
#include "samples.h"

#include <algorithm>
#include <cmath>

// The vector is taken by value so that `nth_element` can reorder its own copy.
double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    const std::size_t mid = values.size() / 2;
    // This puts the mid-th smallest value at `mid` with every smaller value before it, so for an
    // even count the lower middle value is the largest of the first `mid`. For example, {4,1,3,2}
    // gives mid = 2, upper = 3, lower = 2, median 2.5.
    std::nth_element(values.begin(), values.begin() + mid, values.end());
    if (values.size() % 2)
        return values[mid];
    const double upper = values[mid];
    const double lower = *std::max_element(values.begin(), values.begin() + mid);
    return (lower + upper) / 2;
}

bool chains_agree(const sample& s)
{
    // A zero or negative chain reading never agrees. Example: before 1000, after 1001.5 differ by
    // 1.5, which is within 0.002 × 1000 = 2, so they agree.
    return s.before > 0 && s.after > 0 &&
           std::fabs(s.before - s.after) <= CHAIN_AGREEMENT * std::min(s.before, s.after);
}

double cycles_per_tick(const sample& s, double chain_cycles)
{
    // Example: chain_cycles 3000 with before 1000 and after 1002 gives 3000 / 1001 ≈ 2.997 cycles
    // per tick.
    return chain_cycles / ((s.before + s.after) / 2);
}

figure calibrated_figure(std::span<const sample> samples, double chain_cycles)
{
    // The first pass finds the fastest clock among samples whose chains agree. If none agree,
    // `highest` stays 0 and the second pass keeps nothing.
    double highest = 0;
    for (const sample& s : samples)
        if (chains_agree(s))
            highest = std::max(highest, cycles_per_tick(s, chain_cycles));

    std::vector<double> ticks, cycles;
    for (const sample& s : samples) {
        if (!chains_agree(s) || s.kernel <= 0)
            continue;
        const double rate = cycles_per_tick(s, chain_cycles);
        // Example: highest 3.0 gives the threshold (1 - 0.003) × 3.0 = 2.991, so a sample at 2.98
        // is dropped.
        if (rate < (1 - HIGH_CLOCK) * highest)
            continue;
        ticks.push_back(s.kernel);
        cycles.push_back(s.kernel * rate);
    }
    return {median(ticks), median(cycles), static_cast<int>(ticks.size()), drift(cycles)};
}

figure counted_figure(std::span<const double> ticks, std::span<const double> cycles)
{
    return {median({ticks.begin(), ticks.end()}), median({cycles.begin(), cycles.end()}),
            static_cast<int>(std::min(ticks.size(), cycles.size())), drift(cycles)};
}

figure combined(const figure& first, const figure& second)
{
    const int kept = first.kept + second.kept;
    // If either side kept nothing, the other is returned unchanged, drift included. If both kept
    // nothing, `second` is returned.
    if (first.kept == 0 || second.kept == 0)
        return first.kept ? first : second;
    const double a = first.kept, b = second.kept;
    return {(first.ticks * a + second.ticks * b) / kept, (first.cycles * a + second.cycles * b) / kept, kept,
            std::max(first.cycles, second.cycles) / std::min(first.cycles, second.cycles) - 1};
}

figure trimmed_parts(std::vector<figure> parts)
{
    // `all_kept` is read before the erase, while the empty parts still sit past `empty`.
    const auto empty = std::remove_if(parts.begin(), parts.end(), [](const figure& p) { return p.kept == 0; });
    const bool all_kept = empty == parts.end();
    parts.erase(empty, parts.end());
    if (parts.empty())
        return {NAN, NAN, 0, NAN};
    int kept = 0;
    for (const figure& p : parts)
        kept += p.kept;
    std::sort(parts.begin(), parts.end(), [](const figure& a, const figure& b) { return a.cycles < b.cycles; });
    // 21 parts trim 21 / 9 = 2 at each end and leave 17. 3 parts trim max(1, 0) = 1 at each end
    // and leave 1. 2 parts trim nothing.
    const std::size_t trim = parts.size() >= 3 ? std::max<std::size_t>(1, parts.size() / 9) : 0;
    const std::span<const figure> counted(parts.begin() + trim, parts.end() - trim);
    double ticks = 0, cycles = 0;
    for (const figure& p : counted) {
        ticks += p.ticks;
        cycles += p.cycles;
    }
    const double n = static_cast<double>(counted.size());
    // `counted` is sorted by cycles, so back over front is max over min.
    const double spread = counted.back().cycles / counted.front().cycles - 1;
    return {ticks / n, cycles / n, kept, all_kept ? spread : NAN};
}

figure moments_figure(std::span<const figure> moments)
{
    std::vector<double> ticks, cycles;
    int kept = 0;
    for (const figure& m : moments)
        if (m.kept > 0) {
            ticks.push_back(m.ticks);
            cycles.push_back(m.cycles);
            kept += m.kept;
        }
    if (cycles.empty())
        return {NAN, NAN, 0, NAN};
    return {median(ticks), median(cycles), kept, drift(cycles)};
}

double drift(std::span<const double> series)
{
    const std::size_t half = series.size() / 2;
    // Fewer than two values give NaN. For an odd count the middle value falls in neither half: 5
    // values compare the first two with the last two.
    if (half == 0)
        return NAN;
    const double first = median({series.begin(), series.begin() + half});
    const double second = median({series.end() - half, series.end()});
    return std::max(first, second) / std::min(first, second) - 1;
}
