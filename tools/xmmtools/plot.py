"""The figures of xmmlab's runs, drawn from the results passed in (see
tools/plot for what each shows). How they are drawn (the unit, the axes
shared by several runs, the cache sizes that are a hypervisor's) is a
Drawing, passed to every figure; nothing here is set from outside."""

import collections
import html
import io
import math
import os
import re
import sys
import textwrap

import matplotlib

from . import results as lab_results

matplotlib.use("Agg")
import matplotlib.cm
import matplotlib.colors
import matplotlib.patches
import matplotlib.pyplot as plt
from matplotlib.lines import Line2D
from matplotlib.patches import Patch
import matplotlib.ticker

# Keep text as text (searchable, selectable) and the files reproducible.
plt.rcParams["svg.fonttype"] = "none"
plt.rcParams["svg.hashsalt"] = "xmmlab"

# The figures of the families this tool knows how to draw. A family is one
# figure, unless its name's second part names figures of its own here
# (split/line, split/page).
FIGURES = {
    # figure -> (file, title, note)
    "sweep": ("sweep.svg", "Offset sweep: walking the 12 KiB window from base + offset",
              "dotted: 16-byte aligned, no transfer splits; at the other offsets every 4th transfer "
              "splits a 64-byte line and 3 a pass split a 4 KiB page"),
    "split/line": ("split-line.svg", "Line split: every transfer at one address, offset into a 64-byte line",
                   "shaded: every transfer splits a 64-byte line"),
    "split/page": ("split-page.svg",
                   "Page split: every transfer at one address, offset into the last line of a 4 KiB page",
                   "shaded: every transfer splits a 4 KiB page (and a 64-byte line)"),
    "wide": ("wide.svg", "256- and 512-bit transfers",
             "dotted: 32-byte aligned; at offsets not a multiple of 32 every other YMM transfer "
             "splits a 64-byte line, at offsets other than 0 every ZMM transfer does"),
    "chain": ("chain.svg", "Chains: cycles per step against the chain's length",
              "a longer chain spreads the cost of starting it over more steps"),
}

# The parameter a family's figure is drawn against, where it is not the
# offset: (counter, axis label).
PARAMETERS = {"chain": ("steps", "steps in the chain")}

# Panels, by the kernel's suffix; a kernel with neither goes to the last.
PANELS = (("_tp", "throughput: cycles per transfer"), ("_lt", "latency: cycles per step"),
          ("", "cycles per operation"))

HOLLOW = "hollow: not confirmed, the median of all repetitions"
NAN = float("nan")


def confirmed_gid(label):
    """The SVG id of a series' line, which joins its confirmed points only."""
    return "confirmed:" + label


def unconfirmed_gid(label):
    """The SVG id of a series' hollow points."""
    return "unconfirmed:" + label


def spread_gid(label):
    """The SVG id of a series' band: the spread of its figures beyond the
    core's caches."""
    return "spread:" + label


def moving_gid(label):
    """The SVG id of a series' rings: its figures the host's traffic moves."""
    return "moving:" + label


def figure_text(value):
    """A figure as a bar's label, to three significant digits (0.507, 9.00,
    15.0, 374)."""
    if not value or not math.isfinite(value):
        return f"{value:g}"
    return f"{value:.{max(0, 2 - math.floor(math.log10(abs(value))))}f}"


def title_of(context):
    """The first line of every figure's title: the CPU and the day of the run."""
    return lab_results.run_title(context or {})


def form_of(name):
    """The panel suffix of a case: the first part of its name that ends in one."""
    for part in name.split("/"):
        for suffix, _ in PANELS[:-1]:
            if part.endswith(suffix):
                return suffix
    return ""


def figure_of(family, name):
    """The figure a case of an extra family goes to: split/line, split/page,
    or else its family's."""
    parts = name.split("/")
    sub = family + "/" + parts[1] if len(parts) > 2 else None
    return sub if sub in FIGURES else family


def mark_boundaries(ax, figure):
    if figure == "sweep":
        for x in (16, 32, 48):
            ax.axvline(x, color="grey", linestyle=":", linewidth=0.8)
    elif figure.startswith("split/"):
        ax.axvspan(48.5, 63.5, color="grey", alpha=0.15)
        ax.axvline(48.5, color="grey", linestyle="--", linewidth=0.8)
    elif figure == "wide":
        ax.axvline(32, color="grey", linestyle=":", linewidth=0.8)


def skipped_notes(rows, strip):
    """One line per reason a case was skipped, naming the cases."""
    by_reason = {}
    for row in rows:
        name = lab_results.series_of(row.name, row.offset)[strip:]
        names = by_reason.setdefault(row.skipped, [])
        if name not in names:
            names.append(name)
    return [f"{names[0]}: skipped ({why})" if len(names) == 1
            else f"{len(names)} cases skipped ({why}): {names[0]}, ..., {names[-1]}"
            for why, names in by_reason.items()]


def confirmed_note(points):
    confirmed = sum(1 for p in points if p.confirmed)
    return f"{confirmed} of {len(points)} points confirmed (a repetition not flagged unstable)"


def mixed_note(rows):
    mixed = sum(1 for row in rows if row.mixed_aggregates)
    if not mixed:
        return []
    return [f"{mixed} of the points: aggregates over flagged and unflagged repetitions, drawn hollow "
            "from all of them (run without --benchmark_report_aggregates_only to draw them from "
            "the confirmed ones)"]


