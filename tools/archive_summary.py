"""The answers first: what tools/archive's page says above its tables, per
machine and between machines, in sentences with the figures.

Every figure here is a confirmed one (the median of the repetitions the
harness confirmed, as in the tables); a case with none confirmed is left
out and the sentence says how many of its cases it rests on. Each figure
is a <span class="fig"> naming the cases and machine it comes from, so
that a test can recompute it from the archive."""

import html
import re
import statistics

import lab_results

# Each question: what it asks, and the function that answers it for one
# machine, giving (sentence, headline, figures, what they are): the
# headline is the Figure set against the other machines' in the last
# columns, the figures those the sentence rests on.
QUESTIONS = []


class Figure:
    """The median of the confirmed figures of some cases of one machine."""

    def __init__(self, records, machine, cases):
        self.machine, self.cases = machine, cases
        kept = [records[(c, machine)] for c in cases if (c, machine) in records
                and records[(c, machine)]["status"] == "confirmed"]
        self.measured = sum(1 for c in cases if (c, machine) in records)
        self.confirmed = len(kept)
        self.cycles = statistics.median(r["median"] for r in kept) if kept else None
        ns = [r["ns"] for r in kept if r.get("ns") is not None]
        self.ns = statistics.median(ns) if ns else None

    def html(self, text):
        if self.cycles is None:
            return '<span class="none">not confirmed</span>'
        ns = f'<span class="ns">{text(self.ns)} ns</span>' if self.ns is not None else ""
        return (f'<span class="fig" data-machine="{self.machine}" data-cases="{html.escape(" ".join(self.cases))}">'
                f'<span class="cy">{text(self.cycles)}</span>{ns}</span>')


def times(a, b):
    """b against a: "x1.98", or None."""
    if a is None or b is None or a.cycles is None or b.cycles is None or not a.cycles:
        return None
    return f"\u00d7{b.cycles / a.cycles:.2f}"


def none_confirmed(figures, what="cases"):
    """The whole answer where not one of its figures was confirmed, or None."""
    if any(f.cycles is not None for f in figures):
        return None
    measured = sum(f.measured for f in figures)
    if not measured:
        return '<span class="none">No run of this machine has these cases.</span>'
    return f'<span class="none">Not one figure confirmed (0 of {measured} {what}).</span>'


def rests_on(figures, what="cases"):
    """Where a sentence rests on fewer cases than were measured (none_confirmed
    has said where it rests on none)."""
    confirmed = sum(f.confirmed for f in figures)
    measured = sum(f.measured for f in figures)
    if confirmed == measured:
        return ""
    few = "few: " if confirmed * 2 < measured else ""
    return f' <span class="rests">({few}rests on {confirmed} of {measured} {what} confirmed)</span>'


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
        headline.append((label.lower(), pooled))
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
    return (f"Loads {', '.join(f.html(text) for f in loads)}{alike(loads)}; "
            f"stores (MOVDQA, MOVDQU) {', '.join(f.html(text) for f in stores)}{alike(stores)}; "
            f"a MOVD round trip through memory {', '.join(f.html(text) for f in trips)}"
            f"{alike(trips)}.", loads[1], loads + stores + trips, "cases")


FORWARD = re.compile(r"^forward/movdqu/store:(\d+)/load:([+-]\d+)$")


@question("Store-to-load forwarding", "MOVDQU store, MOVDQU load, cycles per step (a store and a load)")
def forwarding(records, m, text):
    same, partial, failed, done = [], [], [], []
    for (case, machine), record in records.items():
        found = FORWARD.match(case)
        if machine != m or not found or abs(int(found.group(2))) >= 16:
            continue  # not this machine's, or the load does not overlap the store
        (same if int(found.group(2)) == 0 else partial).append(case)
        if record["status"] == "confirmed":
            (done if record.get("forwarded") else failed).append(case)
    measured = Figure(records, m, same + partial)
    if not measured.measured:
        return "", None, [measured], ""
    ok, bad = Figure(records, m, done), Figure(records, m, failed)
    whole = sum(1 for c in done if c in same)
    part = sum(1 for c in done if c in partial)
    cost = times(ok, bad)
    return (f"A load of the whole store (same address) forwarded at {whole} of "
            f"{sum(1 for c in same if c in done + failed)} store offsets, one 1-15 bytes off it at {part} of "
            f"{sum(1 for c in partial if c in done + failed)}. Forwarded: {ok.html(text)}; "
            f"not forwarded: {bad.html(text)}" + (f" ({cost})" if cost else "") + ".", bad, [measured],
            "overlapping cases")


