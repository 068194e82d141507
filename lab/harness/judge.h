// Whether a measurement is confirmed, and if not, which rule decided it:
// the sentinel's readings taken before, among and after its samples,
// judged against what the run has learned a quiet reading is on this core,
// and the samples' own agreement. Plain data in, plain data out, so that
// recorded readings (--lab_trace) can be judged again by a test.
//
// Nothing here assumes a cost that only one core has. Quiet aligned stores
// cost 0.500 cycles on Zen 5 but 0.5015-0.5026 on Golden Cove; quiet loads
// 0.507 on Zen 5, 0.345 on Golden Cove; the round trip 9.00 on Zen 5 and,
// on Golden Cove, 7.33-7.38 most of the time and 6.5-7.0 at other moments.
// What holds on both: a neighbour on the core only ever slows a stream or
// lengthens a chain, and a quiet core repeats itself. So each kind of
// reading is judged by its level (see reading_level) against its *floor*:
// the lowest level of the run's quiet measurements so far (infinity before
// the first). A measurement is quiet when no rule decides against it; a
// case is confirmed when two quiet measurements agree (agreeing_pair).
#ifndef XMMBENCH_LAB_JUDGE_H
#define XMMBENCH_LAB_JUDGE_H

#include <cmath>
#include <span>
#include <vector>

#include "lab/case.h"

// A measurement's readings, taken at the same moments: aligned 16-byte
// stores (cycles per store), aligned walking loads (cycles per load) and a
// round trip (a value stored and read back at one address, cycles per
// step). A reading whose samples were all dropped is NaN. The stores catch
// a neighbour that competes for the core; the loads one that competes for
// the load units only (it leaves the stores alone and raises a misaligned
// load's cost by a percent or two); the round trip one that lengthens the
// core's latencies while it leaves both streams alone (on Zen 5 one adds
// about 0.75 cycles to every step of a dependent chain, 9.00 reads 9.8,
// for seconds at a time).
struct sentinel_readings {
    std::vector<double> stores;
    std::vector<double> loads;
    std::vector<double> round_trips;
};

// The three kinds of reading, in the order they are judged.
enum class reading_kind { stores, loads, round_trip };
constexpr reading_kind READING_KINDS[] = {reading_kind::stores, reading_kind::loads, reading_kind::round_trip};

// What the run has learned: per kind, the lowest level of its quiet
// measurements (see reading_level); infinity for none yet. Only a quiet
// measurement lowers it: one that is not may have calibrated low.
struct quiet_floors {
    double stores = INFINITY;
    double loads = INFINITY;
    double round_trip = INFINITY;

    double& operator[](reading_kind k);
    double operator[](reading_kind k) const;
};

// Aligned stores stream at a whole number a cycle on a quiet core, bound by
// its store ports: 0.5005 on Zen 5, 0.5015-0.5026 on Golden Cove, within
// 0.1% and 0.4% of 1/2. A store level further than STORE_FRACTION_TOLERANCE
// above every 1/n is not quiet: a neighbour that holds the core from the
// run's start leaves no quiet floor to judge against (on Zen 5 one held
// the stores steady at 0.655 and the loads at 0.625 for seconds, and a case
// was confirmed 12% high before this rule). The tolerance is five times
// Golden Cove's distance, so that the rule speaks only of a neighbour, not
// of a core's own overhead. Below the fraction the bound is the core's own:
// a store level more than STORE_TOLERANCE under it says that the cycles
// themselves read low (a neighbour that slows the clock chain more than the
// kernel makes calibrated cycles read low: on a busy Zen 5 host the
// round trip read 8.87 for 9.00, stores 0.495).
constexpr double STORE_FRACTION_TOLERANCE = 0.02;

// The whole fraction of a cycle (1, 1/2, 1/3, ...) nearest to a store level.
double nearest_whole_fraction(double cycles_per_store);

// A store level (or reading) more than STORE_FRACTION_TOLERANCE above its
// nearest whole fraction, or more than STORE_TOLERANCE below it.
bool off_whole_fraction(double cycles_per_store);