class Scales:
    """Axes shared by the figures of several files (tools/archive's page
    draws every machine's on the same axes). While `measuring`, finish()
    widens the limits kept for each axes of a figure (by its file and its
    place) and writes nothing; afterwards it sets every axes to them."""

    def __init__(self):
        self.measuring = True
        self.limits = {}  # (file, axes key) -> {"x"/"y": (scale, low, high, inverted), "c": (low, high)}

    def meet(self, filename, fig):
        places = {}
        for ax in fig.axes:
            if ax.get_label() == "<colorbar>":
                continue  # follows its image's colour limits
            key = (filename, ax.get_ylabel(), places.setdefault(ax.get_ylabel(), 0))
            places[ax.get_ylabel()] += 1
            seen = {"x": axis_limits(ax.get_xscale(), ax.get_xlim()),
                    "y": axis_limits(ax.get_yscale(), ax.get_ylim())}
            if ax.images:
                seen["c"] = (min(i.get_clim()[0] for i in ax.images), max(i.get_clim()[1] for i in ax.images))
            if self.measuring:
                self.limits[key] = widest(self.limits.get(key), seen)
            elif key in self.limits:
                shared = self.limits[key]
                for axis, scale_of, set_scale, set_limits in (("x", ax.get_xscale, ax.set_xscale, ax.set_xlim),
                                                              ("y", ax.get_yscale, ax.set_yscale, ax.set_ylim)):
                    scale, low, high, inverted = shared[axis]
                    if scale_of() != scale:
                        set_scale(scale)
                    set_limits((high, low) if inverted else (low, high))
                for image in ax.images:
                    image.set_clim(*shared["c"])


def axis_limits(scale, limits):
    return scale, min(limits), max(limits), limits[0] > limits[1]


def widest(kept, seen):
    """Limits that hold both: the lowest low, the highest high, a log scale
    where either is one."""
    if kept is None:
        return seen
    out = dict(kept)
    for axis in ("x", "y"):
        a, b = kept[axis], seen[axis]
        out[axis] = ("log" if "log" in (a[0], b[0]) else a[0], min(a[1], b[1]), max(a[2], b[2]), a[3])
    if "c" in seen:
        out["c"] = (min(kept["c"][0], seen["c"][0]), max(kept["c"][1], seen["c"][1])) if "c" in kept else seen["c"]
    return out


class Drawing:
    """How the figures are drawn. unit: None draws them as tools/plot says
    (the chases in ns per step, the rest in cycles); "cycles" draws every
    figure in core cycles (the chases too), "ns" every one in nanoseconds
    (each repetition's ns_per_op): the archive's page shows one set or the
    other by a switch. scales: the Scales several runs' figures share, or
    None. hypervisor_caches: the cache sizes of the run's context that are a
    hypervisor's figure and no core's, {context key: why}, drawn as such."""

    def __init__(self, unit=None, scales=None, hypervisor_caches=None):
        self.unit, self.scales, self.hypervisor_caches = unit, scales, hypervisor_caches or {}

    def measure(self, chase=False):
        """The figure of an entry drawn: cycles_per_op, or ns_per_op."""
        if self.unit == "ns" or (self.unit is None and chase):
            return "ns_per_op"
        return "cycles_per_op"

    def in_unit(self, words):
        """A label's words, in the unit drawn."""
        if self.unit == "ns":
            return words.replace("cycles", "ns")
        if self.unit == "cycles":
            return words.replace("ns per", "cycles per")
        return words

    def finish(self, fig, path):
        """Writes a figure (unless the scales are measuring), on the scales'
        axes where they are set."""
        if self.scales is not None:
            self.scales.meet(os.path.basename(path), fig)
            if self.scales.measuring:
                plt.close(fig)
                return path
        fig.savefig(path, metadata={"Date": None})
        plt.close(fig)
        return path


def save(how, fig, outdir, filename, notes, height):
    # Notes in 8-point type, about 15 characters to the inch.
    lines = [line for note in notes for line in textwrap.wrap(note, int(15 * fig.get_figwidth()))]
    if lines:
        fig.text(0.01, 0.01, "\n".join(lines), fontsize=8, color="dimgrey", va="bottom")
    # Room below the panels for the notes, about 0.16 inch a line.
    fig.tight_layout(rect=(0, (0.15 + 0.16 * len(lines)) / height if lines else 0, 1, 1))
    return how.finish(fig, os.path.join(outdir, filename))


def offset_lines(series, grid):
    """What offset_figure draws of one series ([(offset, row)]) over the
    figure's offsets (grid): the line's values at each offset (NaN where the
    series has no confirmed point, which breaks the line there), its band's
    low and high, and the hollow points [(offset, Point)]."""
    points = {x: row.drawn() for x, row in series}
    confirmed = [points[x] if x in points and points[x].confirmed else None for x in grid]
    return ([p.value if p else NAN for p in confirmed], [p.low if p else NAN for p in confirmed],
            [p.high if p else NAN for p in confirmed],
            sorted(((x, p) for x, p in points.items() if not p.confirmed), key=lambda point: point[0]))


