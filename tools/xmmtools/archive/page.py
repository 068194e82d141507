"""tools/archive's page: one static index.html with its SVGs, setting the
archive's machines side by side.

First the answers (tools/xmmtools/archive/summary.py), then the machines: the name
a person gave each, what CPUID, its caches and its runs say of it, its core
clock and the published figures that belong to it (tools/xmmtools/published.py);
each published line beside the case that measures it the same way and the
case of another layout, with why they differ where they do; every
published core beside the machines. The default rows (and the cases that
measure a published line the same way) are one table,
one column per machine, the published figures beside the machine they
belong to, and a ratio for each pair of machines; cycles or nanoseconds by
a switch (CSS only: without it the page shows cycles). Each family's
figures are tools/plot's own, drawn per machine from that machine's runs
pooled into one run (results.Results), every machine's on the same axes, and set
side by side in the machines' order."""

import contextlib
import html
import io
import json
import os
import re
import statistics

import sqlalchemy as sa

from .. import cli, plot, policy, published, whole_output
from .. import results as lab_results
from . import store as archive
from . import summary as archive_summary

STYLE = """
body { font-family: sans-serif; margin: 1em 1.5em; max-width: 110em; }
h1 { font-size: 1.5em; margin: 0.3em 0; }
h2 { font-size: 1.25em; margin: 0.8em 0 0.3em; }
#summary { font-size: 0.92em; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; }
td.figure { text-align: right; font-variant-numeric: tabular-nums; }
td.hollow { color: #777; font-style: italic; }
td.published, th.published { text-align: right; background: #f4f4f4; }
td.ratio { text-align: right; color: #335; }
td.apart { background: #fde8d8; }
table.like td { vertical-align: top; }
table.like th.published { max-width: 11em; }
table.like td:last-child { min-width: 24em; max-width: 50em; font-size: 0.9em; }
ul.hows { font-size: 0.85em; }
#summary td { vertical-align: top; max-width: 34em; }
#summary th { text-align: left; vertical-align: top; }
#summary th small { font-weight: normal; }
.none, .rests { color: #777; font-style: italic; }
.fig { font-weight: bold; font-variant-numeric: tabular-nums; }
.ns { display: none; }
body:has(#in-ns:checked) .ns { display: inline; }
body:has(#in-ns:checked) .cy { display: none; }
tr.section th { text-align: left; background: #eee; }
.figures { display: grid; gap: 1em; align-items: start; }
.figures img { width: 100%; }
.missing { color: #777; font-style: italic; border: 1px dashed #ccc; padding: 1em; }
.cores { display: grid; grid-template-columns: repeat(2, 1fr); gap: 1em; align-items: start; }
.cores figure { margin: 0; }
.cores svg { width: 100%; height: auto; }
#standing td { vertical-align: top; font-size: 0.9em; }
#standing th { text-align: left; vertical-align: top; }
#standing th small { font-weight: normal; }
#standing .hollow { color: #777; }
.cores-table { max-height: 40em; overflow: auto; border: 1px solid #ccc; }
#cores { font-size: 0.85em; margin: 0; }
#cores thead th { position: sticky; top: 0; background: #eee; cursor: pointer; }
#cores tr.machine td { background: #fde8e8; font-weight: bold; }
"""


def machine_runs(conn, machine_id):
    runs = archive.RUNS
    return conn.execute(sa.select(runs).where(runs.c.machine_id == machine_id)
                        .order_by(runs.c.date, runs.c.id)).all()


def pooled_context(runs):
    """The context of a machine's runs pooled into one: the latest run's,
    naming every family any of them knows."""
    context = json.loads(runs[-1].context)
    families = []
    for run in runs:
        for family in json.loads(run.context).get("families", "").split():
            if family not in families:
                families.append(family)
    context["families"] = " ".join(families)
    return context


# The units the page's switch shows, and where each machine's figures in it
# go, below its folder mN.
UNITS = (("cycles", ""), ("ns", "ns"))


def draw(context, entries, outdir, scales, unit, hypervisor_caches):
    """tools/plot's figures of a machine's pooled runs (its context and
    entries) in `unit`, on the axes `scales` shares, a hypervisor's cache
    figures ({context key: why}) drawn as such: their file names."""
    how = plot.Drawing(unit, scales, hypervisor_caches)
    run = lab_results.Results.of(context, entries, how.measure())
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        plot.figures(run, outdir, how)
    return sorted(name for name in os.listdir(outdir) if name.endswith(".svg"))


# The largest L3 any part of a core carries, by the name its published set
# gives it: a hypervisor that reports more for a machine of that core
# reports a figure of its own (the Golden Cove VM's 480 MiB).
LARGEST_L3 = {
    "Golden Cove": (225 << 19, "112.5 MiB (Xeon Platinum 8490H, 60 cores, Sapphire Rapids)"),
    "Zen 5": (96 << 20, "96 MiB (the stacked core complex of a Ryzen 9 9950X3D; an EPYC's holds 32 MiB)"),
}