// How far a measurement's level of each kind may lie above its floor and
// still be quiet. Only the level counts, not single readings: a neighbour
// that holds the core for a few of the ten readings moves the median of
// the samples little, and on Zen 5 measurements with one to five long
// store readings but a quiet level were as often right as those with
// none.
// Stores: a neighbour on the core shows as 6% or more (Zen 5 and Golden
// Cove alike); a short reading on a quiet core strays by up to half a
// percent on its own.
constexpr double STORE_TOLERANCE = 0.006;
// Loads: a load neighbour raises an aligned load stream as much as it
// raises the sentinel's loads (on Zen 5, loads 1-1.5% above their floor
// came with aligned-load figures 1-2.5% high in 15 of 20 measurements),
// while the level of ten quiet readings stays within half a percent.
constexpr double LOAD_TOLERANCE = 0.01;
// Round trips: a neighbour lengthens them by 8% or more (Zen 5: 9.00 to
// 9.8); quiet readings on Golden Cove reach 7.41 against a level of 7.33.
constexpr double ROUND_TRIP_TOLERANCE = 0.03;

double tolerance_of(reading_kind k);

// A measurement's own level for one kind: the median of its readings for
// the streams; for the round trip its upper quartile (the reading a
// quarter of the others lie above), the upper of the two values a quiet
// round trip takes on some cores: Golden Cove reads 6.5-7.0 now and then
// between readings of 7.33, up to half of a measurement's, so a median or
// a least reading would make the usual 7.33 look 5-13% long. NaN readings
// do not count; NaN for none.
double reading_level(reading_kind k, std::span<const double> readings);

// Which rule left a measurement unconfirmed, or none.
enum class rule {
    none,        // confirmed
    stores,      // store readings above their floor (or none)
    loads,       // load readings above theirs
    round_trip,  // round trips above theirs
    kept,        // fewer than MIN_KEPT samples kept
    halves,      // the halves of the kept samples: their drift is traced, not judged
    parts,       // a case measured in parts: the parts disagreed
    agreement,   // a case: its quiet measurements never agreed (see agreeing_pair)
    interrupted, // a case: the run was interrupted before two agreed
};
const char* rule_name(rule r);  // "stores", "round trip", ...; "confirmed" for none

// A measurement must rest on at least MIN_KEPT samples: one, so that it has
// a figure. How large a share of the samples was kept says nothing more:
// where the clock moves between samples (a busy host changes the core's
// clock, and the filter keeps only the samples at the highest), a sample's
// cycles at its own clock are still right. Zen 5 measurements that kept
// 0.1-33% of their samples were as right as those that kept all. A figure
// from a handful of samples is more often off (of measurements of 801
// samples that kept one to four, 11 of 30 were more than 1% off, against
// one in twenty of the rest), but two of them seldom agree: replayed
// without a minimum of five, no case in 31 traced runs on Zen 5 was
// confirmed wrong, while the minimum flagged up to 7% of the right
// figures of measurements of 401 samples.
constexpr int MIN_KEPT = 1;

// What the samples said of themselves: how many were taken and kept, how
// far their halves (or parts) drifted apart, how far they may, and which
// that is (halves or parts). Only the parts are judged (within
// PARTS_AGREEMENT): a drift between the halves of a measurement says
// nothing the agreement between measurements does not. On Zen 5, of the
// measurements the sentinel passed, those whose halves drifted by more
// than 0.3% were right in 33 cases and off in 3, and the agreement
// confirmed none of those wrong ones once the halves were no rule; the
// halves of two wrong measurements had drifted by less than 0.1%.
struct sample_agreement {
    int kept;
    int taken;
    double drift;   // NaN: no agreement could be judged
    double within;  // infinity: not judged
    rule apart;     // rule::halves or rule::parts
};

struct verdict {
    rule decided = rule::none;
    // By how much: for a kind of reading, its level over its floor, less
    // one (0.24: 24% above), or for a store level off
    // every whole fraction, how far off (off_fraction); for kept, the
    // samples kept; for halves and parts, the drift; for agreement, how far
    // apart the lowest and the highest quiet measurement lie; for
    // interrupted, the case's measurements. NaN where no reading was there.
    double by = 0;
    int long_readings = 0;  // for a kind of reading: how many lay above the limit;
                            // for agreement: how many measurements were quiet
    int readings = 0;       // of how many
    bool off_fraction = false;  // the store level was off every whole fraction
    double low = NAN, high = NAN;  // for agreement: the lowest and the highest quiet figure,
                                   // or each buffer's where by_buffer
    bool by_buffer = false;  // for agreement: each buffer's quiet figures, two or more,
                             // agree among themselves, the two buffers' do not

    bool confirmed() const { return decided == rule::none; }
};

// The judgement of one measurement: each kind of reading the case watches
// in turn (the stores always), then the samples kept, then their own
// agreement. The stores' level must lie within STORE_FRACTION_TOLERANCE of
// a whole fraction; each kind's level at most its tolerance above its
// floor; a kind with no sound reading decides against.
verdict judge(const sentinel_readings& r, const quiet_floors& floors, const sample_agreement& samples,
              const watched& watch = {});