def offset_figure(how, figure, series, notes, outdir, context=None):
    """One panel per form (throughput, latency, other) that has results."""
    filename, title, note = FIGURES.get(
        figure, (figure + ".svg", f"{figure}: cycles per operation against the offset", None))
    title = how.in_unit(title)
    panels = [(suffix, ylabel) for suffix, ylabel in PANELS
              if any(form_of(label) == suffix for label in series)]
    # Each panel tall enough for its legend beside it (8-point lines, about
    # 0.17 inch each, and one for the hollow points): the window family
    # draws 28 lines in one.
    tall = [max(3.6, 0.17 * (sum(1 for label in series if form_of(label) == suffix) + 1)) for suffix, _ in panels]
    height = 1 + sum(tall or [3.6])
    fig, axes = plt.subplots(max(len(panels), 1), 1, figsize=(10, height), sharex=True, squeeze=False,
                             gridspec_kw={"height_ratios": tall or [1]})
    # Every offset any series of the figure was measured at: a series with
    # no confirmed point at one of them has a gap there.
    grid = sorted({x for points in series.values() for x, _ in points})
    everything = []
    for ax, (suffix, ylabel) in zip(axes[:, 0], panels):
        labels = [label for label in series if form_of(label) == suffix]
        drawn = []
        for i, label in enumerate(labels):
            color = f"C{i % 10}"
            values, lows, highs, hollow = offset_lines(series[label], grid)
            ax.plot(grid, values, marker=".", linewidth=1, color=color, label=label, gid=confirmed_gid(label))
            ax.fill_between(grid, lows, highs, color=color, alpha=0.2, linewidth=0)
            if hollow:
                ax.plot([x for x, _ in hollow], [p.value for _, p in hollow], linestyle="none",
                        marker="o", markersize=4, markerfacecolor="none", markeredgecolor=color,
                        gid=unconfirmed_gid(label))
            drawn += [row.drawn() for _, row in series[label]]
        handles, _ = ax.get_legend_handles_labels()
        if not all(p.confirmed for p in drawn):
            handles.append(Line2D([], [], linestyle="none", marker="o", markersize=4, markerfacecolor="none",
                                  markeredgecolor="grey", label=HOLLOW))
        mark_boundaries(ax, figure)
        # A page-split store can cost forty times an unsplit one: keep the
        # small differences visible.
        values = [p.value for p in drawn]
        if min(values) > 0 and max(values) / min(values) > 10:
            ax.set_yscale("log")
            labelled_log(ax.yaxis)
        ax.set_ylabel(how.in_unit(ylabel))
        ax.grid(True, alpha=0.3)
        ax.legend(handles=handles, fontsize=8, loc="upper left", bbox_to_anchor=(1.01, 1))
        everything += drawn
    bottom = axes[-1, 0]
    if figure in PARAMETERS:  # a length: on a log2 axis, each one measured marked
        bottom.set_xscale("log", base=2)
        bottom.set_xlim(grid[0] / 1.25, grid[-1] * 1.25)
        bottom.set_xticks(grid, [f"{x:g}" for x in grid])
        bottom.set_xlabel(PARAMETERS[figure][1])
    else:
        bottom.set_xlim(grid[0] - 1, grid[-1] + 1)  # the marks beyond the data stay out
        bottom.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
        bottom.set_xlabel("offset (bytes)")
    axes[0, 0].set_title(f"{title}\n{title_of(context)}\n{confirmed_note(everything)}", fontsize=10)
    rows = [row for points in series.values() for _, row in points]
    return save(how, fig, outdir, filename, ([note] if note else []) + mixed_note(rows) + notes, height)


def report_figure(how, rows, notes, outdir, context=None):
    """Throughput rows and latency rows in two panels, each on its own scale."""
    groups = [(title, [r for r in rows if (form_of(r.name) == "_tp") == tp])
              for title, tp in (("throughput rows", True), ("latency rows", False))]
    groups = [(title, g) for title, g in groups if g]
    height = 0.28 * len(rows) + 1.2 * len(groups) + 0.5
    fig, axes = plt.subplots(len(groups), 1, figsize=(9, height), squeeze=False,
                             gridspec_kw={"height_ratios": [len(g) for _, g in groups]})
    everything = []
    for ax, (title, group) in zip(axes[:, 0], groups):
        drawn = [r.drawn() for r in group]
        values = [p.value for p in drawn]
        low = [p.value - p.low for p in drawn]
        high = [p.high - p.value for p in drawn]
        ax.barh(range(len(group)), values, xerr=[low, high], ecolor="black", capsize=2,
                color=["steelblue" if p.confirmed else "white" for p in drawn],
                edgecolor=["steelblue" if p.confirmed else "grey" for p in drawn])
        for y, p in enumerate(drawn):
            ax.annotate(figure_text(p.value), (max(p.value, p.high), y), xytext=(4, 0), textcoords="offset points",
                        va="center", fontsize=7, color="black" if p.confirmed else "dimgrey")
        ax.set_xlim(0, 1.15 * max(max(p.value, p.high) for p in drawn))  # room for the figures
        ax.set_yticks(range(len(group)), [r.name for r in group], fontsize=8)
        ax.invert_yaxis()
        ax.set_title(title, fontsize=10)
        ax.grid(True, axis="x", alpha=0.3)
        everything += drawn
    axes[-1, 0].set_xlabel(how.in_unit("cycles per operation"))
    fig.suptitle(f"Default rows, {title_of(context)}\n{confirmed_note(everything)}", fontsize=10, x=0.01,
                 ha="left")
    if not all(p.confirmed for p in everything):
        fig.legend(handles=[Patch(facecolor="white", edgecolor="grey", label=HOLLOW)], fontsize=8,
                   loc="upper right", frameon=False)
    return save(how, fig, outdir, "report.svg", mixed_note(rows) + notes, height)


FORWARD_MATRIX = re.compile(r"^forward/movdqu/store:(\d+)/load:([+-]\d+)$")


# The families forward_figures and mem_figures draw, not the offset plots.
FORWARD = "forward"
MEM = "mem"


