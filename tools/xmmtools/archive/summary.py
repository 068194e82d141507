"""The answers first: what tools/archive's page says above its tables, per
machine and between machines, in sentences with the figures.

Every figure here is a confirmed one (the median of the repetitions the
harness confirmed, as in the tables), or one beyond the core's caches that
the host's traffic moves (the median of its quiet moments, with their
spread: marked "~", its spread in its title); a case with neither is left
out and the sentence says how many of its cases it rests on. Two machines'
figures of the mem family are told apart only where their spreads do not
overlap. Each figure
is a <span class="fig"> naming the cases and machine it comes from, so
that a test can recompute it from the archive."""

import html
import re
import statistics

from .. import results as lab_results

# The statuses of a case whose figure answers: confirmed, or moving with the
# host's traffic (tools/archive's summary).
SHOWN = ("confirmed", "moves")

# Each question: what it asks, and the function that answers it for one
# machine, giving (sentence, headline, figures, what they are): the
# headline is the Figure set against the other machines' in the last
# columns, the figures those the sentence rests on.
QUESTIONS = []


class Figure:
    """The median of the confirmed figures of some cases of one machine.

    `basis`: (confirmed, measured, what) of the cases the figure stands for
    where they are more than its own (a forwarded step's figure stands for
    the whole matrix, of which few may be confirmed); `shared`: how a pair's
    cell names the cases both machines confirmed, where it compares fewer
    than either has."""

    def __init__(self, records, machine, cases, basis=None, shared=None):
        self.records, self.machine, self.cases = records, machine, list(cases)
        self.basis, self.shared = basis, shared
        self.kept = {c for c in self.cases if (c, machine) in records
                     and records[(c, machine)]["status"] in SHOWN}
        kept = [records[(c, machine)] for c in self.cases if c in self.kept]
        self.measured = sum(1 for c in self.cases if (c, machine) in records)
        self.confirmed = len(kept)
        self.cycles = statistics.median(r["median"] for r in kept) if kept else None
        ns = [r["ns"] for r in kept if r.get("ns") is not None]
        self.ns = statistics.median(ns) if ns else None
        # The spread of its cases: their lowest and highest ends, in cycles
        # and in time, and whether the host's traffic moves any of them.
        self.moves = any(r["status"] == "moves" for r in kept)
        self.low = min((r["low"] for r in kept), default=None)
        self.high = max((r["high"] for r in kept), default=None)
        lows = [r.get("ns_low") for r in kept]
        highs = [r.get("ns_high") for r in kept]
        self.ns_low = min(lows) if kept and None not in lows else None
        self.ns_high = max(highs) if kept and None not in highs else None

    def on(self, cases):
        """The same figure over those of its cases in `cases` only."""
        return Figure(self.records, self.machine, [c for c in self.cases if c in cases], self.basis, self.shared)

    def html(self, text):
        if self.cycles is None:
            return '<span class="none">not confirmed</span>'
        mark, tip = "", ""
        if self.moves:
            mark = "~"
            tip = (f' title="the host\'s traffic moves it: {text(self.low)}-{text(self.high)} cycles'
                   + (f", {text(self.ns_low)}-{text(self.ns_high)} ns" if self.ns_low is not None else "")
                   + ' (the spread of its quiet moments)"')
        ns = f'<span class="ns">{text(self.ns)}{mark} ns</span>' if self.ns is not None else ""
        return (f'<span class="fig" data-machine="{self.machine}" data-cases="{html.escape(" ".join(self.cases))}"'
                f'{tip}><span class="cy">{text(self.cycles)}{mark}</span>{ns}</span>')


def times(a, b):
    """b against a: "x1.98" in cycles and in time (the switch shows one), or
    None."""
    if a is None or b is None or a.cycles is None or b.cycles is None or not a.cycles:
        return None
    in_time = f"\u00d7{b.ns / a.ns:.2f}" if a.ns and b.ns is not None else "no time recorded"
    return f'<span class="cy">\u00d7{b.cycles / a.cycles:.2f}</span><span class="ns">{in_time}</span>'


