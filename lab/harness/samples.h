// From timed samples to a row's figures: the sample filter, the statistics
// and the conversion of time-stamp-counter ticks to core cycles. Plain data
// in, plain data out; the timing itself is in measure.cpp.
#ifndef XMMBENCH_LAB_SAMPLES_H
#define XMMBENCH_LAB_SAMPLES_H

#include <cmath>
#include <span>
#include <vector>

// One calibrated sample: the kernel, called once or a few times, between
// two runs of the clock chain, each timed in ticks (the counter's own
// overhead already taken off).
struct sample {
    double before;  // the clock chain before the kernel
    double kernel;  // the kernel's calls
    double after;   // the clock chain after them
};

// A row's figures, for what one sample times (or, divided, per operation).
struct figure {
    double ticks;   // time-stamp-counter ticks
    double cycles;  // core cycles
    int kept;       // samples the figures rest on
    double drift;   // how far the cycles of the first and the second half
                    // of the kept samples differ (their medians' ratio - 1)
};

// The two clock-chain runs of a kept sample differ by at most this share:
// an interruption inside one of them shows as a disagreement.
constexpr double CHAIN_AGREEMENT = 0.002;
// A kept sample ran within this share of the row's highest clock.
constexpr double HIGH_CLOCK = 0.003;
// The middle value (the mean of the two middle ones for an even count);
// NaN for none.
double median(std::vector<double> values);

bool chains_agree(const sample& s);

// Core cycles per tick during the sample: the clock chain's known cycles
// over its ticks, before and after averaged.
double cycles_per_tick(const sample& s, double chain_cycles);

// The figures from calibrated samples. A sample is kept when its two chain
// runs agree and its clock is within HIGH_CLOCK of the highest clock among
// those that agree (a slower reading means the core was not all ours).
// Each kept sample gives the kernel's cycles at its own clock; the figures
// are the medians of ticks and of cycles over the kept samples, so an
// interruption inside a minority of kernel calls moves nothing. Nothing
// kept: NaN figures and kept = 0 (and NaN drift for fewer than two).
figure calibrated_figure(std::span<const sample> samples, double chain_cycles);

// The figures where the hardware counts cycles: the medians of each, and
// the drift between the halves of the cycles.
figure counted_figure(std::span<const double> ticks, std::span<const double> cycles);

// A row whose halves drift apart by more than this is measured for longer.
constexpr double WANDER = 0.001;

// The figures of two successive measurements of the same kernel taken
// together: ticks and cycles weighted by the samples kept, and as the drift
// how far the two parts' cycles differ.
figure combined(const figure& first, const figure& second);

// The figures of a case measured in several short parts, one after the
// other: the means of the parts' figures without the highest and the lowest
// ninth of the parts by cycles (at least one at each end from three parts
// on, none for fewer), so that the cost's wander from part to part averages
// out and a part taken in a passing disturbance moves nothing. Kept: the
// samples the parts kept in all; drift: how far the parts that count spread
// (max/min - 1). A part that kept nothing is left out of the figures and
// makes the drift NaN, so that such a case is never confirmed but still has
// a figure to show; no part with samples at all gives NaN figures and
// kept = 0.
figure trimmed_parts(std::vector<figure> parts);

// The figures of a measurement taken in moments (a case beyond the core's
// caches, measure.h): the medians of the moments' ticks and cycles, so that
// a moment that read high or low moves nothing. Kept: the samples the
// moments kept in all; drift: how far the medians of the first and the
// second half of the moments lie apart. A moment that kept nothing is left
// out; none with samples gives NaN figures and kept = 0.
figure moments_figure(std::span<const figure> moments);

// The parts that count of a case measured in parts agree within this share.
// On Zen 5, of the measurements in parts that the sentinel passed, those
// whose 21 counted parts spread by at most 3% were right in 249 cases and
// more than 1% off in 3; of those that spread further, 5 were right and 22
// off by 1-10% (a neighbour that came and went among the parts). A spread
// of 1.2-3% is the wander of the misaligned loads on a busy host, which the
// trimmed mean averages out.
constexpr double PARTS_AGREEMENT = 0.03;

// The drift of a series of figures in the order they were taken.
double drift(std::span<const double> series);

#endif