def forward_cases(run, how=None):
    """The forward family's cases in a run (Results), in its order: {name:
    (cycles, forwarded)} over the measurements the harness confirmed (the
    median of each; forwarded None where the case has no such counter), and
    the names of the cases never confirmed and of those skipped, with why."""
    how = how or Drawing()
    benchmarks = run.entries
    order, measured, unconfirmed, skipped = {}, {}, [], {}
    for b in benchmarks:
        name = lab_results.case_name(b.get("run_name", b["name"]))
        if not name.startswith("forward/") or b.get("run_type") == "aggregate":
            continue
        order.setdefault(name, len(order))
        if how.measure() not in b:
            # Not one sample kept: its label says unstable, and why.
            if not str(b.get("label", "")).startswith("unstable"):
                skipped[name] = b.get("error_message", "skipped")
            elif name not in unconfirmed:
                unconfirmed.append(name)
            continue
        if b.get("unstable", 0) and name not in unconfirmed:
            unconfirmed.append(name)
        measured.setdefault(name, []).append((b[how.measure()], b.get("unstable", 0), b.get("forwarded")))
    figures = {}
    for name, reps in sorted(measured.items(), key=lambda item: order[item[0]]):
        cycles, confirmed = lab_results.confirmed_median([(c, u) for c, u, _ in reps])
        if confirmed:
            forwarded, _ = lab_results.confirmed_median([(f, u) for _, u, f in reps if f is not None])
            figures[name] = (cycles, None if forwarded is None else round(forwarded))
    return figures, [n for n in unconfirmed if n not in figures], skipped


def forward_matrix_figure(how, figures, outdir, context=None, unconfirmed=()):
    """Store offset against load distance, coloured by cycles per step;
    a dot where the step forwarded, grey where no figure was confirmed
    (unconfirmed: the cases measured but never confirmed, for the count)."""
    grid = [[float("nan")] * 33 for _ in range(64)]
    dots = []
    for name, (cycles, forwarded) in figures.items():
        m = FORWARD_MATRIX.match(name)
        if m:
            store, load = int(m.group(1)), int(m.group(2))
            grid[store][load + 16] = cycles
            if forwarded:
                dots.append((load, store))
    fig, ax = plt.subplots(figsize=(9, 11))
    cmap = matplotlib.colormaps["viridis"].copy()
    cmap.set_bad("lightgrey")
    image = ax.imshow(grid, cmap=cmap, aspect="auto", interpolation="nearest",
                      extent=(-16.5, 16.5, 63.5, -0.5))
    fig.colorbar(image, ax=ax, fraction=0.05, pad=0.02).set_label(how.in_unit("cycles per step (a load and a store)"))
    if dots:
        ax.scatter([x for x, _ in dots], [y for _, y in dots], s=5, color="white", edgecolors="black",
                   linewidths=0.3, label="forwarded")
    ax.axhline(48.5, color="white", linestyle="--", linewidth=0.8)
    ax.set_xticks(range(-16, 17, 4))
    ax.set_yticks(range(0, 64, 4))
    ax.set_xlabel("load address - store address (bytes)")
    ax.set_ylabel("store offset into its 64-byte line (bytes)")
    confirmed = sum(1 for name in figures if FORWARD_MATRIX.match(name))
    measured = confirmed + sum(1 for name in unconfirmed if FORWARD_MATRIX.match(name))
    ax.set_title(f"Store-to-load forwarding: MOVDQU store, MOVDQU load\n{title_of(context)}\n"
                 f"{confirmed} of {measured} cases confirmed", fontsize=10)
    handles = [matplotlib.patches.Patch(color="lightgrey", label="no confirmed figure")]
    if dots:
        handles.insert(0, ax.collections[0])
    ax.legend(handles=handles, fontsize=8, loc="upper left", bbox_to_anchor=(0, -0.06), ncol=2)
    fig.text(0.01, 0.01, "below the dashed line the store splits its line; |distance| = 16: "
             "the load does not overlap the store", fontsize=8, color="dimgrey")
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    return how.finish(fig, os.path.join(outdir, "forward-matrix.svg"))


def forward_named_figure(how, figures, unconfirmed, skipped, outdir, context=None):
    """The cases outside the matrix, one bar each, coloured by whether they
    forwarded."""
    named = [(name, v) for name, v in figures.items() if not FORWARD_MATRIX.match(name)]
    colours = {1: ("tab:green", "forwarded"), 0: ("tab:red", "not forwarded"),
               None: ("tab:grey", "no overlap: nothing to forward")}
    left_out = [n for n in unconfirmed if not FORWARD_MATRIX.match(n)]
    notes = [f"not confirmed, left out: {', '.join(n[len('forward/'):] for n in left_out)}"] if left_out else []
    notes += [f"{n[len('forward/'):]}: skipped ({why})" for n, why in skipped.items()]
    # Room for the bars, and for the notes as save() wraps them.
    width = 9
    height = 0.22 * len(named) + 2 + 0.16 * sum(len(textwrap.wrap(n, 15 * width)) for n in notes)
    fig, ax = plt.subplots(figsize=(width, height))
    ys = range(len(named))
    ax.barh(ys, [c for _, (c, _) in named], color=[colours[f][0] for _, (_, f) in named])
    for y, (_, (cycles, _)) in zip(ys, named):
        ax.text(cycles, y, f" {cycles:.2f}", va="center", fontsize=7)
    ax.set_yticks(ys, [name[len("forward/"):] for name, _ in named], fontsize=7)
    ax.set_ylim(len(named) - 0.4, -0.6)
    ax.set_xlim(0, 1.1 * max([c for _, (c, _) in named], default=1))
    ax.grid(True, axis="x", alpha=0.3)
    ax.set_xlabel(how.in_unit("cycles per step (a load and a store)"))
    ax.set_title("Store-to-load forwarding: mixed widths, YMM/ZMM, page splits, 4 KiB aliasing\n"
                 f"{title_of(context)}\n{len(named)} of {len(named) + len(left_out)} cases confirmed", fontsize=10)
    shown = sorted({f for _, (_, f) in named}, key=lambda f: -1 if f is None else -f - 1)
    ax.legend(handles=[matplotlib.patches.Patch(color=colours[f][0], label=colours[f][1]) for f in shown],
              fontsize=8, loc="lower right")
    return save(how, fig, outdir, "forward-named.svg", notes, height)