MEM = re.compile(r"^mem/(\w+)(?:/(random))?/offset:0/size:(\d+)/pages:4k$")


def extremes(records, m, kernels, order):
    """The smallest and the largest working set with a confirmed figure of
    any of the kernels, [(size, Figure)]; and every size and its Figure."""
    by_size = {}
    for (case, machine) in records:
        found = MEM.match(case)
        if machine == m and found and found.group(2) == order and any(case.startswith(k) for k in kernels):
            by_size.setdefault(int(found.group(3)), []).append(case)
    figures = [(size, Figure(records, m, cases)) for size, cases in sorted(by_size.items())]
    confirmed = [(size, f) for size, f in figures if f.cycles is not None]
    return (confirmed[:1] + confirmed[-1:] if len(confirmed) > 1 else confirmed, [size for size, _ in figures],
            [f for _, f in figures])


@question("L1 to DRAM", "mem family, 4 KiB pages: a MOVDQA load stream, cycles per transfer; "
          "a random chase of loads, cycles per step")
def memory(records, m, text):
    stream, _, streams = extremes(records, m, ("mem/movdqa_ld_tp",), None)
    chase, sizes, chases = extremes(records, m, ("mem/movd_movdqa", "mem/movd_movdqu", "mem/movd_lddqu"),
                                    "random")
    if not streams and not chases:
        return "", None, [], ""

    def walk(points):
        if not points:
            return "not confirmed at any working set"
        said = ", ".join(f"{f.html(text)} at {lab_results.size_words(size)}" for size, f in points)
        cost = times(points[0][1], points[-1][1]) if len(points) > 1 else None
        return said + (f" ({cost})" if cost else "")
    confirmed = {lab_results.size_words(size): f for size, f in zip(sizes, chases) if f.cycles is not None}
    return (f"A load stream: {walk(stream)}. A random chase: {walk(chase)}.", confirmed, streams + chases,
            "cases")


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
            out.append(f"<td>{between(headlines[a.id], headlines[b.id], text)}</td>")
        out.append("</tr>")
    out.append("</table>")
    return "\n".join(out)


def in_units(words):
    """Words naming cycles, which say nanoseconds where the page's switch
    shows them."""
    return html.escape(words).replace("cycles", '<span class="cy">cycles</span><span class="ns">ns</span>')


def between(a, b, text):
    """Two machines' headline figures set against each other, in cycles and
    in nanoseconds both (the switch leaves them). A headline is a Figure,
    a list [(what, Figure)] set side by side one by one, or {where: Figure}
    of which the last both confirmed is set side by side."""
    if isinstance(a, list) and isinstance(b, list):  # [(what, Figure)]: each side by side
        return "; ".join(f"{what}: {between(f, g, text)}" for (what, f), (_, g) in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        common = [k for k in a if k in b]
        if not common:
            return '<span class="none">no working set confirmed on both</span>'
        return f"at {common[-1]}: " + between(a[common[-1]], b[common[-1]], text)
    if a is None or b is None or a.cycles is None or b.cycles is None:
        return '<span class="none">not both confirmed</span>'
    said = f"{text(b.cycles)} against {text(a.cycles)} cycles"
    if not a.ns or b.ns is None:
        return f"{said}: {times(a, b)}"
    return (f"{said} ({text(b.ns)} against {text(a.ns)} ns): {times(a, b)} in cycles, "
            f"\u00d7{b.ns / a.ns:.2f} in time")