def none_confirmed(figures, what="cases"):
    """The whole answer where not one of its figures was confirmed, or None."""
    if any(f.cycles is not None for f in figures):
        return None
    measured = sum(f.measured for f in figures)
    if not measured:
        return '<span class="none">No run of this machine has these cases.</span>'
    return f'<span class="none">Not one figure confirmed (0 of {measured} {what}).</span>'


def few(confirmed, measured, what):
    """"few: " where a figure rests on fewer than half the cases measured."""
    return "few: " if confirmed * 2 < measured else ""


def rests_on(figures, what="cases"):
    """Where a sentence rests on fewer cases than were measured (none_confirmed
    has said where it rests on none)."""
    confirmed = sum(f.confirmed for f in figures)
    measured = sum(f.measured for f in figures)
    if confirmed == measured:
        return ""
    return (f' <span class="rests">({few(confirmed, measured, what)}rests on {confirmed} of {measured} {what} '
            'confirmed)</span>')


def question(title, unit):
    def register(answer):
        QUESTIONS.append((title, unit, answer))
        return answer
    return register


def against(label, worse, base, text):
    """"Loads: 1.00 against 0.501 (x2.00)", or that neither was confirmed."""
    if worse.cycles is None and base.cycles is None:
        return f'{label}: <span class="none">not confirmed</span>'
    cost = times(base, worse)
    return f"{label}: {worse.html(text)} against {base.html(text)}" + (f" ({cost})" if cost else "")


DIRECTIONS = (("Loads", "ld"), ("Stores", "st"))


@question("Misalignment", "MOVDQU over a buffer, cycles per transfer, 1, 2, 4 and 8 bytes off against aligned: "
          "every 4th transfer splits a line")
def misaligned(records, m, text):
    said, headline, figures = [], [], []
    for label, direction in DIRECTIONS:
        kernel = f"movdqu_{direction}_tp"
        aligned = Figure(records, m, [f"{kernel}/offset:0"])
        off = [Figure(records, m, [f"{kernel}/offset:{n}"]) for n in (1, 2, 4, 8)]
        pooled = Figure(records, m, [c for f in off for c in f.cases])
        cost = times(aligned, pooled)
        if pooled.cycles is None and aligned.cycles is None:
            said.append(f'{label}: <span class="none">not confirmed</span>')
        else:
            said.append(f"{label}: {', '.join(f.html(text) for f in off)} against {aligned.html(text)}"
                        + (f" ({cost})" if cost else ""))
        headline += [(f"{label.lower()} aligned", aligned)]
        headline += [(f"{label.lower()} {n} byte{'s' if n > 1 else ''} off", f) for n, f in zip((1, 2, 4, 8), off)]
        figures += [aligned, *off]
    return ". ".join(said) + ".", headline, figures, "cases"


# Offsets at which a 16-byte transfer into a 64-byte line crosses its end,
# and the 16-byte aligned ones.
SPLITTING = range(49, 64)
ALIGNED = (0, 16, 32, 48)


def split(where, records, m, text):
    said, headline, figures = [], [], []
    for label, direction in DIRECTIONS:
        kernel = f"split/{where}/movdqu_{direction}_tp"
        aligned = Figure(records, m, [f"{kernel}/offset:{n}" for n in ALIGNED])
        split_ = Figure(records, m, [f"{kernel}/offset:{n}" for n in SPLITTING])
        said.append(against(label, split_, aligned, text))
        headline.append((label.lower(), split_))
        figures += [aligned, split_]
    return ". ".join(said) + ".", headline, figures, "cases"


@question("Line split", "MOVDQU at one address, cycles per transfer: the median of offsets 49-63 (across a "
          "64-byte line) against 0, 16, 32, 48 (aligned)")
def line_split(records, m, text):
    return split("line", records, m, text)


@question("Page split", "MOVDQU at one address, cycles per transfer: the median of offsets 49-63 of a page's "
          "last line (across a 4 KiB page) against 0, 16, 32, 48 (aligned)")
