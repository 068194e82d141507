"""Reading xmmlab's JSON output (Google Benchmark's JSON) for tools/plot,
tools/compare and bench/: one entry per case, in the order of the file.

What the tools rely on: the context names xmmlab's families in order
(`families`, space-separated) and those whose cases make the default rows
(`default_families`); the default rows' names carry no family, every other
case's name starts with `<family>/`. A case with an offset carries it as the
counter `offset`. A run that went on from others (xmmlab --lab_resume)
lists their dates in `earlier_runs`, and each of its repetitions says in
`measured_in` which of those runs (1, 2, ..., its own last) measured it."""

import collections
import json
import lzma
import re
import statistics

from . import policy

# What the harness appends to a benchmark's name (time mode, fixed counts).
_HARNESS_SUFFIX = re.compile(
    r"/(manual_time|real_time|process_time|iterations:\d+|repeats:\d+|"
    r"min_time:[0-9.e+-]+s?|min_warmup_time:[0-9.e+-]+s?|threads:\d+)$")

# Aggregates whose counters are figures of the case (not of its spread).
_CENTRES = ("mean", "median")

# Where a run names no L2, a working set beyond this lies beyond the core's
# own caches, as the mem family takes it (CORE_CACHES_UNKNOWN in
# lab/families/mem.cpp); its non-temporal stores lie beyond them always.
CORE_CACHES_UNKNOWN = 256 * 1024
_TO_MEMORY = ("mem/movntdq_st_tp/",)


class BadFile(Exception):
    """A file that is not xmmlab's JSON output; says which and why."""

    def __init__(self, path, why):
        super().__init__(f"{path}: {why}")


def case_name(run_name):
    """The case's own name, without the harness's suffixes."""
    while True:
        shorter = _HARNESS_SUFFIX.sub("", run_name)
        if shorter == run_name:
            return run_name
        run_name = shorter


def confirmed_median(repetitions):
    """The rule every figure of a case follows: the median of its
    confirmed repetitions (those the harness did not flag unstable), or,
    where none was confirmed, the median of all of them, not confirmed.
    repetitions: [(value, flagged unstable)]. (value, confirmed); (None,
    False) for none."""
    confirmed = [value for value, unstable in repetitions if not unstable]
    kept = confirmed or [value for value, _ in repetitions]
    return (statistics.median(kept) if kept else None), bool(confirmed)


# What a plot draws of a case: a value, a band low..high, whether it was
# confirmed, and whether the host's traffic moves it (a case beyond the
# core's caches whose moments spread wider than a confirmed figure's
# agreement: confirmed is then true, the figure is to be shown, and its band
# is that spread).
Point = collections.namedtuple("Point", "value low high confirmed moves", defaults=(False,))

# Beside a measure, the counters of a case beyond the core's caches: the
# ends of the spread of its quiet moments ("cycles_per_op_low"), and 1 where
# that spread is wider than the agreement that confirms a figure.
LOW, HIGH, MOVES = "_low", "_high", "moves"