def cores_of(matched):
    """The names of the cores of a machine's published figures."""
    return {found.core.name for found, _ in matched if found.core}


def hypervisor_caches(machine, cores):
    """{"cache_l3": why} where a machine under a hypervisor reports an L3
    larger than any part of its cores (the names of the cores whose
    published figures it matches) carries; else {}."""
    known = [(core, LARGEST_L3[core]) for core in sorted(cores) if core in LARGEST_L3]
    if machine.hypervisor != "yes" or not machine.cache_l3 or not known:
        return {}
    if all(machine.cache_l3 > largest for _, (largest, _) in known):
        return {"cache_l3": "; ".join(f"no {core} part carries more than {said}" for core, (_, said) in known)}
    return {}


def figure_family(name):
    """The family a figure of tools/plot belongs to (split-line.svg: split)."""
    stem = name[:-len(".svg")]
    return "report" if stem == "report" else stem.split("-")[0]


def both(cycles, ns, mark=""):
    """A figure in cycles and in nanoseconds, one shown by the switch."""
    shown_ns = f"{ns:.3f}{mark}" if ns is not None else "?"
    return f'<span class="cy">{cycles:.3f}{mark}</span><span class="ns">{shown_ns}</span>'


def cell(record):
    """A table cell of one machine's case."""
    if record is None:
        return '<td class="figure"></td>'
    if record["status"] == "skipped":
        return f'<td title="{html.escape(record["why"] or "")}">skipped</td>'
    tip = (f'{record["confirmed"]} of {record["repetitions"]} repetitions confirmed; '
           f'{record["low"]:.3f}..{record["high"]:.3f} cycles')
    if record["status"] == "confirmed":
        return f'<td class="figure" title="{tip}">{both(record["median"], record["ns"])}</td>'
    if record["status"] == "moves":
        tip += "; the host's traffic moves it (the spread of its quiet moments)"
        return f'<td class="figure" title="{tip}">{both(record["median"], record["ns"], "~")}</td>'
    return f'<td class="figure hollow" title="{tip}">{both(record["median"], record["ns"], "?")}</td>'


def ratio(a, b):
    """B/A of one case, in cycles and in time; "?" and grey where either
    figure was not confirmed."""
    if not a or not b or a["median"] is None or b["median"] is None or not a["median"]:
        return '<td class="ratio"></td>'
    shown = ("confirmed", "moves")
    mark = "?" if a["status"] not in shown or b["status"] not in shown else \
        "~" if "moves" in (a["status"], b["status"]) else ""
    in_time = b["ns"] / a["ns"] if a["ns"] and b["ns"] is not None else None
    return (f'<td class="ratio{" hollow" if mark == "?" else ""}">{both(b["median"] / a["median"], in_time, mark)}'
            "</td>")


def columns(machines, names, matched):
    """The table's columns: each machine, the published sets that belong to
    it, then a ratio for each pair: [(kind, machine, set or pair)]."""
    out = []
    for m in machines:
        out.append(("machine", m, None))
        out += [("published", m, found) for found, _ in matched[m.id]]
    out += [("ratio", b, a) for i, a in enumerate(machines) for b in machines[i + 1:]]
    return out


def table(machines, names, heads, matched, records, default_rows, published_rows, figure_text):
    """The default rows, then the other cases with a published figure."""
    cols = columns(machines, names, matched)
    out = ["<table id=\"default-rows\">", "<tr><th>case</th>"]
    for kind, m, other in cols:
        if kind == "machine":
            mine = [records[(name, m.id)] for name in default_rows if (name, m.id) in records]
            confirmed = sum(1 for r in mine if r["status"] == "confirmed")
            out.append(f'<th class="machine">{heads[m.id]}<br>'
                       f'<small>{confirmed} of {len(mine)} confirmed</small></th>')
        elif kind == "published":
            clock = (f"ns by its own clock ({other.mhz:g} MHz)" if other.mhz
                     else "in cycles: its dump gives no clock")
            out.append(f'<th class="published">{html.escape(other.label())}, published<br><small>'
                       f'<span class="cy">cycles</span><span class="ns">{clock}</span>; '
                       f'{breakable(other.source)}</small></th>')
        else:
            out.append(f'<th class="ratio">{html.escape(names[m.id])} / {html.escape(names[other.id])}</th>')
    out.append("</tr>")
    for heading, rows in (("default rows", default_rows), ("from the families", published_rows)):
        if not rows:
            continue
        out.append(f'<tr class="section"><th colspan="{1 + len(cols)}">{heading}</th></tr>')
        for name in rows:
            out.append(f"<tr><td><code>{breakable(name)}</code></td>")
            for kind, m, other in cols:
                if kind == "machine":
                    out.append(cell(records.get((name, m.id))))
                elif kind == "published":
                    out.append(published_cell(other, other.case_figures().get(name), figure_text))
                else:
                    out.append(ratio(records.get((name, other.id)), records.get((name, m.id))))
            out.append("</tr>")
    out.append("</table>")
    return "\n".join(out)