def page_split(records, m, text):
    return split("page", records, m, text)


def alike(figures):
    """How far apart the confirmed figures are, in words."""
    values = [f.cycles for f in figures if f.cycles is not None]
    if len(values) < 2:
        return ""
    apart = max(values) / min(values) - 1
    return ": the same" if apart < 0.005 else f": {100 * apart:.0f}% apart at most"


@question("MOVDQA, MOVDQU, LDDQU on aligned data",
          "default rows, offset 0: cycles per transfer, the round trip per step")
def instructions(records, m, text):
    loads = [Figure(records, m, [f"{k}_ld_tp/offset:0"]) for k in ("movdqa", "movdqu", "lddqu")]
    stores = [Figure(records, m, [f"{k}_st_tp/offset:0"]) for k in ("movdqa", "movdqu")]
    trips = [Figure(records, m, [f"movd_{k}_ld_lt/same/offset:0"]) for k in ("movdqa", "movdqu", "lddqu")]
    headline = [(f"{k} {what}", f) for what, kinds, figures in (("load", ("MOVDQA", "MOVDQU", "LDDQU"), loads),
                                                              ("store", ("MOVDQA", "MOVDQU"), stores),
                                                              ("round trip", ("MOVDQA", "MOVDQU", "LDDQU"), trips))
                for k, f in zip(kinds, figures)]
    return (f"Loads {', '.join(f.html(text) for f in loads)}{alike(loads)}; "
            f"stores (MOVDQA, MOVDQU) {', '.join(f.html(text) for f in stores)}{alike(stores)}; "
            f"a MOVD round trip through memory {', '.join(f.html(text) for f in trips)}"
            f"{alike(trips)}.", headline, loads + stores + trips, "cases")


FORWARD = re.compile(r"^forward/movdqu/store:(\d+)/load:([+-]\d+)$")


@question("Store-to-load forwarding", "MOVDQU store, MOVDQU load, cycles per step (a store and a load)")
def forwarding(records, m, text):
    same, partial, failed, done = [], [], [], []
    for (case, machine), record in records.items():
        found = FORWARD.match(case)
        if machine != m or not found or abs(int(found.group(2))) >= 16:
            continue  # not this machine's, or the load does not overlap the store
        (same if int(found.group(2)) == 0 else partial).append(case)
        if record["status"] in SHOWN:
            (done if record.get("forwarded") else failed).append(case)
    measured = Figure(records, m, same + partial)
    if not measured.measured:
        return "", None, [measured], ""
    # Each figure stands for the whole matrix: its caveat goes wherever it does.
    basis = (measured.confirmed, measured.measured, "overlapping cases")
    ok = Figure(records, m, done, basis, "that forwarded on both")
    bad = Figure(records, m, failed, basis, "that failed to forward on both")
    whole = sum(1 for c in done if c in same)
    part = sum(1 for c in done if c in partial)
    cost = times(ok, bad)
    # Each count says what it counts: of the cases measured, how many were
    # confirmed (a forwarded or failed step is one of those).
    return (f"A load of the whole store (same address) forwarded at {whole} of the {len(same)} store offsets "
            f"measured ({sum(1 for c in same if c in done + failed)} confirmed), one 1-15 bytes off it at {part} of "
            f"the {len(partial)} such pairs measured ({sum(1 for c in partial if c in done + failed)} confirmed). "
            f"Forwarded: {ok.html(text)}; "
            f"not forwarded: {bad.html(text)}" + (f" ({cost})" if cost else "") + ".",
            [("forwarded", ok), ("not forwarded", bad)], [measured], "overlapping cases")


MEM = re.compile(r"^mem/(\w+)(?:/(random))?/offset:0/size:(\d+)/pages:4k$")


class BySize(dict):
    """{working set: Figure} of one quantity, named by `what` ("a random
    chase, cycles per step"): a pair of machines is compared at the sizes
    both confirmed only."""

    def __init__(self, what, figures):
        super().__init__(figures)
        self.what = what