def forward_figures(how, run, outdir):
    """The forward family's two figures, where the run has its cases."""
    figures, unconfirmed, skipped = forward_cases(run, how)
    context = run.context
    written = []
    if any(FORWARD_MATRIX.match(n) for n in list(figures) + unconfirmed):
        written.append(forward_matrix_figure(how, figures, outdir, context, unconfirmed))
    if any(not FORWARD_MATRIX.match(n) for n in list(figures) + unconfirmed + list(skipped)):
        written.append(forward_named_figure(how, figures, unconfirmed, skipped, outdir, context))
    return written


_MEM_NAME = re.compile(r"^mem/(\w+?)(?:/(random|page))?/offset:(\d+)/size:(\d+)/pages:(4k|2m)$")
_MEM_CACHES = (("cache_l1d", "L1D"), ("cache_l2", "L2"), ("cache_l3", "L3"))


def mem_cases(run, how=None):
    """The mem family's figures, cycles per transfer for streams and ns per
    step for chases, {(kernel, order, offset, pages): {size: value}}: the
    confirmed ones (the median over the repetitions the sentinel confirmed)
    and, for the sizes with none, the median over all repetitions; every
    size measured; the file's context; and the spreads of the confirmed
    figures beyond the core's caches, {series: {size: (low, high, moves)}}:
    the lowest and the highest end of their repetitions' spreads, and
    whether the host's traffic moves them (wider than a confirmed figure's
    agreement)."""
    how = how or Drawing()
    confirmed, every, spreads = {}, {}, {}
    sizes_seen = set()
    for b in run.entries:
        m = _MEM_NAME.match(lab_results.case_name(b.get("run_name", b["name"])))
        if not m or b.get("error_occurred") or b.get("run_type", "iteration") != "iteration":
            continue
        kernel, order, offset, size, pages = m.groups()
        sizes_seen.add(int(size))
        value = b.get(how.measure(chase=bool(order)))
        if value is None:
            continue
        series = (kernel, order or "", int(offset), pages)
        unstable = b.get("unstable", 1)
        every.setdefault(series, {}).setdefault(int(size), []).append((value, unstable))
        if not unstable:
            confirmed.setdefault(series, {})[int(size)] = True  # where, in the order the file has them
            low, high = (b.get(how.measure(chase=bool(order)) + end) for end in (lab_results.LOW, lab_results.HIGH))
            if low is not None and high is not None:
                was = spreads.setdefault(series, {}).get(int(size), (low, high, False))
                spreads[series][int(size)] = (min(was[0], low), max(was[1], high),
                                              was[2] or bool(b.get(lab_results.MOVES, 0)))
    drawn = {series: {size: lab_results.confirmed_median(reps) for size, reps in sizes.items()}
             for series, sizes in every.items()}
    medians = {series: {size: drawn[series][size][0] for size in sizes} for series, sizes in confirmed.items()}
    hollow = {series: {size: value for size, (value, sure) in sizes.items() if not sure}
              for series, sizes in drawn.items()}
    return medians, {series: sizes for series, sizes in hollow.items() if sizes}, sorted(sizes_seen), \
        run.context, spreads