def published_cell(dump, cycles, figure_text):
    """A published figure, in cycles and in nanoseconds by its dump's own
    clock; in cycles either way where the dump gives none."""
    if cycles is None:
        return '<td class="published"></td>'
    ns = dump.nanoseconds(cycles)
    if ns is None:
        return f'<td class="published">{figure_text(cycles)}</td>'
    return (f'<td class="published"><span class="cy">{figure_text(cycles)}</span>'
            f'<span class="ns">{figure_text(ns)}</span></td>')


def breakable(text):
    """Text escaped, with a place to break after each "/" and "_": a dump's
    file name wraps at its parts in a narrow column, never a letter a
    line."""
    return re.sub(r"([/_])", r"\1<wbr>", html.escape(text))


def ghz(hz):
    return f"{hz / 1e9:.2f} GHz"


def spread(values, show):
    """A median and its range, in words: "3.42 GHz (3.33-3.58)"."""
    values = sorted(values)
    if not values:
        return "not measured"
    middle = show(statistics.median(values))
    return middle if values[0] == values[-1] else f"{middle} ({show(values[0])}-{show(values[-1])})"


def machine_table(machines, names, runs, clocks, features, matched):
    """Each machine: its name and what the name rests on, its core clock,
    and the published figures that belong to it."""
    def cache(level, size, m):
        said = f"{level} {lab_results.size_words(size)}"
        why = hypervisor_caches(m, cores_of(matched[m.id])).get("cache_l3") if level == "L3" else None
        return f"{said} (the hypervisor's figure: {html.escape(why)})" if why else said
    out = ['<table id="machines">', "<tr><th>machine</th><th>what CPUID, the caches and the runs say</th>"
           "<th>core clock</th><th>published figures beside it</th></tr>"]
    for m in machines:
        given = (f"<b>{html.escape(m.name)}</b><br><small>a name given (<code>tools/archive name</code>)</small>"
                 if m.name else "<small>no name given</small>")
        caches = ", ".join(cache(level, size, m) for level, size in
                           (("L1D", m.cache_l1d), ("L2", m.cache_l2), ("L3", m.cache_l3)) if size)
        cpuid = (f"{html.escape(m.brand or 'no brand string')}: {html.escape(m.vendor or '?')}, family "
                 f"{m.family}, model {m.model}, stepping {m.stepping}; hypervisor: {html.escape(m.hypervisor or '?')}")
        said = "; ".join(html.escape(f) for f in features[m.id]) or "no YMM or ZMM cases in its runs"
        mine = [clocks[r.id] for r in runs[m.id] if r.id in clocks]
        hows = list(dict.fromkeys(how for _, how in matched[m.id]))
        sets = "<br>".join(f"{html.escape(how)}:<br>" + "<br>".join(
            f'<small>{html.escape(found.title())} ({html.escape(found.brand or "no brand")}; source: '
            f'{html.escape(found.source)})</small>' for found, its in matched[m.id] if its == how)
            for how in hows) or '<span class="none">none matches</span>'
        out.append(f"<tr><td>#{m.id} {given}</td><td>CPUID: {cpuid}<br>caches: {caches or 'not recorded'}<br>"
                   f"features: {said}</td><td>{spread(mine, ghz)}<br><small>over {len(mine)} runs: TSC rate "
                   f"\u00d7 cycles per tick</small></td><td>{sets}</td></tr>")
    out.append("</table>")
    out.append(f'<p id="published-rule"><small>{html.escape(published.RULE)}</small></p>')
    return "\n".join(out)


def run_list(machines, names, runs, clocks, notes):
    """Every run, with what its figures rest on; `notes`: what each holds
    beside them (interrupted, partial, gone on from earlier runs or
    continued in a later one: archive.run_notes)."""
    out = ["<table id=\"runs\">",
           "<tr><th>machine</th><th>run</th><th>date</th><th>host</th><th>TSC</th><th>core clock</th>"
           "<th>cycles</th><th>xmmlab</th><th>policy</th><th>file</th><th>what it holds</th></tr>"]
    contexts = {}
    for m in machines:
        for run in runs[m.id]:
            tsc = f"{run.tsc_hz / 1e9:.3f} GHz" if run.tsc_hz else "?"
            core = ghz(clocks[run.id]) if run.id in clocks else "?"
            context = contexts[run.id] = json.loads(run.context)
            out.append(f"<tr><td>#{m.id} {html.escape(names[m.id])}</td><td>{run.id}</td>"
                       f"<td>{html.escape(run.date or '?')}</td><td>{html.escape(run.host or '?')}</td>"
                       f"<td>{tsc}</td><td>{core}</td><td>{html.escape(run.cycles_source or '?')}</td>"
                       f"<td>{html.escape(policy.version(context))}</td><td>{html.escape(policy.words(context))}</td>"
                       f"<td>{html.escape(run.file or '')}</td>"
                       f"<td>{html.escape('; '.join(notes.get(run.id, [])))}</td></tr>")
    out.append("</table>")
    mixed = policy.mixed(contexts)
    if mixed:
        out.append(f'<p class="policies">The runs were {html.escape(mixed)}.</p>')
    return "\n".join(out)


