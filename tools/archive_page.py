"""tools/archive's page: one static index.html with its SVGs, setting the
archive's machines side by side.

The default rows (and the cases with a published figure) are one table,
one column per machine, the published figures beside them. Each family's
figures are tools/plot's own, drawn per machine from that machine's runs
pooled into one xmmlab JSON file, and set side by side in the machines'
order."""

import contextlib
import html
import importlib.machinery
import importlib.util
import io
import json
import os
import re
import shutil
import tempfile

import sqlalchemy as sa

import lab_results

# Published figures, in core cycles, for the rows they measure: the aligned
# 128-bit load and store streams (cycles per transfer), the MOVD round trip
# and the same-address MOVDQU store and load (cycles per step). A row with
# no published figure is left blank.
PUBLISHED = (
    # core, source, {case: cycles}
    ("Golden Cove", "AIDA64", {
        "movdqa_ld_tp/offset:0": 0.332,
        "movdqa_st_tp/offset:0": 0.498,
        "movd_movd_lt": 3.98,
        "forward/same/movdqu/store:0/load:+0": 7.30,
    }),
    # The round trip in its SSE encoding (MOVD) and its VEX encoding (VMOVD).
    # The source was not named when the figures were collected.
    ("Zen 5", "source not named", {
        "movdqa_ld_tp/offset:0": 0.497,
        "movdqa_st_tp/offset:0": 0.497,
        "movd_movd_lt": 8.95,
        "chain/vmovd_vmovd_lt/steps:768": 6.97,
    }),
)

STYLE = """
body { font-family: sans-serif; margin: 1.5em; max-width: 110em; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; }
td.figure { text-align: right; font-variant-numeric: tabular-nums; }
td.hollow { color: #777; font-style: italic; }
td.published { text-align: right; background: #f4f4f4; }
tr.section th { text-align: left; background: #eee; }
.figures { display: grid; gap: 1em; align-items: start; }
.figures img { width: 100%; }
.missing { color: #777; font-style: italic; border: 1px dashed #ccc; padding: 1em; }
"""


def _plot():
    """tools/plot, as a module."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "plot")
    loader = importlib.machinery.SourceFileLoader("xmmlab_plot", path)
    found = importlib.util.spec_from_loader("xmmlab_plot", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def machine_runs(conn, archive, machine_id):
    runs = archive.RUNS
    return conn.execute(sa.select(runs).where(runs.c.machine_id == machine_id)
                        .order_by(runs.c.date, runs.c.id)).all()


def pooled_file(runs, entries, path):
    """One xmmlab JSON file of a machine's runs: the latest run's context,
    every family any of them knows, and every entry."""
    context = json.loads(runs[-1].context)
    families = []
    for run in runs:
        for family in json.loads(run.context).get("families", "").split():
            if family not in families:
                families.append(family)
    context["families"] = " ".join(families)
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"context": context, "benchmarks": entries}, f)


def draw(plot, path, outdir):
    """tools/plot's figures of one file: {file name: path relative to the
    page}."""
    with contextlib.redirect_stdout(io.StringIO()):
        plot.main(["plot", path, outdir])
    return sorted(name for name in os.listdir(outdir) if name.endswith(".svg"))


def figure_family(name):
    """The family a figure of tools/plot belongs to (split-line.svg: split)."""
    stem = name[:-len(".svg")]
    return "report" if stem == "report" else stem.split("-")[0]


def cell(record):
    """A table cell of one machine's case."""
    if record is None:
        return '<td class="figure"></td>'
    if record["status"] == "skipped":
        return f'<td title="{html.escape(record["why"] or "")}">skipped</td>'
    tip = (f'{record["confirmed"]} of {record["repetitions"]} repetitions confirmed; '
           f'{record["low"]:.3f}..{record["high"]:.3f}')
    if record["status"] == "confirmed":
        return f'<td class="figure" title="{tip}">{record["median"]:.3f}</td>'
    return f'<td class="figure hollow" title="{tip}">{record["median"]:.3f}?</td>'


def table(machines, records, labels, default_rows, published_rows, figure_text):
    """The default rows, then the other cases with a published figure."""
    out = ["<table id=\"default-rows\">", "<tr><th>case</th>"]
    for m in machines:
        mine = [records[(name, m.id)] for name in default_rows if (name, m.id) in records]
        confirmed = sum(1 for r in mine if r["status"] == "confirmed")
        out.append(f'<th class="machine">#{m.id} {html.escape(labels[m.id])}<br>'
                   f'<small>{confirmed} of {len(mine)} confirmed</small></th>')
    for core, source, _ in PUBLISHED:
        out.append(f'<th class="published">{html.escape(core)}<br><small>published: {html.escape(source)}'
                   "</small></th>")
    out.append("</tr>")
    width = 1 + len(machines) + len(PUBLISHED)
    for heading, names in (("default rows", default_rows), ("from the families", published_rows)):
        if not names:
            continue
        out.append(f'<tr class="section"><th colspan="{width}">{heading}</th></tr>')
        for name in names:
            out.append(f"<tr><td><code>{html.escape(name)}</code></td>"
                       + "".join(cell(records.get((name, m.id))) for m in machines)
                       + "".join(f'<td class="published">{figure_text(figures[name])}</td>' if name in figures
                                 else '<td class="published"></td>' for _, _, figures in PUBLISHED)
                       + "</tr>")
    out.append("</table>")
    return "\n".join(out)