class Row:
    """One case: its cycles per operation (or another of its figures,
    `measure`: ns_per_op) and their spread."""

    def __init__(self, name, measure="cycles_per_op"):
        self.name, self.measure = name, measure
        self.samples = []      # (the measure, flagged unstable) of each repetition
        self.bands = []        # (low, high, moves) of each repetition's moments, or None
        self.aggregates = {}   # aggregate name -> the measure
        self.aggregate_band = None  # the median (or mean) row's (low, high, moves), where it has one
        self.flagged = 0.0     # with aggregates: the share of repetitions flagged unstable
        self.offset = None     # the counter `offset`, where the case has one
        self.skipped = None    # the harness's message, when it did not run
        self.entries = []      # the file's entries of this case, as they are

    def take(self, b):
        """Adds one of the file's entries (a repetition or an aggregate) of
        this case."""
        self.entries.append(b)
        aggregate = b.get("aggregate_name") if b.get("run_type") == "aggregate" else None
        if "offset" in b and aggregate in (None, *_CENTRES):
            self.offset = b["offset"]
        if b.get("error_occurred"):
            self.skipped = b.get("error_message", "skipped")
            return
        if self.measure not in b:
            return
        band = ((b[self.measure + LOW], b[self.measure + HIGH], bool(b.get(MOVES, 0)))
                if self.measure + LOW in b and self.measure + HIGH in b else None)
        if aggregate:
            self.aggregates[aggregate] = b[self.measure]
            # The mean of the 0/1 flags is the share flagged; the median
            # says nothing when fewer than half were.
            if aggregate == "mean":
                self.flagged = b.get("unstable", 0)
            if band and (aggregate == "median" or self.aggregate_band is None):
                self.aggregate_band = band
        else:
            self.samples.append((b[self.measure], bool(b.get("unstable", 0))))
            self.bands.append(band)

    @property
    def unstable(self):
        """Whether any repetition was flagged unstable."""
        return self.flagged > 0 or any(u for _, u in self.samples)

    @property
    def value(self):
        """The median (or mean) of the repetitions, or None when skipped."""
        for key in ("median", "mean"):
            if key in self.aggregates:
                return self.aggregates[key]
        return statistics.median(c for c, _ in self.samples) if self.samples else None

    @property
    def repetitions(self):
        """How many repetitions the figure comes from: those in the file,
        or with aggregates only, how many they sum up."""
        if self.samples:
            return len(self.samples)
        return max((int(b.get("repetitions", 1)) for b in self.entries), default=0)

    @property
    def has_spread(self):
        """Whether the file says how far the repetitions spread."""
        return (len(self.samples) >= 2 or "stddev" in self.aggregates
                or ("min" in self.aggregates and "max" in self.aggregates))

    @property
    def spread(self):
        """(low, high): the repetitions' min..max where known, otherwise the
        value plus or minus the standard deviation, otherwise the value."""
        if "min" in self.aggregates and "max" in self.aggregates:
            return self.aggregates["min"], self.aggregates["max"]
        if len(self.samples) >= 2:
            return min(c for c, _ in self.samples), max(c for c, _ in self.samples)
        v = self.value
        sd = self.aggregates.get("stddev", 0.0)
        return v - sd, v + sd

    @property
    def mixed_aggregates(self):
        """Aggregates only, over repetitions some of which were flagged and
        some not: the confirmed ones' own figures are not in the file."""
        return not self.samples and 0 < self.flagged < 1

    @property
    def has_confirmed_spread(self):
        """Whether what drawn() gives is a spread of confirmed figures: two
        or more confirmed repetitions, or aggregates over unflagged ones, or
        one confirmed repetition with the spread of its moments (a case
        beyond the core's caches)."""
        if self.samples:
            confirmed = [band for (_, u), band in zip(self.samples, self.bands) if not u]
            return len(confirmed) >= 2 or any(confirmed)
        return self.flagged == 0 and (self.has_spread or self.aggregate_band is not None)

    @property
    def moves(self):
        """Whether the host's traffic moves the case's confirmed figures: a
        repetition not flagged unstable whose moments spread wider than a
        confirmed figure's agreement."""
        if self.samples:
            return any(band and band[2] for (_, u), band in zip(self.samples, self.bands) if not u)
        return self.flagged == 0 and bool(self.aggregate_band and self.aggregate_band[2])

    def drawn(self):
        """What a plot shows of the case, a Point, or None when skipped.
        A case is confirmed when a repetition of it was not flagged
        unstable; it is then drawn from those repetitions only (their median
        and min..max, widened to the spread of their moments where a
        repetition has one). Otherwise it is drawn from all its repetitions.
        From aggregates only that is all a file holds, so such a case counts
        as confirmed only when no repetition was flagged."""
        if self.value is None:
            return None
        value, sure = confirmed_median(self.samples)
        if sure:
            confirmed = [c for c, u in self.samples if not u]
            bands = [band for (_, u), band in zip(self.samples, self.bands) if not u and band]
            low = min(confirmed + [band[0] for band in bands])
            high = max(confirmed + [band[1] for band in bands])
            return Point(value, low, high, True, self.moves)
        low, high = self.spread
        sure = not self.samples and self.flagged == 0
        if sure and self.aggregate_band:
            low, high = min(low, self.aggregate_band[0]), max(high, self.aggregate_band[1])
        return Point(self.value, low, high, sure, sure and self.moves)