def mem_figures(how, run, outdir):
    """mem-streams.svg (loads, stores) and mem-chases.svg (random order, page
    order): one line per instruction, offset and page size against the
    working set on a log2 axis, the context's cache sizes marked."""
    points, hollow, grid, context, spreads = mem_cases(run, how)
    caches = [(int(context[key]), label if key not in how.hypervisor_caches else f"{label}: the hypervisor's figure")
              for key, label in _MEM_CACHES if key in context]
    doubted = {f"{label}: the hypervisor's figure" for key, label in _MEM_CACHES if key in how.hypervisor_caches}
    # The axis spans the working sets measured, a cache beyond them is named
    # in the notes.
    span = (grid[0] / 1.25, grid[-1] * 1.25) if grid else (1 << 12, 1 << 30)
    note = ("a line joins confirmed and moving figures only (a gap: no run confirmed that size); hollow: not "
            "confirmed, the median of all repetitions; solid: 4 KiB pages, dashed: 2 MiB pages; beyond the core's "
            "caches a figure is the median of its quiet moments, shaded over their spread, and ringed where the "
            "host's traffic moves it further than a confirmed figure's agreement")
    beyond = [f"{name} ({lab_results.size_words(size)})" for size, name in caches if not span[0] <= size <= span[1]]
    if beyond:
        note += f"; beyond the working sets measured: {', '.join(beyond)}"
    for key, why in how.hypervisor_caches.items():
        if key in context:
            note += (f"; {dict(_MEM_CACHES)[key]} {lab_results.size_words(int(context[key]))} is the hypervisor's "
                     f"figure, not the core's: {why}")
    if "cache_source" in context:
        note += "\ncaches: " + context["cache_source"]
    figures = (
        ("mem-streams.svg", "Streams over a working set: cycles per 16-byte transfer",
         (("_ld_tp", "loads: cycles per transfer"), ("_st_tp", "stores: cycles per transfer"))),
        ("mem-chases.svg", "Chases through every 64-byte line of a working set: ns per step",
         (("random", "random order: ns per step"), ("page", "page order: ns per step"))),
    )
    written = []
    for filename, title, panels in figures:
        every = sorted(set(points) | set(hollow))
        panels = [(key, ylabel) for key, ylabel in panels
                  if any(kernel.endswith(key) or order == key for kernel, order, _, _ in every)]
        if not panels:
            continue
        height = 1.2 + 4 * len(panels)
        fig, axes = plt.subplots(len(panels), 1, figsize=(11, height), sharex=True, squeeze=False)
        colours = {}
        shown = confirmed = moving = 0
        for ax, (key, ylabel) in zip(axes[:, 0], panels):
            for series in every:
                kernel, order, offset, pages = series
                if not (kernel.endswith(key) or order == key):
                    continue
                label = f"{kernel}/offset:{offset}"
                colour = colours.setdefault(label, f"C{len(colours) % 10}")
                sizes, unconfirmed = points.get(series, {}), hollow.get(series, {})
                # A size without a confirmed figure breaks the line.
                ax.plot(grid, [sizes.get(x, NAN) for x in grid], marker=".", linewidth=1, color=colour,
                        linestyle="-" if pages == "4k" else "--", label=f"{label} {pages}",
                        gid=confirmed_gid(f"{label} {pages}"))
                if unconfirmed:
                    ax.plot(list(unconfirmed), list(unconfirmed.values()), linestyle="none", marker="o",
                            markersize=4, markerfacecolor="none", markeredgecolor=colour,
                            gid=unconfirmed_gid(f"{label} {pages}"))
                band = spreads.get(series, {})
                if band:
                    # The spread of each figure that has one; a gap elsewhere.
                    ax.fill_between(grid, [band[x][0] if x in band else NAN for x in grid],
                                    [band[x][1] if x in band else NAN for x in grid], color=colour, alpha=0.15,
                                    linewidth=0, gid=spread_gid(f"{label} {pages}"))
                    rings = [x for x in grid if x in band and band[x][2] and x in sizes]
                    if rings:
                        ax.plot(rings, [sizes[x] for x in rings], linestyle="none", marker="o", markersize=6,
                                markerfacecolor="none", markeredgewidth=0.6, markeredgecolor=colour,
                                gid=moving_gid(f"{label} {pages}"))
                    moving += sum(1 for x in band if band[x][2] and x in sizes)
                shown += len(sizes) + len(unconfirmed)
                confirmed += len(sizes)
            for size, name in caches:
                if span[0] <= size <= span[1]:
                    # A hypervisor's figure: its words left of the mark, which may stand near the axis's end.
                    hypervisor = name in doubted
                    ax.axvline(size, color="tab:red" if hypervisor else "grey", linestyle=":", linewidth=0.8)
                    ax.annotate(name, (size, 1), xycoords=("data", "axes fraction"), fontsize=8,
                                color="tab:red" if hypervisor else "dimgrey", ha="right" if hypervisor else "left",
                                va="top", xytext=(-2 if hypervisor else 2, -2), textcoords="offset points")
            ax.set_xscale("log", base=2)
            ax.set_xticks([1 << k for k in range(0, 64, 2) if span[0] <= 1 << k <= span[1]])
            ax.set_xlim(*span)
            ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda x, _: lab_results.size_words(x)))
            ax.set_yscale("log")
            ax.yaxis.set_major_locator(matplotlib.ticker.LogLocator(subs=(1, 1.5, 2, 3, 5, 7)))
            ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda y, _: f"{y:g}"))
            ax.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
            ax.set_ylabel(how.in_unit(ylabel))
            ax.grid(True, alpha=0.3, which="both")
            if ax.lines:
                handles = [line for line in ax.lines if not line.get_label().startswith("_")]
                if any((c.get_gid() or "").startswith("spread:") for c in ax.collections):
                    handles.append(Patch(facecolor="grey", alpha=0.3, label="the spread of its quiet moments"))
                if any((line.get_gid() or "").startswith("moving:") for line in ax.lines):
                    handles.append(Line2D([], [], linestyle="none", marker="o", markersize=6, markerfacecolor="none",
                                          markeredgecolor="grey", label="moved by the host's traffic"))
                ax.legend(handles=handles, fontsize=7, loc="upper left", bbox_to_anchor=(1.01, 1))
        axes[-1, 0].set_xlabel("working set (bytes)")
        moved = f", {moving} moving with the host's traffic (ringed)" if moving else ""
        axes[0, 0].set_title(f"{how.in_unit(title)}\n{title_of(context)}\n{confirmed - moving} of {shown} points "
                             f"confirmed{moved}", fontsize=10)
        fig.text(0.01, 0.01, note, fontsize=7, color="dimgrey", va="bottom", wrap=True)
        fig.tight_layout(rect=(0, 0.55 / height, 1, 1))  # room for the notes
        written.append(how.finish(fig, os.path.join(outdir, filename)))
    return written


# The published cores beside the archive's machines (tools/archive's page):
# one figure per question, every published dump a point in core cycles, its
# vendor by its marker and the year its core first shipped by its colour.

class Quantity:
    """What a panel draws of a set of figures by published line ({line:
    cycles}): `words`, from the lines `cases` combined by `of` (one line:
    itself)."""

    def __init__(self, words, cases, of=None):
        self.words, self.cases, self.of = words, cases, of or (lambda value: value)

    def value(self, figures):
        values = [figures.get(case) for case in self.cases]
        return None if None in values else self.of(*values)