def judged(machines, runs):
    """A paragraph where the page's runs were not all judged by one policy;
    empty where they were."""
    mixed = policy.mixed({run.id: json.loads(run.context) for m in machines for run in runs[m.id]})
    return f'<p class="policies">The runs were {html.escape(mixed)} (the runs, below, say which).</p>\n' if mixed else ""


def among_published(dumps, machines, names, records):
    """Each question's figure of every published core with the archive's
    machines marked (inline SVG, so that a point's <title> names its dump),
    and the published cores nearest each machine."""
    cores = [plot.PublishedCore(i, f"{d.title()}: {d.brand or 'no brand'}, {d.vendor} family {d.family} model "
                                   f"{d.model}", d.vendor, d.core.year if d.core else None, d.line_figures())
             for i, d in enumerate(dumps)]
    marked = []
    for m in machines:
        chosen = published.by_line(figures_of(records, m.id))
        unlike = {key for key, (case, _) in chosen.items() if case != published.LINES[key].case}
        marked.append(plot.MarkedMachine(m.id, names[m.id], {key: f.value for key, (_, f) in chosen.items()},
                                         {key for key, (_, f) in chosen.items() if f.confirmed}, unlike))
    out = ['<div class="cores">']
    for name, title, panels in plot.CORE_QUESTIONS:
        svg = plot.cores_figure(name, title, panels, cores, marked)
        out.append(f'<figure id="cores-{name}">{svg[svg.index("<svg"):]}</figure>')
    out += ["</div>", '<table id="nearest">', "<tr><th>machine</th><th>nearest published cores</th><th>distance</th>"
            "<th>its dump</th></tr>"]
    for m in marked:
        confirmed = {key: v for key, v in m.figures.items() if key in m.confirmed}
        ranked, said = published.nearest(dumps, confirmed), "by its confirmed figures"
        if not ranked:
            ranked, said = published.nearest(dumps, m.figures), "by its figures, not all of them confirmed"
        if m.unlike & {key for _, *keys in published.QUANTITIES for key in keys}:
            said += ", some in another layout than the dumps' (the report's walk, where no window case ran)"
        if not ranked:
            out.append(f'<tr><td>#{m.key} {html.escape(m.label)}</td><td colspan="3"><span class="none">too few of '
                       f'its figures to rank by</span></td></tr>')
            continue
        for i, (distance, dump) in enumerate(ranked):
            head = (f'<td rowspan="{len(ranked)}">#{m.key} {html.escape(m.label)}<br><small>{said}</small></td>'
                    if i == 0 else "")
            out.append(f"<tr>{head}<td>{html.escape(dump.label())}: {html.escape(dump.brand or 'no brand')} "
                       f"<small>({html.escape(dump.vendor)}, family {dump.family}, model {dump.model}"
                       f"{', ' + str(dump.core.year) if dump.core else ''})</small></td>"
                       f'<td class="figure">{distance:.3f}</td><td><small>{breakable(dump.source)}</small></td></tr>')
    out.append("</table>")
    out.append(f'<p><small>The nearest: by {html.escape(published.NEAREST)}.</small></p>')
    return "\n".join(out)