// Every rule that decides against the measurement, in the order judge()
// takes them, each with its verdict: judge() gives the first. The trace
// keeps them all, so that what each rule alone catches can be scored.
std::vector<verdict> verdicts_against(const sentinel_readings& r, const quiet_floors& floors,
                                      const sample_agreement& samples, const watched& watch = {});

// One measurement of a case as the agreement between measurements sees it.
struct measured {
    double cycles;
    int placement;  // which of the PLACEMENTS buffers it ran in
    bool quiet;     // judge() confirmed it
};

// A case's figure is confirmed only when two of its quiet measurements
// agree: one in each of PLACEMENTS buffers, taken at different moments (in
// different rounds of the run), within AGREEMENT of each other. A single
// measurement can be wrong while its sentinel reads quiet: on Zen 5,
// MOVDQU loads misaligned by 4 and 8 bytes were once confirmed 9.3% high
// in one process, while LDDQU at the same offsets read right. Quiet
// measurements of a case on a quiet core agree within about 0.1% on Zen 5.
// A case beyond the core's own caches agrees within SHARED_AGREEMENT: its
// cost moves with the traffic of whatever shares its L3 and memory.
constexpr int PLACEMENTS = 2;
constexpr double AGREEMENT = 0.004;
constexpr double SHARED_AGREEMENT = 0.01;

// A case beyond the core's own caches (plan::beyond_core) is not confirmed
// by a pair: the host's traffic through the L3 and the memory it shares
// moves its cost from one moment to the next while our core stays our own
// (on Zen 5, two quiet measurements of such a case lay 5-34% apart in a
// quiet run, and more rounds brought two within SHARED_AGREEMENT only by
// chance). Each of its measurements is a few moments (measure.h), and once
// it has a quiet measurement in each buffer its figure is the median of the
// quiet moments and its spread the range of their middle three quarters:
// SPREAD_OUTSIDE of them, by rank, left out at each end. On Zen 5 a moment
// of a case came now and then at two to five times its median while the
// sentinel read quiet: a range of every moment is made by those, is twice
// as wide, and grows with the count. Over two measurements of 4 moments
// each, the middle three quarters overlapped those of two other
// measurements of the same case in 96.5-98% of such pairs, the middle half
// (the quartiles) in 82-85%, and they held the median of all the case's
// moments in 84-89% (docs/mem.md gives the runs). The case is confirmed
// only where that spread lies within SHARED_AGREEMENT; otherwise the host's
// traffic moves it, and it is reported so, with its spread: neither
// confirmed nor unstable, which says the core was not ours.
constexpr double SPREAD_OUTSIDE = 0.125;

// The median of a case's moments and their spread (see SPREAD_OUTSIDE):
// `low` and `high` the figures of rank SPREAD_OUTSIDE and
// 1 - SPREAD_OUTSIDE of the way from the lowest to the highest,
// interpolated between neighbours. NaN figures are left out.
struct spread {
    double low = NAN, median = NAN, high = NAN;
    int moments = 0;  // the figures behind it; 0: none

    double by() const { return high / low - 1; }  // how far apart its ends lie
    // Wider than a confirmed figure's agreement: the host's traffic moves it.
    bool moves() const { return !(by() <= SHARED_AGREEMENT); }
};
spread moments_spread(std::span<const double> figures);

// Of the measurements `ms` of one case, the quiet pair that agrees within
// `within`, one on each placement, with the lowest figures (a neighbour
// only ever slows a kernel): their indexes, or {-1, -1} where none agree.
struct pair_of {
    int first = -1, second = -1;
    bool found() const { return first >= 0; }
};
pair_of agreeing_pair(std::span<const measured> ms, double within = AGREEMENT);

// Whether one reading of each kind the case watches (the stores always)
// lies within its tolerance of the run's floor (any, where the run has none
// yet), and the stores near a whole fraction of a cycle (see
// off_whole_fraction): the moment to measure.
bool reads_quiet(const sentinel_readings& r, const quiet_floors& floors, const watched& watch = {});

// The run's floors once a measurement with readings `r` is quiet: each
// the lower of the old floor and the measurement's level; the stores' no
// lower than their whole fraction of a cycle (a level under it is the
// calibration's error, and a floor that followed it would make the next
// quiet readings look long).
quiet_floors lowered_floors(const quiet_floors& floors, const sentinel_readings& r);

#endif