def extra_per_split(misaligned, aligned):
    """A stream misaligned by 4 splits a 64-byte line at every 4th 16-byte
    transfer: the cycles each split adds."""
    return 4 * (misaligned - aligned)


# Each question: its file, title and panels (the quantity drawn up, and the
# one drawn across, or None: across the years), of figures by published
# line (tools/xmmtools/published.py's CASES: "movdqu_ld+4" is MOVDQU xmm, [m128 + 4]).
CORE_QUESTIONS = [
    ("misaligned", "Misaligned by 4 against aligned: MOVDQU, 16-byte transfers",
     [(Quantity("loads misaligned by 4: cycles per transfer", ("movdqu_ld+4",)),
       Quantity("aligned loads (MOVDQA): cycles per transfer", ("movdqa_ld",))),
      (Quantity("stores misaligned by 4: cycles per transfer", ("movdqu_st+4",)),
       Quantity("aligned stores (MOVDQA): cycles per transfer", ("movdqa_st",)))]),
    ("line-split", "Line split: the cycles a transfer across a 64-byte line adds, from the stream misaligned by 4\n"
     "(every 4th transfer splits a line): 4 \u00d7 (misaligned by 4 \u2212 aligned)",
     [(Quantity("loads: cycles per split", ("movdqu_ld+4", "movdqa_ld"), extra_per_split),
       None),
      (Quantity("stores: cycles per split", ("movdqu_st+4", "movdqa_st"), extra_per_split),
       None)]),
    ("lddqu", "LDDQU against MOVDQU: loads misaligned by 4",
     [(Quantity("LDDQU: cycles per transfer", ("lddqu_ld+4",)),
       Quantity("MOVDQU: cycles per transfer", ("movdqu_ld+4",)))]),
    ("round-trip", "The round trip: MOVD general register \u2192 XMM \u2192 general register",
     [(Quantity("cycles per round trip", ("movd_movd",)), None)]),
    ("store-load", "A MOVDQU store and a MOVDQU load of one address, step after step (store-to-load forwarding)",
     [(Quantity("cycles per step (a store and a load)", ("movdqu_ls",)), None)]),
]

# Each vendor's marker and name; another vendor's is the last.
VENDORS = {"GenuineIntel": ("o", "Intel"), "AuthenticAMD": ("s", "AMD"), "CentaurHauls": ("^", "VIA, Centaur"),
           "HygonGenuine": ("D", "Hygon")}
OTHER_VENDOR = ("v", "other vendors")

# A published core: `key` (unique on its page), `title` (its dump's name,
# shown on the point), vendor, year (None where not known) and figures
# ({line: cycles}). An archive's machine: key, label, figures ({line:
# cycles}), the lines it confirmed and those it measured in another layout
# than the dumps' (published.by_line).
PublishedCore = collections.namedtuple("PublishedCore", "key title vendor year figures")
MarkedMachine = collections.namedtuple("MarkedMachine", "key label figures confirmed unlike")


def spread_out(i):
    """A point's offset across the years, so that one year's cores do not
    all sit on one another: -0.3..0.3, the same for a core every time."""
    return ((i * 7) % 13 - 6) / 20


def labelled_log(axis):
    """A logarithmic axis labelled at 1, 2 and 5 of each power of ten, so
    that a range of one or two decades still reads by three labels or more;
    the other ticks unlabelled."""
    axis.set_major_locator(matplotlib.ticker.LogLocator(base=10, subs=(1, 2, 5)))
    axis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
    axis.set_minor_formatter(matplotlib.ticker.NullFormatter())