def standing_table(dumps, machines, names, records):
    """Where each machine stands among the published dumps on each of the
    five questions (published.standings): its figure, how many dumps pay
    more, lie within published.AGREE and pay less, the nearest by name, and
    whether it is like for like."""
    if not machines:
        return ""
    by_machine = {m.id: published.standings(dumps, figures_of(records, m.id)) for m in machines}
    out = ['<table id="standing">', "<tr><th>question</th>"
           + "".join(f'<th class="machine">#{m.id} {html.escape(names[m.id] if m.name else "")}</th>' for m in machines)
           + "</tr>"]
    for i, s in enumerate(published.STANDINGS):
        title, _, detail = s.words.partition(": ")
        cells = []
        for m in machines:
            entry = by_machine[m.id][i]
            if entry["value"] is None:
                cells.append(f'<td data-machine="{m.id}" data-question="{s.key}"><span class="none">not measured '
                             f'(by {html.escape(", ".join(entry["cases"]))})</span></td>')
                continue
            near = ", ".join(f'<span title="{html.escape(d.brand or "no brand")}: {html.escape(d.file)}">'
                             f"{html.escape(published.short_label(d))} {published.figure_words(v)}</span>"
                             for d, v in entry["nearest"])
            like = ("like for like" if entry["like"] else
                    f'<span title="{html.escape(", ".join(entry["cases"]))}">another layout</span>')
            mark = "" if entry["confirmed"] else "?"
            cells.append(f'<td data-machine="{m.id}" data-question="{s.key}" data-value="{entry["value"]:.6g}">'
                         f'<b class="fig{" hollow" if mark else ""}">{published.figure_words(entry["value"])}{mark}'
                         f'</b>: <span class="counts">{entry["more"]} pay more, {entry["alike"]} within '
                         f'{published.AGREE:.0%}, {entry["less"]} less</span> of {entry["of"]}; nearest {near}; '
                         f"{like}</td>")
        out.append(f"<tr><th>{html.escape(title)}<br><small>{html.escape(detail)}</small></th>{''.join(cells)}</tr>")
    out.append("</table>")
    return "\n".join(out)


def signature(machine):
    """CPUID's signature of a machine as the dumps write theirs
    ("0B40F40": extended family and model, family, model, stepping), or ""
    where a part is not recorded."""
    family, model, stepping = machine.family, machine.model, machine.stepping
    if None in (family, model, stepping):
        return ""
    base, extended = (15, family - 15) if family >= 15 else (family, 0)
    return f"{extended:02X}{model >> 4:X}0{base:X}{model & 15:X}{stepping:X}"


def cores_table(dumps, machines, names, records, matched):
    """Every published dump, one row each (published.dump_row), with each
    machine's row among them, placed by the year of the core it matched
    (last where none); sorted by a click on a column's head and filtered by
    typed text by the script beside it, and read whole without it."""
    keys = [s.key for s in published.STANDINGS]

    def figure_cell(value, mark=""):
        if value is None:
            return '<td class="figure"></td>'
        return f'<td class="figure" data-value="{value:.6g}">{published.figure_words(value)}{mark}</td>'

    rows = []
    for d in dumps:
        row = published.dump_row(d)
        rows.append(((row["year"] or 9999, row["core"], 0, row["file"]),
                     f"<tr><td>{html.escape(row['vendor'])}</td><td>{html.escape(row['core'])}</td>"
                     f"<td>{row['year'] or ''}</td><td>{html.escape(row['brand'] or '')}</td>"
                     f"<td>{html.escape(row['signature'])}</td>"
                     + "".join(figure_cell(row[k]) for k in keys)
                     + f"<td><small>{breakable(row['file'])}</small></td></tr>"))
    for m in machines:
        found = [d for d, _ in matched[m.id] if d.core]
        year, core = (found[0].core.year, found[0].label()) if found else (9999, "")
        entries = {e["key"]: e for e in published.standings(dumps, figures_of(records, m.id))}
        cells = "".join(figure_cell(entries[k]["value"], "" if entries[k]["confirmed"] else "?") for k in keys)
        rows.append(((year, core, 1, ""),
                     f'<tr class="machine"><td>{html.escape(m.vendor or "")}</td>'
                     f"<td>#{m.id} {html.escape(names[m.id] if m.name else '')}"
                     + (f" <small>(matched: {html.escape(core)})</small>" if core else "")
                     + f"</td><td>{year if found else ''}</td><td>{html.escape(m.brand or '')}</td>"
                     f"<td>{signature(m)}</td>{cells}<td><small>this archive</small></td></tr>"))
    heads = ["vendor", "core", "year", "brand", "signature", *keys, "file"]
    return ('<p><input type="search" id="cores-filter" placeholder="type to filter: brand, core, vendor, signature" '
            'size="40" hidden> <span id="cores-shown"></span></p>\n'
            '<div class="cores-table"><table id="cores">\n<thead><tr>'
            + "".join(f'<th class="figure">{h}</th>' if h in keys else f"<th>{h}</th>" for h in heads)
            + "</tr></thead>\n<tbody>\n" + "\n".join(html_row for _, html_row in sorted(rows, key=lambda r: r[0]))
            + "\n</tbody></table></div>\n<script>" + CORES_SCRIPT + "</script>")


