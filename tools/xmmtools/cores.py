"""The published cores from the command line: what tools/published prints
(its usage says what)."""

import csv
import json
import sys

from . import published


def figure(value):
    """A figure of the list to three significant digits; "-" for none."""
    return "-" if value is None else published.figure_words(value)


def listed(dumps, form):
    """One row a dump (published.dump_row)."""
    rows = [published.dump_row(d) for d in dumps]
    if form == "json":
        json.dump(rows, sys.stdout, indent=1)
        print()
        return
    if form == "csv":
        out = csv.DictWriter(sys.stdout, list(rows[0]), lineterminator="\n")
        out.writeheader()
        out.writerows(rows)
        return
    keys = [s.key for s in published.STANDINGS]
    cells = [[r["vendor"], r["core"], str(r["year"] or "-"), r["brand"] or "no brand", r["signature"]]
             + [figure(r[k]) for k in keys] + [r["file"]] for r in rows]
    heads = ["vendor", "core", "year", "brand", "signature", *keys, "file"]
    widths = [max(len(row[i]) for row in cells + [heads]) for i in range(len(heads))]
    numeric = set(range(5, 5 + len(keys)))
    for row in [heads] + cells:
        print("  ".join(cell.rjust(w) if i in numeric else cell.ljust(w)
                        for i, (cell, w) in enumerate(zip(row, widths))).rstrip())
    print(f"\n{len(rows)} published {'dump' if len(rows) == 1 else 'dumps'}; the figures:")
    for s in published.STANDINGS:
        print(f"  {s.key}: {s.words}")


def lines_of(dump):
    """A dump's lines: each line the dump gives of those xmmlab measures,
    as the dump writes it, its latency and throughput (None where it gives
    none) and the case that measures it the same way."""
    return [{"line": line.key, "dump_line": dump.lines[line.key], "latency": dump.figures[line.key].get("lat"),
             "throughput": dump.figures[line.key].get("tp"), "case": line.case,
             "measured": "latency" if line.kind == "lat" else "throughput"}
            for line in published.CASES if line.key in dump.figures]


def shown(dumps, form):
    """Each dump's lines with its source."""
    whole = [{**published.dump_row(d), "mhz": d.mhz, "source": d.source, "lines": lines_of(d)} for d in dumps]
    if form == "json":
        json.dump(whole, sys.stdout, indent=1)
        print()
        return
    if form == "csv":
        fields = ["file", "core", "brand", "source", "line", "dump_line", "latency", "throughput", "measured", "case"]
        out = csv.DictWriter(sys.stdout, fields, extrasaction="ignore", lineterminator="\n")
        out.writeheader()
        out.writerows({**d, **line} for d in whole for line in d["lines"])
        return
    for i, d in enumerate(whole):
        print(("\n" if i else "") + f"{d['core']}: {d['brand'] or 'no brand'} ({d['vendor']}, signature "
              f"{d['signature']}: family {d['family']}, model {d['model']}, stepping {d['stepping']}"
              + (f"; {d['mhz']:g} MHz" if d["mhz"] else "") + ")")
        print(f"source: {d['source']}")
        width = max(len(line["dump_line"]) for line in d["lines"])
        print(f"  {'line':<{width}}  {'latency':>8}  {'throughput':>10}  the case that measures it the same way")
        for line in d["lines"]:
            lat, tp = (f"{v:g}" if v is not None else "-" for v in (line["latency"], line["throughput"]))
            print(f"  {line['dump_line']:<{width}}  {lat:>8}  {tp:>10}  {line['case']} ({line['measured']})")
    print("\nin core cycles: latency a step, throughput a transfer (reciprocal)")


def main(command, text, form):
    """tools/published's work: its exit status."""
    dumps = published.load()
    found = published.find(dumps, text) if text else dumps
    if not found:
        print(f'published: no published dump matches "{text}" (tools/published list shows them all)',
              file=sys.stderr)
        return 1
    (listed if command == "list" else shown)(found, form)
    return 0
