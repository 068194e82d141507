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
// reading is judged against its *floor*: the lowest level of the run's
// confirmed measurements so far (infinity before the first), or the
// measurement's own level where that is lower.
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

// What the run has learned: per kind, the lowest level of its confirmed
// measurements (see reading_level); infinity for none yet. Only a confirmed
// measurement lowers it: an unconfirmed one may have calibrated low.
struct quiet_floors {
    double stores = INFINITY;
    double loads = INFINITY;
    double round_trip = INFINITY;

    double& operator[](reading_kind k);
    double operator[](reading_kind k) const;
};

// Aligned stores stream at a whole number a cycle on a quiet core, bound by
// its store ports: 0.5005 on Zen 5, 0.5015-0.5026 on Golden Cove, within
// 0.1% and 0.4% of 1/2. A measurement whose store level lies further than
// STORE_FRACTION_TOLERANCE from every 1/n is not confirmed: a neighbour that
// holds the core from the run's start leaves no quiet floor to judge against
// (on Zen 5 one held the stores steady at 0.655 and the loads at 0.625 for
// seconds, and a case was confirmed 12% high before this rule), and the
// floors learn only from confirmed measurements. The tolerance is five
// times Golden Cove's distance, so that the rule speaks only of a neighbour,
// not of a core's own overhead.
constexpr double STORE_FRACTION_TOLERANCE = 0.02;

// The whole fraction of a cycle (1, 1/2, 1/3, ...) nearest to a store level.
double nearest_whole_fraction(double cycles_per_store);

// How far a reading of each kind may lie above its floor and still be
// quiet.
// Stores: a neighbour on the core shows as 6% or more (Zen 5 and Golden
// Cove alike); a short reading on a quiet core strays by up to half a
// percent on its own.
constexpr double STORE_TOLERANCE = 0.006;
// Loads: ten short readings on a quiet core agree within about 1% (Zen 5
// 0.507-0.512, Golden Cove 0.3437-0.3489); a load neighbour shows as 2-4%.
constexpr double LOAD_TOLERANCE = 0.015;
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

// Readings of one kind that may lie above the limit, and the measurement
// still be confirmed: one in LONE_BLIP_EVERY, at least one. On a quiet
// Golden Cove about one short reading in ten blips (a store at 0.75-0.85
// for a moment: something held the core for a tenth of a millisecond,
// which moves no median of the case's samples), while a neighbour that
// stays makes most readings long.
constexpr int LONE_BLIP_EVERY = 10;
int blips_allowed(int readings);

// Which rule left a measurement unconfirmed, or none.
enum class rule {
    none,        // confirmed
    stores,      // store readings above their floor (or none)
    loads,       // load readings above theirs
    round_trip,  // round trips above theirs
    kept,        // fewer than MIN_KEPT samples kept
    halves,      // the halves of the kept samples drifted apart
    parts,       // a case measured in parts: the parts disagreed
    agreement,   // a case: its quiet measurements never agreed (see agreeing_pair)
};
const char* rule_name(rule r);  // "stores", "round trip", ...; "confirmed" for none

// A measurement must rest on at least MIN_KEPT samples: fewer, and one
// sample at an odd moment moves its median (on Zen 5, measurements that
// kept 1-4 samples read up to 6.5% high while the sentinel read quiet).
// How large a share of the samples was kept says nothing more: where the
// clock moves between samples (a busy host changes the core's clock, and
// the filter keeps only the samples at the highest), a sample's cycles at
// its own clock are still right. Zen 5 measurements that kept 0.1-33% of
// their samples were as right as those that kept all.
constexpr int MIN_KEPT = 5;

// What the samples said of themselves: how many were taken and kept, how
// far their halves (or parts) drifted apart, how far they may, and which
// rule that is (halves or parts).
struct sample_agreement {
    int kept;
    int taken;
    double drift;   // NaN: no agreement could be judged
    double within;
    rule apart;     // rule::halves or rule::parts
};

struct verdict {
    rule decided = rule::none;
    // By how much: for a kind of reading, the highest reading over its
    // limit's level, less one (0.24: 24% above), or for a store level off
    // every whole fraction, how far off (off_fraction); for kept, the
    // samples kept; for halves and parts, the drift; for agreement, how far
    // apart the lowest and the highest quiet measurement lie. NaN where no
    // reading was there.
    double by = 0;
    int long_readings = 0;  // for a kind of reading: how many were long
    int readings = 0;       // of how many
    bool off_fraction = false;  // the store level was off every whole fraction
    double low = NAN, high = NAN;  // for agreement: the lowest and the highest quiet figure

    bool confirmed() const { return decided == rule::none; }
};

// The judgement of one measurement: each kind of reading the case watches
// in turn (the stores always), then the samples kept, then their own
// agreement. The stores' own level must lie within
// STORE_FRACTION_TOLERANCE of a whole fraction. For a kind, the limit is
// its tolerance above the lower of
// the run's floor and the measurement's own level (so that a neighbour
// that comes and goes within the case shows against the rest of its
// readings, and one that stays through it against the run); more long
// readings than blips_allowed, a kind with no reading, or a NaN reading
// counted as long, decide against.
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
constexpr int PLACEMENTS = 2;
constexpr double AGREEMENT = 0.004;

// Of the measurements `ms` of one case, the quiet pair that agrees, one on
// each placement, with the lowest figures (a neighbour only ever slows a
// kernel): their indexes, or {-1, -1} where none agree.
struct pair_of {
    int first = -1, second = -1;
    bool found() const { return first >= 0; }
};
pair_of agreeing_pair(std::span<const measured> ms);

// Whether one reading of each kind the case watches (the stores always)
// lies within its tolerance of the run's floor: the moment to measure.
// Where the run has no floor yet, the stores must lie within
// STORE_FRACTION_TOLERANCE of a whole fraction of a cycle.
bool reads_quiet(const sentinel_readings& r, const quiet_floors& floors, const watched& watch = {});

// The run's floors once a measurement with readings `r` is confirmed: each
// the lower of the old floor and the measurement's level.
quiet_floors lowered_floors(const quiet_floors& floors, const sentinel_readings& r);

#endif