def cores_figure(name, title, panels, cores, machines):
    """One question's figure as SVG text: each panel's quantity up, against
    another quantity or across the years; every core a point with a
    <title> naming its dump, each machine a star (against a quantity) or a
    line across (over the years) with a <title> and its label, hollow where
    a case it rests on was not confirmed. Element ids start with `name`, so
    that several such figures can stand in one page."""
    years = [c.year for c in cores if c.year]
    first, last = (min(years), max(years)) if years else (2000, 2025)
    unknown = first - 3  # where the cores whose year is not known stand
    colours = matplotlib.colormaps["viridis"]
    norm = matplotlib.colors.Normalize(first, last)
    fig, axes = plt.subplots(len(panels), 1, figsize=(10, 1.3 + 4.4 * len(panels)), squeeze=False)
    titles = {}
    for p, (ax, (up, across)) in enumerate(zip(axes[:, 0], panels)):
        drawn = []
        for i, core in enumerate(cores):
            y = up.value(core.figures)
            x = across.value(core.figures) if across else (core.year or unknown) + spread_out(i)
            if y is None or x is None:
                continue
            marker = VENDORS.get(core.vendor, OTHER_VENDOR)[0]
            gid = f"{name}-{p}-core-{core.key}"
            ax.plot([x], [y], marker=marker, linestyle="none", markersize=5, markeredgecolor="black",
                    markeredgewidth=0.3, color=colours(norm(core.year)) if core.year else "lightgrey", gid=gid)
            titles[gid] = (f"{core.title}: {figure_text(y)}" + (f" against {figure_text(x)}" if across else "")
                           + f" ({core.year or 'year not known'})")
            drawn.append((x, y))
        for j, m in enumerate(machines):
            y = up.value(m.figures)
            x = across.value(m.figures) if across else None
            if y is None or (across and x is None):
                continue
            sure = all(c in m.confirmed for q in (up, across) if q for c in q.cases)
            unlike = any(c in m.unlike for q in (up, across) if q for c in q.cases)
            gid = f"{name}-{p}-machine-{m.key}"
            label = m.label + (" (another layout: the report's walk)" if unlike else "") + \
                ("" if sure else " (not confirmed)")
            if across:
                ax.plot([x], [y], marker="*", markersize=16, linestyle="none", color="red" if sure else "white",
                        markeredgecolor="red", gid=gid)
                ax.annotate(label, (x, y), xytext=(8, 4), textcoords="offset points", fontsize=8, color="red")
            else:
                ax.axhline(y, color="red", linestyle="--" if sure else ":", linewidth=1, gid=gid)
                # Left and right by turns: two machines alike do not write over each other.
                ax.annotate(label, (j % 2, y), xycoords=("axes fraction", "data"), xytext=(4 - 8 * (j % 2), 3),
                            textcoords="offset points", fontsize=8, color="red", ha=("left", "right")[j % 2])
            titles[gid] = f"{label}: {figure_text(y)}" + (f" against {figure_text(x)}" if across else "")
            drawn.append((x if across else None, y))
        values = [y for _, y in drawn]
        if values and min(values) > 0 and max(values) / min(values) > 10:
            ax.set_yscale("log")
            labelled_log(ax.yaxis)
        elif values and max(abs(v) for v in values) > 10:  # a cost that may be none or below none
            ax.set_yscale("symlog", linthresh=1)
            # At 1, 2 and 5 of each power of ten, as labelled_log().
            ax.yaxis.set_major_locator(matplotlib.ticker.SymmetricalLogLocator(linthresh=1, base=10, subs=(1, 2, 5)))
            ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
        if across:
            xs = [x for x, _ in drawn if x is not None]
            if xs and values:
                low, high = min(xs + values), max(xs + values)
                ax.plot([low, high], [low, high], color="grey", linestyle=":", linewidth=0.8, label="the same")
                if low > 0 and high / low > 10:
                    ax.set_xscale("log")
                    labelled_log(ax.xaxis)
            ax.set_xlabel(across.words)
        else:
            ax.set_xlim(unknown - 1, last + 1)
            ticks = [unknown] + list(range(first - first % 5 + 5, last + 1, 5))
            ax.set_xticks(ticks, ["year not known"] + [str(t) for t in ticks[1:]])
            ax.set_xlabel("the year the core first shipped")
        ax.set_ylabel(up.words)
        ax.grid(True, alpha=0.3, which="both")
    handles = [Line2D([], [], marker=marker, linestyle="none", color="lightgrey", markeredgecolor="black",
                      markeredgewidth=0.3, label=words) for marker, words in [*VENDORS.values(), OTHER_VENDOR]]
    handles.append(Line2D([], [], marker="*", markersize=10, color="red", linestyle="none",
                          label="this archive's machines (hollow: not confirmed)"))
    axes[-1, 0].legend(handles=handles, fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.14), ncol=3)
    fig.colorbar(matplotlib.cm.ScalarMappable(norm, colours), ax=axes[:, 0], fraction=0.03, pad=0.02) \
        .set_label("the year the core first shipped (grey: not known)")
    shown = len({k.split("-core-")[1] for k in titles if "-core-" in k})
    axes[0, 0].set_title(f"{title}\n{shown} published cores, in core cycles: AIDA64's dumps", fontsize=10)
    # Ids of their own for each figure: several stand in one page.
    with matplotlib.rc_context({"svg.hashsalt": f"xmmlab-{name}"}):
        text = io.StringIO()
        fig.savefig(text, format="svg", metadata={"Date": None}, bbox_inches="tight")
    plt.close(fig)
    svg = text.getvalue()
    for gid, words in titles.items():
        svg = svg.replace(f'<g id="{gid}">', f'<g id="{gid}">\n   <title>{html.escape(words)}</title>', 1)
    return svg


def figures(results, outdir, how=None):
    """Draws the figures of one run (Results, read with how.measure()) into
    outdir, as `how` says (by default a Drawing()): their paths."""
    how = how or Drawing()
    series = {}   # figure -> {label: [(offset, row)]}
    skipped = {}  # figure -> [row]
    unplaced = {}  # figure -> [label]: measured, but without an offset
    default_rows, default_skipped = [], []
    for row in results.rows.values():
        family = results.family_of(row.name)
        if family is None:
            (default_rows if row.value is not None else default_skipped).append(row)
            continue
        if family in (FORWARD, MEM):
            continue  # drawn by forward_figures, mem_figures
        figure = figure_of(family, row.name)
        series.setdefault(figure, {})
        key = PARAMETERS.get(figure, ("offset",))[0]
        x = row.offset if key == "offset" else next((b[key] for b in row.entries if key in b), None)
        label = lab_results.series_of(row.name, x, key)[len(figure) + 1:]
        if row.value is None:
            skipped.setdefault(figure, []).append(row)
        elif x is None:
            unplaced.setdefault(figure, []).append((label, key))
        else:
            series[figure].setdefault(label, []).append((x, row))

    written = []
    for figure, lines in series.items():
        notes = skipped_notes(skipped.get(figure, []), len(figure) + 1)
        notes += [f"{label}: no {key}, not drawn" for label, key in unplaced.get(figure, [])]
        if lines:
            written.append(offset_figure(how, figure, lines, notes, outdir, results.context))
        else:
            print(f"plot: {figure}: no case with an offset to draw" + "".join("; " + n for n in notes),
                  file=sys.stderr)
    written += forward_figures(how, results, outdir)
    if default_rows:
        written.append(report_figure(how, default_rows, skipped_notes(default_skipped, 0), outdir, results.context))
    written += mem_figures(how, results, outdir)
    return written