def by_size(records, m, kernels, order, what):
    """BySize of the mem family's cases of the kernels at each working set."""
    cases = {}
    for (case, machine) in records:
        found = MEM.match(case)
        if machine == m and found and found.group(2) == order and any(case.startswith(k) for k in kernels):
            cases.setdefault(int(found.group(3)), []).append(case)
    return BySize(what, {size: Figure(records, m, c) for size, c in sorted(cases.items())})


@question("L1 to DRAM", "mem family, 4 KiB pages: a MOVDQA load stream, cycles per transfer; "
          "a random chase of loads, cycles per step")
def memory(records, m, text):
    stream = by_size(records, m, ("mem/movdqa_ld_tp",), None, "a load stream (MOVDQA, cycles per transfer)")
    chase = by_size(records, m, ("mem/movd_movdqa", "mem/movd_movdqu", "mem/movd_lddqu"), "random",
                    "a random chase (cycles per step)")
    if not stream and not chase:
        return "", None, [], ""

    def walk(sizes):
        """From the smallest working set confirmed to the largest."""
        points = [(size, f) for size, f in sizes.items() if f.cycles is not None]
        points = points[:1] + points[-1:] if len(points) > 1 else points
        if not points:
            return "not confirmed at any working set"
        said = ", ".join(f"{f.html(text)} at {lab_results.size_words(size)}" for size, f in points)
        cost = times(points[0][1], points[-1][1]) if len(points) > 1 else None
        return said + (f" ({cost})" if cost else "")
    return (f"A load stream: {walk(stream)}. A random chase: {walk(chase)}.", [(stream.what, stream), (chase.what, chase)],
            list(stream.values()) + list(chase.values()), "cases")


def table(machines, names, heads, records, text):
    """The summary: one row per question, one column per machine (`heads`:
    the columns' heads), and one per pair of machines setting their
    headlines side by side (`names`: the machines' short names)."""
    pairs = [(a, b) for i, a in enumerate(machines) for b in machines[i + 1:]]
    out = ['<table id="summary">', "<tr><th>question</th>"]
    out += [f'<th class="machine">{heads[m.id]}</th>' for m in machines]
    out += [f'<th class="ratio">{html.escape(names[b.id])} / {html.escape(names[a.id])}</th>' for a, b in pairs]
    out.append("</tr>")
    for title, unit, answer in QUESTIONS:
        headlines = {}
        out.append(f"<tr><th>{html.escape(title)}<br><small>{in_units(unit)}</small></th>")
        for m in machines:
            sentence, headlines[m.id], figures, what = answer(records, m.id, text)
            out.append(f"<td>{none_confirmed(figures, what) or sentence + rests_on(figures, what)}</td>")
        for a, b in pairs:
            out.append(f"<td>{between(headlines[a.id], headlines[b.id], text, names[a.id], names[b.id])}</td>")
        out.append("</tr>")
    out.append("</table>")
    return "\n".join(out)


def in_units(words):
    """Words naming cycles, which say nanoseconds where the page's switch
    shows them."""
    return html.escape(words).replace("cycles", '<span class="cy">cycles</span><span class="ns">ns</span>')


def none(words):
    return f'<span class="none">{words}</span>'


def between(a, b, text, name_a, name_b):
    """Two machines' headlines set against each other, like against like: B's
    figure against A's, in cycles and in nanoseconds (the switch shows one).
    A headline is a list [(what, Figure or BySize)], set side by side item by
    item; the items neither machine can compare are named together."""
    if not a or not b:
        return none("not measured on both")
    said, left = [], {}
    for (what, f), (_, g) in zip(a, b):
        if isinstance(f, BySize):
            said.append(f"{in_units(f.what)}: {sizes_against(f, g, text)}")
            continue
        missing = [html.escape(name) for name, h in ((name_a, f), (name_b, g)) if h.cycles is None]
        if missing:
            left.setdefault(f"not confirmed on {missing[0]}" if len(missing) == 1 else "confirmed on neither",
                            []).append(what)
            continue
        said.append(f"{what}: {against_both(f, g, text, name_a, name_b)}")
    said += [none(f"{why}: {', '.join(whats)}") for why, whats in left.items()]
    return "; ".join(said)