class Results:
    """One xmmlab JSON file: its context, its families and its cases."""

    def __init__(self, context, rows, entries=()):
        self.context = context
        self.rows = rows   # {case name: Row}, in the order of the file
        self.entries = list(entries)  # the file's entries, as they are, in its order
        self.extra_families = extra_families(context)

    @classmethod
    def of(cls, context, entries, measure="cycles_per_op"):
        """The Results of a context and a list of entries, as a file holding
        them would be read."""
        return cls(context, rows_of(entries, measure), entries)

    def family_of(self, name):
        """The family a case belongs to, or None for the default rows."""
        for family in self.extra_families:
            if name.startswith(family + "/"):
                return family
        return None


def extra_families(context):
    """The families outside the default rows, in order."""
    default = context["default_families"].split()
    return [f for f in context["families"].split() if f not in default]


_CPU_KEYS = ("cpu_brand", "cpu_vendor", "cpu_family", "cpu_model")


def names_cpu(context):
    """Whether the run's context names its processor."""
    return any(str(context.get(key, "")).strip() for key in _CPU_KEYS)


def machine(context):
    """The processor a run was measured on, as its context names it:
    `Intel(R) Xeon(R) Processor (GenuineIntel, family 6, model 167)`."""
    brand = context.get("cpu_brand", "").strip()
    ids = ", ".join(context[key] if key == "cpu_vendor" else f"{key[4:]} {context[key]}"
                    for key in _CPU_KEYS[1:] if context.get(key))
    if brand and ids:
        return f"{brand} ({ids})"
    return brand or ids or "CPU not named in the file"


def beyond_core_caches(name, context):
    """Whether a case of a run works beyond the core's own caches, whose
    cost moves with the traffic of what shares its L3 and memory."""
    size = re.search(r"/size:(\d+)", name) if name.startswith("mem/") else None
    if not size:
        return False
    l2 = str(context.get("cache_l2", ""))
    l2 = int(l2) if l2.isdigit() and int(l2) else CORE_CACHES_UNKNOWN
    return name.startswith(_TO_MEMORY) or int(size.group(1)) > l2


def agreement(name, context):
    """The agreement that confirmed the figure of a case of a run, from the
    policy the run was judged by: the harness confirms a case once two of
    its quiet measurements lie within `agreement` of each other, or within
    `shared_agreement` for a case beyond the core's own caches. Two figures
    of one case closer than that are the same figure."""
    judged = policy.of(context)
    return judged["shared_agreement" if beyond_core_caches(name, context) else "agreement"]


# The start of the harness's message for a case an interrupted run never
# reached.
NOT_MEASURED = "not measured"


def run_dates(context):
    """The dates of the runs whose measurements a file holds, oldest first:
    those a run went on from (`earlier_runs`), then its own (`date`)."""
    return str(context.get("earlier_runs", "")).split() + [str(context.get("date", "date not recorded"))]


def measured_in(entry, context):
    """The run (1, 2, ...: see run_dates) that measured a repetition."""
    return int(entry.get("measured_in", len(run_dates(context))))


def held_runs(context, entries):
    """[(date, repetitions measured then)] of the runs whose measurements a
    file's entries hold, oldest first."""
    dates = run_dates(context)
    counts = [0] * len(dates)
    for b in entries:
        if b.get("run_type", "iteration") == "iteration" and "cycles_per_op" in b:
            i = measured_in(b, context) - 1
            if 0 <= i < len(counts):
                counts[i] += 1
    return list(zip(dates, counts))


def run_marks(context, entries):
    """What a list of runs says of one beside its figures: that it was
    interrupted, and partial where it left cases not measured; that it holds
    the measurements of several runs, as it went on from earlier ones.
    Empty for a whole run of its own."""
    marks = []
    said = str(context.get("interrupted", "no"))
    if said not in ("no", ""):
        cases = {case_name(b.get("run_name", b["name"])) for b in entries
                 if b.get("run_type", "iteration") == "iteration"}
        missing = {case_name(b.get("run_name", b["name"])) for b in entries
                   if str(b.get("error_message", "")).startswith(NOT_MEASURED)}
        marks.append(f"interrupted ({said}) in round {context.get('rounds', '?')}"
                     + (f"; partial: {len(missing)} of {len(cases)} cases not measured" if missing else ""))
    held = held_runs(context, entries)
    if len(held) > 1:
        marks.append(f"went on from {len(held) - 1} earlier {'run' if len(held) == 2 else 'runs'}: repetitions "
                     "measured " + ", ".join(f"{date}: {n}" for date, n in held if n))
    return marks