# The cores table's filter and sort: the table reads whole without them.
CORES_SCRIPT = """
(() => {
  const table = document.getElementById("cores"), filter = document.getElementById("cores-filter");
  const body = table.tBodies[0], shown = document.getElementById("cores-shown");
  const dumps = () => [...body.rows].filter(r => !r.classList.contains("machine"));
  const count = () => { shown.textContent = `${dumps().filter(r => !r.hidden).length} of ${dumps().length} dumps`; };
  filter.hidden = false;
  filter.addEventListener("input", () => {
    const wanted = filter.value.trim().toLowerCase().split(/\\s+/).join(" ");
    for (const r of dumps()) r.hidden = !r.textContent.replace(/\\s+/g, " ").toLowerCase().includes(wanted);
    count();
  });
  [...table.tHead.rows[0].cells].forEach((th, i) => {
    th.title = "sort by this column";
    th.addEventListener("click", () => {
      const up = th.dataset.sorted !== "up";
      for (const other of table.tHead.rows[0].cells) delete other.dataset.sorted;
      th.dataset.sorted = up ? "up" : "down";
      const key = r => {
        const c = r.cells[i];
        return c.dataset.value !== undefined ? Number(c.dataset.value) : c.textContent.trim();
      };
      const rows = [...body.rows].sort((a, b) => {
        const x = key(a), y = key(b);
        if (x === "" || y === "") return (x === "") - (y === "");
        return (typeof x === "number" ? x - y : String(x).localeCompare(String(y))) * (up ? 1 : -1);
      });
      rows.forEach(r => body.appendChild(r));
    });
  });
  count();
})();
"""


def figures_of(records, machine):
    """A machine's figures by case, as tools/plot draws them
    (lab_results.Point: the median, its range, whether confirmed)."""
    return {case: lab_results.Point(r["median"], r["low"], r["high"], r["status"] in ("confirmed", "moves"),
                                    r["status"] == "moves")
            for (case, m), r in records.items() if m == machine and r["median"] is not None}


def like_for_like(machines, names, records, matched):
    """For each machine with published figures, a table of the published
    lines beside its cases (published.beside): the case that measures each
    line the same way, and the case of another layout that a run without
    that family has; each dump's figure with here / published, and why they
    differ where they differ by more than published.AGREE. In cycles: it
    sets what a core does in a cycle against the dumps'."""
    out = []
    for m in machines:
        dumps = [found for found, _ in matched[m.id]]
        if not dumps:
            continue
        rows = published.beside(figures_of(records, m.id), dumps)
        name = html.escape(names[m.id])
        out.append(f'<h3 id="like-{m.id}">#{m.id} {html.escape(m.name or "")}</h3>')
        streams = [row for row in rows if row.figure is None and row.case.startswith("window/")]
        if streams:
            ran = any(case.startswith("window/") for case, machine in records if machine == m.id)
            out.append(f'<p class="none">{"" if ran else f"No run of {name} has the window family: "}'
                       f"{len(streams)} published streams have no case {'of its runs ' if ran else 'here '}that "
                       "measures them the same way, and are not compared like for like. Where it has the report's "
                       "or the wide family's case, that case stands below them, measured in another layout; "
                       "<code>--benchmark_filter=^window/</code> measures them the same way.</p>")
        out.append(f'<table id="like-m{m.id}" class="like"><tr><th>dump line</th><th>case</th><th>how</th>'
                   f'<th class="machine">{name}</th>'
                   + "".join(f'<th class="published">{html.escape(d.label())}<br><small>{breakable(d.file)}'
                             "</small></th>" for d in dumps)
                   + f"<th>why, where more than {published.AGREE:.0%} apart</th></tr>")
        for i, row in enumerate(rows):
            first = i == 0 or rows[i - 1].line is not row.line
            count = sum(1 for r in rows if r.line is row.line)
            head = (f'<td rowspan="{count}">{html.escape(dumps[0].lines[row.line.key])}</td>' if first else "")
            theirs = dict(row.published)
            out.append(f"<tr>{head}<td><code>{breakable(row.case)}</code></td>"
                       f'<td title="{html.escape(row.how)}">{html.escape(row.label)}</td>'
                       + like_cell(row.figure)
                       + "".join(like_published(row.figure, theirs.get(d)) for d in dumps)
                       + f"<td>{html.escape(row.why or '')}</td></tr>")
        out.append("</table>")
    if out:
        hows = dict.fromkeys(published.LINES[key].how for key in published.LINES)
        out.append('<ul class="hows">' + "".join(f"<li>{html.escape(how)}</li>" for how in [*hows, published.WALKS])
                   + f"</ul><p><small>{html.escape(published.SCALE)}</small></p>")
    return "\n".join(out)


def like_cell(figure):
    """A machine's figure beside the published ones (three decimals, as the
    dumps give theirs): grey with "?" where not confirmed, "not run" where
    it has no such case."""
    if figure is None:
        return '<td class="figure none">not run</td>'
    if figure.confirmed:
        return f'<td class="figure">{figure.value:.3f}</td>'
    return f'<td class="figure hollow" title="not confirmed: not compared">{figure.value:.3f}?</td>'


