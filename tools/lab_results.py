"""Reading xmmlab's JSON output (Google Benchmark's JSON) for tools/plot and
tools/compare: one entry per benchmark, in the order of the file."""

import json
import re
import statistics

# What the harness appends to a benchmark's name (time mode, fixed counts).
_HARNESS_SUFFIX = re.compile(
    r"/(manual_time|real_time|process_time|iterations:\d+|repeats:\d+|"
    r"min_time:[0-9.e+-]+s?|min_warmup_time:[0-9.e+-]+s?|threads:\d+)$")

FAMILIES = ("sweep/", "split/", "wide/", "forward/")


def case_name(run_name):
    """The case's own name, without the harness's suffixes."""
    while True:
        shorter = _HARNESS_SUFFIX.sub("", run_name)
        if shorter == run_name:
            return run_name
        run_name = shorter


class Row:
    """One case: its cycles per operation and their spread."""

    def __init__(self, name):
        self.name = name
        self.samples = []      # cycles_per_op of each repetition
        self.aggregates = {}   # aggregate name -> cycles_per_op
        self.unstable = False
        self.skipped = None    # the harness's message, when it did not run

    @property
    def value(self):
        """The median (or mean) of the repetitions, or None when skipped."""
        for key in ("median", "mean"):
            if key in self.aggregates:
                return self.aggregates[key]
        return statistics.median(self.samples) if self.samples else None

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
            return min(self.samples), max(self.samples)
        v = self.value
        sd = self.aggregates.get("stddev", 0.0)
        return v - sd, v + sd


def load(path):
    """{case name: Row}, in the order the cases appear in the file."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    rows = {}
    for b in data.get("benchmarks", []):
        name = case_name(b.get("run_name", b["name"]))
        row = rows.setdefault(name, Row(name))
        if b.get("error_occurred"):
            row.skipped = b.get("error_message", "skipped")
            continue
        if "cycles_per_op" not in b:
            continue
        if b.get("run_type") == "aggregate":
            row.aggregates[b["aggregate_name"]] = b["cycles_per_op"]
            if b["aggregate_name"] == "mean" and b.get("unstable", 0) > 0:
                row.unstable = True
        else:
            row.samples.append(b["cycles_per_op"])
            if b.get("unstable", 0):
                row.unstable = True
    return rows


def family_of(name):
    """The family a case belongs to ("sweep", "split/line", "wide/ymm"...),
    or None for the default rows."""
    if not name.startswith(FAMILIES):
        return None
    parts = name.split("/")
    return parts[0] if parts[0] == "sweep" else parts[0] + "/" + parts[1]


_OFFSET = re.compile(r"^(.*)/offset:(\d+)$")


def split_offset(name):
    """("sweep/movdqu_ld_tp", 17) for "sweep/movdqu_ld_tp/offset:17",
    or (name, None)."""
    m = _OFFSET.match(name)
    return (m.group(1), int(m.group(2))) if m else (name, None)