def size_words(n):
    """A size in bytes as people write it: 48 KiB, 2 MiB, 1 GiB."""
    for shift, unit in ((30, "GiB"), (20, "MiB"), (10, "KiB")):
        if n >= 1 << shift:
            return f"{n / (1 << shift):g} {unit}"
    return f"{n:g} B"


def run_date(context):
    """The day the run was made (Google Benchmark's `date`: 2026-12-14)."""
    date = context.get("date")
    return date[:10] if isinstance(date, str) and date else "date not recorded"


def run_title(context):
    """What every plot's title says of the run: the processor and the day."""
    return f"{machine(context)}, {run_date(context)}"


def series_of(name, offset, key="offset"):
    """The name of a case without the part that names its offset (or
    another parameter, `key`): the cases of one kernel at every offset share
    it."""
    if offset is None:
        return name
    shown = f"{key}:{int(offset) if float(offset).is_integer() else offset}"
    return "/".join(part for part in name.split("/") if part != shown)


# The keys of an entry the tools read as numbers. A text there would be read
# wrongly, not refused later ("0" is a true flag), so the file is refused.
NUMBERS = ("cycles_per_op", "ticks_per_op", "ns_per_op", "unstable", "offset", "forwarded",
           "repetitions", "repetition_index", "measured_in", MOVES, "spread", "moments", "cycles_per_op" + LOW,
           "cycles_per_op" + HIGH, "ns_per_op" + LOW, "ns_per_op" + HIGH)


def _number(b, key):
    value = b.get(key)
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def _not_xmmlab(data):
    """Why a parsed file is not xmmlab's output, or None."""
    if not isinstance(data, dict) or not isinstance(data.get("benchmarks"), list):
        return "not xmmlab's JSON output (no list of benchmarks)"
    context = data.get("context")
    if not isinstance(context, dict) or not all(
            isinstance(context.get(key), str) for key in ("families", "default_families")):
        return "not xmmlab's JSON output (no families in its context)"
    if policy.why_not(context):
        return f"not xmmlab's JSON output ({policy.why_not(context)})"
    for b in data["benchmarks"]:
        if not isinstance(b, dict) or not isinstance(b.get("name"), str):
            return "not xmmlab's JSON output (a benchmark without a name)"
        for key in NUMBERS:
            if key in b and not _number(b, key):
                return f"not xmmlab's JSON output ({b['name']}: {key} is not a number)"
    return None


def open_text(path):
    """The file as text; a name ending in .xz is read through xz."""
    return (lzma.open if path.endswith(".xz") else open)(path, "rt", encoding="utf-8")


def load(path, measure="cycles_per_op"):
    """The file's Results, each case's figures its `measure`; raises BadFile
    when it cannot be read as xmmlab's JSON output. A name ending in .xz is
    read through xz."""
    try:
        with open_text(path) as f:
            data = json.load(f)
    except OSError as e:
        raise BadFile(path, e.strerror or str(e)) from None
    except (lzma.LZMAError, EOFError) as e:
        raise BadFile(path, f"not xz ({e})") from None
    except UnicodeDecodeError:
        raise BadFile(path, "not JSON (not UTF-8 text)") from None
    except json.JSONDecodeError as e:
        # Python's own words, which some messages end in "at" to be followed
        # by the place ("Unterminated string starting at").
        raise BadFile(path, f"not JSON ({e.msg}: line {e.lineno} column {e.colno})") from None
    why = _not_xmmlab(data)
    if why:
        raise BadFile(path, why)
    return Results.of(data["context"], data["benchmarks"], measure)


def rows_of(benchmarks, measure="cycles_per_op"):
    """{case name: Row} of a list of entries, in their order."""
    rows = {}
    for b in benchmarks:
        name = case_name(b.get("run_name", b["name"]))
        rows.setdefault(name, Row(name, measure)).take(b)
    return rows