def like_published(figure, cycles):
    """A published figure with the digits its dump gives (two at least: 4.00,
    0.497, 10.95), and how far the machine's figure lies from it."""
    if cycles is None:
        return '<td class="published"></td>'
    shown = f"{cycles:.2f}" if round(cycles, 2) == cycles else f"{cycles:g}"
    if figure is None:
        return f'<td class="published">{shown}</td>'
    mark = "" if figure.confirmed else "?"
    apart = "" if mark or published.agrees(figure.value, cycles) else " apart"
    return f'<td class="published{apart}">{shown} <small>({figure.value / cycles - 1:+.1%}{mark})</small></td>'


def figure_grid(machines, labels, drawn, families):
    """Each family's figures (in the order of `families`, then any other),
    one row per figure, one column per machine, in cycles and in
    nanoseconds (`drawn`: {machine: {unit: file names}}; the switch shows
    one)."""
    names = sorted({name for files in drawn.values() for name in files["cycles"]})
    for name in names:
        if figure_family(name) not in families:
            families.append(figure_family(name))
    out = []
    columns = f"grid-template-columns: repeat({len(machines)}, 1fr)"
    for family in (f for f in families if any(figure_family(n) == f for n in names)):
        out.append(f'<h2 id="{html.escape(family)}">{html.escape(family)}</h2>')
        for name in (n for n in names if figure_family(n) == family):
            out.append(f'<div class="figures" style="{columns}">')
            for m in machines:
                if name in drawn[m.id]["cycles"]:
                    # Runs that recorded no time give no figure in ns: the
                    # one in cycles stands in either unit, and says so.
                    both = name in drawn[m.id]["ns"]
                    out.append("<div>")
                    for (unit, folder), shown in zip(UNITS, ("cy", "ns")):
                        if name in drawn[m.id][unit]:
                            src = "/".join(part for part in (f"m{m.id}", folder, name) if part)
                            out.append(f'<a class="{shown if both else ""}" href="{src}"><img src="{src}" '
                                       f'alt="{html.escape(name)} in {unit}: {html.escape(labels[m.id])}"></a>')
                    if not both:
                        out.append('<span class="ns">in cycles: its runs recorded no time</span>')
                    out.append("</div>")
                else:
                    out.append(f'<div class="missing">{html.escape(name)}: no run of #{m.id} '
                               f"{html.escape(labels[m.id])} has these cases</div>")
            out.append("</div>")
    return "\n".join(out)



def cores(n):
    return "one core" if n == 1 else f"{n} cores"


def write(engine, outdir):
    """Writes outdir/index.html and outdir/mN/*.svg; returns index.html's
    path. The page is built beside the folder's files and moved into place whole:
    until then the last page stays as it was. A machine's figures are its
    folder's: none is left from an earlier page."""
    why = cli.output_folder(outdir)
    if why:
        raise archive.Refused(why)
    earlier = [name for name in os.listdir(outdir) if re.fullmatch(r"m\d+", name)]
    with whole_output.staged(outdir, "page") as site:
        build(engine, site)
        try:
            whole_output.move_into_place(site, outdir, gone=earlier)
        except whole_output.Failed as e:
            raise archive.Refused(str(e))
    return [os.path.join(outdir, "index.html")]


def build(engine, outdir):
    """Writes the page into outdir, an empty folder."""
    dumps = published.load()
    with engine.connect() as conn:
        machines = archive.machines_of(conn)
        runs = {m.id: machine_runs(conn, m.id) for m in machines}
        machines = [m for m in machines if runs[m.id]]
        labels = {m.id: archive.label(m) for m in machines}
        # A machine's short name, and its column's head: CPUID's words below the name.
        names = {m.id: m.name or f"#{m.id}" for m in machines}
        heads = {m.id: f"#{m.id} {html.escape(m.name or '')}<br><small>{html.escape(archive.cpuid_words(m))}</small>"
                 for m in machines}
        entries = {m.id: archive.entries(conn, m.id) for m in machines}
        clocks = archive.core_clocks(conn)
        notes = archive.run_notes(conn)
        features = {m.id: archive.features(conn, m.id) for m in machines}
    matched = {m.id: published.match(dumps, m) for m in machines}
    drawn, records, default_rows, published_rows, families = {}, {}, [], [], []
    named = {name for m in machines for found, _ in matched[m.id] for name in found.case_figures()}
    contexts = {m.id: pooled_context(runs[m.id]) for m in machines}
    for m in machines:
        results = lab_results.Results.of(contexts[m.id], entries[m.id])
        families += [f for f in results.context["families"].split() if f not in families]
        for name, row in results.rows.items():
            records[(name, m.id)] = dict(archive.summary(row), forwarded=forwarded(row))
            family = results.family_of(name)
            if family is not None and name not in named:
                continue
            rows = default_rows if family is None else published_rows
            if name not in rows:
                rows.append(name)
    # Every machine's figures on the same axes: a first pass measures them
    # all (writing nothing), the second draws them; once in each unit.
    doubted = {m.id: hypervisor_caches(m, cores_of(matched[m.id])) for m in machines}
    for unit, folder in UNITS:
        scales = plot.Scales()
        for m in machines:
            draw(contexts[m.id], entries[m.id], outdir, scales, unit, doubted[m.id])
        scales.measuring = False
        for m in machines:
            figures = os.path.join(outdir, f"m{m.id}", folder)
            os.makedirs(figures)
            drawn.setdefault(m.id, {})[unit] = draw(contexts[m.id], entries[m.id], figures, scales, unit,
                                                    doubted[m.id])
    page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>xmmlab: the same transfers on {cores(len(machines))}</title>