def machine_list(machines, labels, runs):
    out = ["<table id=\"machines\">",
           "<tr><th>machine</th><th>run</th><th>date</th><th>host</th><th>TSC</th><th>cycles</th><th>file</th></tr>"]
    for m in machines:
        for run in runs[m.id]:
            tsc = f"{run.tsc_hz / 1e9:.3f} GHz" if run.tsc_hz else "?"
            out.append(f"<tr><td>#{m.id} {html.escape(labels[m.id])}</td><td>{run.id}</td>"
                       f"<td>{html.escape(run.date or '?')}</td><td>{html.escape(run.host or '?')}</td>"
                       f"<td>{tsc}</td><td>{html.escape(run.cycles_source or '?')}</td>"
                       f"<td>{html.escape(run.file or '')}</td></tr>")
    out.append("</table>")
    return "\n".join(out)


def figure_grid(machines, labels, drawn, families):
    """Each family's figures (in the order of `families`, then any other),
    one row per figure, one column per machine."""
    names = sorted({name for files in drawn.values() for name in files})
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
                if name in drawn[m.id]:
                    src = f"m{m.id}/{name}"
                    out.append(f'<a href="{src}"><img src="{src}" alt="{html.escape(name)}: '
                               f'{html.escape(labels[m.id])}"></a>')
                else:
                    out.append(f'<div class="missing">{html.escape(name)}: no run of #{m.id} '
                               f"{html.escape(labels[m.id])} has these cases</div>")
            out.append("</div>")
    return "\n".join(out)


def cores(n):
    return "one core" if n == 1 else f"{n} cores"


def write(engine, outdir, archive):
    """Writes outdir/index.html and outdir/mN/*.svg; returns index.html's
    path. `archive`: tools/archive, with the tables and the summaries."""
    plot = _plot()
    with engine.connect() as conn:
        machines = archive.machines_of(conn)
        labels = {m.id: archive.label(m) for m in machines}
        runs = {m.id: machine_runs(conn, archive, m.id) for m in machines}
        entries = {m.id: archive.entries(conn, m.id) for m in machines}
    why = lab_results.output_folder(outdir)
    if why:
        raise archive.Refused(why)
    # A machine's figures are its folder's: none is left from an earlier page.
    for name in os.listdir(outdir):
        if re.fullmatch(r"m\d+", name):
            shutil.rmtree(os.path.join(outdir, name))
    drawn, records, default_rows, published_rows, families = {}, {}, [], [], []
    named = {name for _, _, figures in PUBLISHED for name in figures}
    with tempfile.TemporaryDirectory() as scratch:
        for m in machines:
            if not runs[m.id]:
                continue
            path = os.path.join(scratch, f"m{m.id}.json")
            pooled_file(runs[m.id], entries[m.id], path)
            figures = os.path.join(outdir, f"m{m.id}")
            os.makedirs(figures)
            drawn[m.id] = draw(plot, path, figures)
            results = lab_results.load(path)
            families += [f for f in results.context["families"].split() if f not in families]
            for name, row in results.rows.items():
                family = results.family_of(name)
                if family is not None and name not in named:
                    continue
                rows = default_rows if family is None else published_rows
                if name not in rows:
                    rows.append(name)
                records[(name, m.id)] = archive.summary(row)
    machines = [m for m in machines if runs[m.id]]
    page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>xmmlab: the same transfers on {cores(len(machines))}</title>
<style>{STYLE}</style>
</head>
<body>
<h1>xmmlab: the same transfers on {cores(len(machines))}</h1>
<p>Every figure is in core clock cycles, measured by xmmlab and kept by <code>tools/archive</code>. A figure is
the median of the repetitions the harness confirmed (its sentinel saw the core undisturbed); where none was
confirmed it is the median of all of them, shown grey with a "?" in the table and hollow in the plots, and not to
be trusted. Hover a figure for how many repetitions confirmed it and their spread.</p>
<h2>Machines and runs</h2>
{machine_list(machines, labels, runs)}
<h2>The default rows</h2>
<p>Cycles per transfer (<code>_tp</code>) or per step (<code>_lt</code>; a store and a load for
<code>forward/</code>). Published figures stand beside the rows they measure.</p>
{table(machines, records, labels, default_rows, published_rows, plot.figure_text)}
{figure_grid(machines, labels, drawn, families)}
</body>
</html>
"""
    index = os.path.join(outdir, "index.html")
    with open(index, "w", encoding="utf-8") as f:
        f.write(page)
    return [index]