def compared(f, g):
    """f and g over the cases both confirmed, or None where they share none."""
    common = f.kept & g.kept
    return (f.on(common), g.on(common)) if common else None


def in_both(f, g, text, more=""):
    """g against f, in cycles and in time, each shown by the switch: "1.00
    against 0.501 cycles: x2.00"."""
    cycles = f"{text(g.cycles)} against {text(f.cycles)} cycles: \u00d7{g.cycles / f.cycles:.2f}"
    ns = (f"{text(g.ns)} against {text(f.ns)} ns: \u00d7{g.ns / f.ns:.2f}" if f.ns and g.ns is not None
          else "no time recorded")
    return f'<span class="cy">{cycles}{more}</span><span class="ns">{ns}{more}</span>'


def within(f, g):
    """Where either figure moves with the host's traffic: whether their
    spreads overlap (then they are not told apart), as words to follow
    their comparison; else nothing."""
    if not (f.moves or g.moves):
        return ""
    if f.low <= g.high and g.low <= f.high:
        return " (within their spreads: not told apart)"
    return " (beyond their spreads)"


def against_both(f, g, text, name_a, name_b):
    """One Figure of each machine set against each other over the cases both
    confirmed, saying so where that is fewer than either has, and each
    side's caveat where its figure stands for few confirmed cases."""
    pair = compared(f, g)
    if pair is None:
        return none("no case confirmed on both")
    f2, g2 = pair
    said = in_both(f2, g2, text)
    n = len(f2.cases)
    if f.basis or g.basis:
        if n < max(len(f.cases), len(g.cases)):
            said += f" (on the {n} case{'s' if n > 1 else ''} {f.shared})"
        for name, h in ((name_a, f), (name_b, g)):
            confirmed, measured, what = h.basis
            if few(confirmed, measured, what):
                said += (f' <span class="rests">({html.escape(name)}: few: rests on {confirmed} of {measured} '
                         f'{what} confirmed)</span>')
    else:
        asked = len({c for h in (f, g) for c in h.cases if (c, h.machine) in h.records})
        if n < asked:
            said += f' <span class="rests">({few(n, asked, "")}on {n} of {asked} cases both confirmed)</span>'
    return said


def sizes_against(f, g, text):
    """Two machines' BySize of one quantity: at the smallest and the largest
    working set both confirmed, and how each grows from the one to the
    other."""
    pairs = {size: compared(f[size], g[size]) for size in f if size in g}
    pairs = {size: pair for size, pair in pairs.items() if pair}
    if not pairs:
        return none("no working set confirmed on both")
    sizes = sorted(pairs)
    words = [lab_results.size_words(size) for size in sizes]
    said = f"at the working set{'s' if len(sizes) > 1 else ''} both confirmed ({', '.join(words)}): "
    ends = sizes[:1] + sizes[-1:] if len(sizes) > 1 else sizes
    said += "; ".join(f"at {lab_results.size_words(size)} {in_both(*pairs[size], text, within(*pairs[size]))}"
                      for size in ends)
    if len(sizes) > 1:
        (f0, g0), (f1, g1) = pairs[sizes[0]], pairs[sizes[-1]]
        grows = f"from {words[0]} to {words[-1]}: \u00d7{g1.cycles / g0.cycles:.2f} against \u00d7{f1.cycles / f0.cycles:.2f}"
        in_time = (f"from {words[0]} to {words[-1]}: \u00d7{g1.ns / g0.ns:.2f} against \u00d7{f1.ns / f0.ns:.2f}"
                   if None not in (f0.ns, f1.ns, g0.ns, g1.ns) else "")
        said += f'; <span class="cy">{grows}</span><span class="ns">{in_time}</span>'
    return said