<style>{STYLE}</style>
</head>
<body>
<h1>xmmlab: the same transfers on {cores(len(machines))}</h1>
<p>Measured by xmmlab, kept by <code>tools/archive</code>. A figure is the median of the repetitions the harness
confirmed; where none was, the tables show the median of all of them grey with a "?", and the answers leave it
out. <label><input type="checkbox" id="in-ns"> nanoseconds instead of core cycles</label> (each run's own
clock; without CSS <code>:has</code>, cycles).<span class="ns"> In nanoseconds: every figure of the machines,
the pairs' comparisons and the plots; the published columns by each dump's own clock. Still in cycles: the
published columns of a dump that gives no clock (its column's head says so), the published lines like for like,
and the figures of every published core beside this archive's machines.</span></p>
{judged(machines, runs)}<h2 id="standing-head">Where each machine stands among the {len(dumps)} published dumps</h2>
<p>For each question below, each machine's figure against every published dump that has it (a ratio, or core
cycles): how many pay more, lie within {published.AGREE:.0%} of it and pay less, the three nearest (hover a name for
its processor and dump), and whether the machine's figure is like for like (measured as the dumps measure it) or
rests on a case of another layout; "?" where a case it rests on was not confirmed. Every dump is in
<a href="#cores">the table of published cores</a>.</p>
{standing_table(dumps, machines, names, records)}
<h2 id="answers">What differs</h2>
{archive_summary.table(machines, names, heads, records, plot.figure_text)}
<h2>Machines</h2>
{machine_table(machines, names, runs, clocks, features, matched)}
<h2 id="like-for-like">The published lines, like for like</h2>
<p>Each line of the published dumps that match a machine, beside the machine's case that measures it the same way
(the window family's for the streams: round one line's worth of bytes, as the dumps' figures fit) and, below it, the
case of another layout that a run without that family has (the report's row or the wide family's stream, which walk
12 KiB). Each dump's figure carries here / published. Where a confirmed figure and a dump's lie more than
{published.AGREE:.0%} apart, the last column says why: from the machine's own confirmed figures where it has them
(the window family's two windows, the split family's page and line splits), else as measured on the build
machine's Zen 5, said as such. In core cycles in either unit of the switch: what a core does in a cycle against
what the dumps' did.</p>
{like_for_like(machines, names, records, matched)}
<h2 id="published">Among the published cores</h2>
<p>Every published core of AIDA64's instruction-timing dumps ({len(dumps)} dumps) is a point, in core cycles (in
either unit of the switch: what a core did in a cycle; the cores' years are those of their first parts). Hover a
point for its dump. This archive's machines are the red stars, or the red lines across; hollow or dotted where a
figure they rest on was not confirmed. A machine's figure of a line is its case that measures it the same way where
it has one, else its report's row, and its label then says "another layout".</p>
<p>Every published dump, one row each, with the five figures the standing above sets each machine among (the
archive's machines stand among them, in red, by the year of the core they match; "?" where a case was not
confirmed): click a column's head to sort by it, type in the box to keep the dumps whose row holds the text (the
machines stay).</p>
{cores_table(dumps, machines, names, records, matched)}
{among_published(dumps, machines, names, records)}
<h2>The default rows</h2>
<p>Cycles per transfer (<code>_tp</code>) or per step (<code>_lt</code>; a store and a load for
<code>forward/</code>); hover a figure for how many repetitions confirmed it and their spread. Published figures
stand beside the machine they belong to; a ratio column sets two machines against each other, in cycles or in
time by the switch.</p>
{table(machines, names, heads, matched, records, default_rows, published_rows, plot.figure_text)}
<details><summary>The runs</summary>
{run_list(machines, names, runs, clocks, notes)}
</details>
{figure_grid(machines, labels, drawn, families)}
</body>
</html>
"""
    with open(os.path.join(outdir, "index.html"), "w", encoding="utf-8") as f:
        f.write(page)


def forwarded(row):
    """The forward family's verdict on a case: 1 or 0, over the
    repetitions its figure comes from; None where it has none."""
    marks = [(b["forwarded"], b.get("unstable")) for b in row.entries
             if "forwarded" in b and b.get("run_type") != "aggregate"]
    verdict, _ = lab_results.confirmed_median(marks)
    return None if verdict is None else round(verdict)
