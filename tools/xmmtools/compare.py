"""Two xmmlab runs side by side, or one beside the published figures: what
tools/compare prints (its usage says what)."""

import collections
import csv
import json
import re
import sys

from . import policy, published
from . import results as lab_results

# The repetitions the closing lines advise where a case wants more: on a
# shared host one repetition is seldom confirmed, one of five far more often.
REPETITIONS = 5


def shown(row):
    if row.value is None:
        return "-" if str(row.skipped).startswith(lab_results.NOT_MEASURED) else "skipped"
    return f"{row.value:.3f}"


def differs(name, a, b, a_context, b_context):
    """Whether B's figure of a case differs from A's beyond both their
    spreads and the agreement that confirms either."""
    within = max(lab_results.agreement(name, a_context), lab_results.agreement(name, b_context))
    return (b.low > a.high or b.high < a.low) and abs(b.value / a.value - 1) > within


def run_line(tag, path, results):
    """What a run was measured on: its CPU, cycle source and day; whether it
    was interrupted, or holds the measurements of several runs."""
    context = results.context
    marks = lab_results.run_marks(context, [b for row in results.rows.values() for b in row.entries])
    return (f"{tag}: {path}: {lab_results.machine(context)}; cycles: "
            f"{context.get('cycles_source', 'source not recorded')}; {lab_results.run_date(context)}"
            + "".join(f"; {mark}" for mark in marks))


def made_line(tag, results):
    """Which xmmlab made a run and the policy it was judged by."""
    return f"{tag}: made by xmmlab {policy.version(results.context)}; policy: {policy.words(results.context)}"


def policy_warning(a_context, b_context):
    """What standard error says where A and B may not have been judged
    alike, or None."""
    unrecorded = [tag for tag, c in (("A", a_context), ("B", b_context)) if not policy.recorded(c)]
    if len(unrecorded) == 1:
        return (f"compare: {unrecorded[0]} records no policy: whether A and B were judged by one cannot be told "
                f"({unrecorded[0]} is judged here as {policy.text(policy.UNRECORDED)})")
    apart = policy.differences(a_context, b_context) if not unrecorded else []
    if apart:
        return ("compare: A and B were judged by different policies (" + "; ".join(apart)
                + "): a figure confirmed in one need not have been in the other")
    return None


def tolerance_words(a_context, b_context):
    """The agreements the closing line names: each the larger of A's and
    B's, as differs() takes it."""
    pa, pb = policy.of(a_context), policy.of(b_context)
    agreement = max(pa["agreement"], pb["agreement"])
    shared = max(pa["shared_agreement"], pb["shared_agreement"])
    alike = all(pa[name] == pb[name] for name in ("agreement", "shared_agreement"))
    return (f"{agreement:.1%}; {shared:.0%} beyond the core's caches"
            + ("" if alike else "; the larger of A's and B's"))


def runs_of(tag, row, context):
    """Which of a file's runs measured a case's repetitions: "A1", "B1,2";
    "" where it has none."""
    held = sorted({lab_results.measured_in(b, context) for b in row.entries
                   if b.get("run_type", "iteration") == "iteration" and "cycles_per_op" in b}) if row else []
    return f"{tag}{','.join(str(i) for i in held)}" if held else ""


def why_not(a, b):
    """Why a case of A (or None) and of B (or None) is not compared, or
    None where both were confirmed."""
    if a is None or b is None:
        return f"missing in {'A' if a is None else 'B'}"
    skipped = [tag for tag, row in (("A", a), ("B", b)) if row.value is None]
    missed = [tag for tag, row in (("A", a), ("B", b))
              if row.value is None and str(row.skipped).startswith(lab_results.NOT_MEASURED)]
    if missed == skipped and missed:
        return f"not measured in {' and '.join(missed)} (interrupted)"
    if skipped:
        return f"skipped in {' and '.join(skipped)}"
    unconfirmed = [tag for tag, row in (("A", a), ("B", b)) if not row.drawn().confirmed]
    if unconfirmed:
        return "not confirmed in " + ("either" if len(unconfirmed) == 2 else unconfirmed[0])
    return None


def beside_published(path, form="text"):
    """One run beside the published dumps that match its machine: its exit
    status. form: "text", or "json" (published_fields()) or "csv" (its
    lines)."""
    try:
        run = lab_results.load(path)
    except lab_results.BadFile as e:
        print(f"compare: {e}", file=sys.stderr)
        return 2
    dumps = published.load()
    found = published.match(dumps, published.machine_of(run.context))
    if form != "text":
        answer = published_fields(path, run, dumps, found)
        structured(form, answer, "lines")
        return 0 if answer["nearest"] or answer["lines"] else 1
    print(run_line("run", path, run))
    print(made_line("run", run))
    figures = {name: row.drawn() for name, row in run.rows.items() if row.value is not None}
    if not found:
        print("\nno published dump matches this machine (the matching rules: at the end)")
    mine = [dump for dump, _ in found]
    for how in dict.fromkeys(how for _, how in found):
        print(f"\nmatched {how}:")
        for dump, _ in (pair for pair in found if pair[1] == how):
            print(f"  {mine.index(dump) + 1}: {dump.label()} ({dump.brand or 'no brand'}): {dump.source}")
    print(f"\nwhere this run stands among the {len(dumps)} published dumps, on each question of the archive's page "
          "(the dumps that have the figure; within 1% counted apart; not confirmed: the median of all repetitions):")
    for entry in published.standings(dumps, figures):
        print(f"  {entry['words']}: {published.standing_words(entry)}")
    rows = published.beside(figures, mine)
    if found:
        lines(rows, mine)
    confirmed = {key: point.value for key, (_, point) in published.by_line(figures).items() if point.confirmed}
    near = published.nearest(dumps, confirmed)
    print(f"\nthe published dumps nearest this run's confirmed figures ({published.NEAREST}; each line by the case "
          "that measures it the same way where the run has it, else by the case of another layout):")
    for distance, dump in near:
        print(f"  {distance:.3f}  {dump.label()} ({dump.brand or 'no brand'}): {dump.file}")
    if not near:
        print(f"  none: the run has fewer than {published.NEAREST_AT_LEAST} of those quantities confirmed")
    print(f"\n{published.RULE}")
    # Nothing set beside the published figures: a comparison that failed.
    return 0 if near or any(row.figure is not None for row in rows) else 1


def published_fields(path, run, dumps, found):
    """What beside_published() prints, as fields: the run; the matched
    dumps (numbered from 1); the published lines beside the run's cases,
    each dump's figure and the run's against it (apart: more than AGREE
    apart; None where the run's figure was not confirmed); the lines no
    case of the run measures the same way; the nearest dumps."""
    figures = {name: row.drawn() for name, row in run.rows.items() if row.value is not None}
    mine = [dump for dump, _ in found]
    rows = published.beside(figures, mine)
    lines, missing = [], []
    for row in rows:
        text = row.published[0][0].lines[row.line.key]
        if row.figure is None:
            missing.append({"line": row.line.key, "dump_line": text, "case": row.case})
            continue
        theirs = dict(row.published)
        fields = {"line": row.line.key, "dump_line": text, "case": row.case, "run": row.figure.value,
                  "confirmed": row.figure.confirmed, "how": row.label}
        for i, dump in enumerate(mine, 1):
            value = theirs.get(dump)
            fields[f"dump_{i}"] = value
            fields[f"run/dump_{i}"] = row.figure.value / value if value else None
            fields[f"apart_{i}"] = (not published.agrees(row.figure.value, value)
                                    if value and row.figure.confirmed else None)
        fields["why"] = row.why
        lines.append(fields)
    confirmed = {key: point.value for key, (_, point) in published.by_line(figures).items() if point.confirmed}
    standing = [{**entry, "nearest": [{"core": d.label(), "brand": d.brand, "file": d.file, "figure": v}
                                       for d, v in entry["nearest"]]}
                for entry in published.standings(dumps, figures)]
    return {"run": run_fields(path, run), "standing": standing,
            "matched": [{"dump": i, "core": dump.label(), "brand": dump.brand, "file": dump.file,
                         "source": dump.source, "how": how} for i, (dump, how) in enumerate(found, 1)],
            "lines": lines, "not_measured": missing,
            "measuring_command": measuring_command(m["case"] for m in missing) if missing else None,
            "nearest": [{"distance": distance, "core": dump.label(), "brand": dump.brand, "file": dump.file}
                        for distance, dump in published.nearest(dumps, confirmed)]}


def lines(rows, dumps):
    """The published lines beside the run's cases: each line's text (once
    for its cases), the case, the run's figure, each matched dump's
    (numbered) and run/published, how the case measures the line (each way
    said in full below), the rows measured the same way first; one line
    where the run has no such case. Then the lines no case of the run
    measures the same way, with the command that measures them so, and why
    the figures differ where they do."""
    shown = [row for row in rows if row.figure is not None]
    if shown:
        # The lines measured the same way as the dumps first.
        table(sorted(shown, key=lambda row: not row.same), dumps)
    else:
        print("\nno case of this run measures a line of these dumps, the same way or in another layout")
    not_run = [row for row in rows if row.figure is None]
    if not_run:
        families = collections.Counter(row.case.split("/")[0] if "/" in row.case else "report" for row in not_run)
        one = len(not_run) == 1
        print(f"\n{len(not_run)} published {'line has' if one else 'lines have'} no case in this run that measures "
              f"{'it' if one else 'them'} the same way: "
              + ", ".join(f"{n} of the {family} family" for family, n in families.items())
              + f"; this measures {'it' if one else 'them'} so (docs/published.md says more):")
        print(f"  {measuring_command(row.case for row in not_run)}")
    whys = [row for row in shown if row.why]
    if whys:
        said = {row.line.key: row.published[0][0].lines[row.line.key] for row in shown}
        print(f"\nwhy, where more than {published.AGREE:.0%} apart (*):")
    for row in whys:
        print(f"  {row.case} ({said[row.line.key]}): {row.why}")


def table(shown, dumps):
    """The rows of lines() with a figure of the run."""
    said = {row.line.key: row.published[0][0].lines[row.line.key] for row in shown}
    text_width = max([len("dump line")] + [len(said[row.line.key]) for row in shown])
    width = max([len("case")] + [len(row.case) for row in shown])
    print(f"\nthe published lines beside this run's cases (N: dump N's figure; run/N: the run's against it, * more "
          f"than {published.AGREE:.0%} apart):")
    print(f"{'dump line':<{text_width}}  {'case':<{width}}  {'run':>8} "
          + "".join(f"  {i:>6}  {'run/' + str(i):>6} " for i in range(1, len(dumps) + 1)) + "  how")
    for i, row in enumerate(shown):
        first = i == 0 or shown[i - 1].line is not row.line
        mark = "" if row.figure.confirmed else "?"
        theirs = dict(row.published)
        cells = []
        for dump in dumps:
            if dump not in theirs:
                cells.append(f"  {'-':>6}  {'-':>6} ")
                continue
            star = mark or ("" if published.agrees(row.figure.value, theirs[dump]) else "*")
            cells.append(f"  {theirs[dump]:6.3f}  {row.figure.value / theirs[dump]:6.3f}{star or ' '}")
        print(f"{said[row.line.key] if first else '':<{text_width}}  {row.case:<{width}}  "
              f"{row.figure.value:8.3f}{mark or ' '}" + "".join(cells)
              + f"  {row.label}")
    if any(not row.figure.confirmed for row in shown):
        print("?: not confirmed in the run, the median of all its repetitions; not compared")
    for how in dict.fromkeys(row.how for row in shown):
        print(how)
    print(published.SCALE)


def measuring_command(cases):
    """The xmmlab command that measures the cases, as the docs run it."""
    pattern = "|".join(re.escape(case) for case in dict.fromkeys(cases))
    return (f"build/lab/xmmlab --benchmark_filter='^({pattern})$' --benchmark_repetitions=3 "
            "--benchmark_format=json > published.json")


def _quiet(*args, **kwargs):
    pass


def run_fields(path, results):
    """What run_line() and made_line() say of a run, as fields."""
    context = results.context
    return {"file": path, "cpu": lab_results.machine(context),
            "cycles_source": context.get("cycles_source"), "date": lab_results.run_date(context),
            "marks": lab_results.run_marks(context, [b for row in results.rows.values() for b in row.entries]),
            "xmmlab": policy.version(context), "policy": policy.words(context)}


def structured(form, answer, rows_key):
    """The answer as JSON (the whole of it), or as CSV (its table, answer[
    rows_key], one line a row; a list in a cell as its items joined by
    "; ", None as an empty cell)."""
    if form == "json":
        json.dump(answer, sys.stdout, indent=1)
        print()
        return
    rows = answer[rows_key]
    fields = list(dict.fromkeys(key for row in rows for key in row))
    out = csv.DictWriter(sys.stdout, fields, lineterminator="\n")
    out.writeheader()
    for row in rows:
        out.writerow({key: "; ".join(map(str, value)) if isinstance(value, list) else value
                      for key, value in row.items()})


def compare(a_path, b_path, everything=False, form="text"):
    """Two runs side by side, as tools/compare says: its exit status. form:
    "text", or "json" or "csv" (structured(): the table's rows, numbers as
    numbers)."""
    args = [a_path, b_path]
    try:
        a_run = lab_results.load(args[0])
        b_run = lab_results.load(args[1])
    except lab_results.BadFile as e:
        print(f"compare: {e}", file=sys.stderr)
        return 2
    a_rows, b_rows = a_run.rows, b_run.rows
    if not any(name in b_rows for name in a_rows):
        print(f"compare: {args[0]} ({len(a_rows)} cases) and {args[1]} ({len(b_rows)}) have no case in common: "
              "nothing to compare", file=sys.stderr)
        return 1
    a_cpu, b_cpu = lab_results.machine(a_run.context), lab_results.machine(b_run.context)
    unnamed = [tag for tag, run in (("A", a_run), ("B", b_run)) if not lab_results.names_cpu(run.context)]
    if unnamed:
        print(f"compare: {' and '.join(unnamed)} {'names' if len(unnamed) == 1 else 'name'} no CPU: "
              "whether both ran on one cannot be told", file=sys.stderr)
    elif a_cpu != b_cpu:
        print(f"compare: A and B ran on different CPUs ({a_cpu}; {b_cpu}): each figure is in its own core's cycles",
              file=sys.stderr)
    warning = policy_warning(a_run.context, b_run.context)
    if warning:
        print(warning, file=sys.stderr)
    names = list(a_rows) + [n for n in b_rows if n not in a_rows]
    width = max([len("case")] + [len(n) for n in names])
    say = print if form == "text" else _quiet
    table = []  # the rows as structured() writes them

    say(run_line("A", args[0], a_run))
    say(run_line("B", args[1], b_run))
    say(made_line("A", a_run))
    say(made_line("B", b_run))
    several = [(tag, run) for tag, run in (("A", a_run), ("B", b_run)) if len(lab_results.run_dates(run.context)) > 1]
    say(f"\n{'case':<{width}}  {'A':>9}   {'B':>9}   {'B/A':>7}" + ("  runs" if several else ""))
    flagged = judged = compared = moving = 0
    by_moments = False  # a case judged by the spread of its moments
    reasons = {}
    wanting = []  # the cases of both files not confirmed, or not judged, in both
    for name in names:
        a, b = a_rows.get(name), b_rows.get(name)
        why = why_not(a, b)
        if why:
            reasons[why] = reasons.get(why, 0) + 1
        if a and b and a.value is not None and b.value is not None and not (
                why is None and a.has_confirmed_spread and b.has_confirmed_spread):
            wanting.append(name)
        shown_a, shown_b = (shown(row) if row else "-" for row in (a, b))
        came = " ".join(filter(None, (runs_of(tag, run.rows.get(name), run.context) for tag, run in several)))
        came = f"  {came:<4}" if several else ""
        row = dict(case=name, a=None, b=None, ratio=None, runs=came.strip() if several else None, differs=None,
                   moves=False, why=why, a_low=None, a_high=None, b_low=None, b_high=None)
        table.append(row)
        if why and not why.startswith("not confirmed"):
            row.update(a=a and a.value, b=b and b.value)
            say(f"{name:<{width}}  {shown_a:>9}  {shown_b:>9}  {'-':>7}{came}  {why}")
            continue
        a_point, b_point = a.drawn(), b.drawn()
        row.update(a=a_point.value, b=b_point.value)
        ratio, mark = "-", ""
        if why is None or everything:
            compared += why is None
            if a_point.value:
                ratio = f"{b_point.value / a_point.value:.3f}"
                row["ratio"] = b_point.value / a_point.value
        if why is None and a.has_confirmed_spread and b.has_confirmed_spread:
            judged += 1
            by_moments = by_moments or a.bands != [None] * len(a.bands) or b.bands != [None] * len(b.bands)
            row["differs"] = differs(name, a_point, b_point, a_run.context, b_run.context)
            if row["differs"]:
                mark = "  *"
                flagged += 1
        if why:
            mark = f"  ? {why}"
        elif a_point.moves or b_point.moves:
            moving += 1
            mark += f"  ~ spreads {a_point.low:.3f}..{a_point.high:.3f}, {b_point.low:.3f}..{b_point.high:.3f}"
            row.update(moves=True, a_low=a_point.low, a_high=a_point.high, b_low=b_point.low, b_high=b_point.high)
        say(f"{name:<{width}}  {a_point.value:9.3f}{'~' if a_point.moves else ' '} "
              f"{b_point.value:9.3f}{'~' if b_point.moves else ' '} {ratio:>7}{came}{mark}")

    if form != "text":
        structured(form, {"A": run_fields(args[0], a_run), "B": run_fields(args[1], b_run), "cases": table,
                          "compared": compared, "judged": judged, "differ": flagged, "moving": moving}, "cases")
        return 0
    say(f"\n{compared} of {len(names)} cases compared (confirmed in both files); {flagged} of the {judged} with "
          + ("two confirmed repetitions (or the spread of one's moments) in each" if by_moments else
             "two confirmed repetitions in each")
          + " differ beyond their spread and beyond the agreement that confirms "
          f"a figure ({tolerance_words(a_run.context, b_run.context)}) (*)")
    if moving:
        say(f"{moving} {'case' if moving == 1 else 'cases'} compared that the host's traffic moves in A or B (~): "
              "each figure the median of its quiet moments, judged by the spread of those moments")
    for why, count in sorted(reasons.items()):
        unconfirmed = why.startswith("not confirmed")
        say(f"{count} {'case' if count == 1 else 'cases'} "
              + ("compared by --all only" if everything and unconfirmed else "not compared") + f": {why}"
              + (" (?: the median of all its repetitions)" if unconfirmed else ""))
    if wanting:
        # More repetitions where a run had fewer; past that, more time.
        short = [tag for tag, rows in (("A", a_rows), ("B", b_rows))
                 if any(rows[name].repetitions < REPETITIONS for name in wanting)]
        say("a case is compared once a repetition of it is confirmed in both files and judged (*) once two are: "
              + (f"run {'both' if len(short) == 2 else short[0]} with --benchmark_repetitions={REPETITIONS} (or "
                 "more) to confirm more" if short else
                 f"both runs had {REPETITIONS} repetitions or more of those cases; a quieter host, or more patience "
                 "(--lab_patience=SECONDS), confirms more")
              + ("" if everything else "; --all compares the unconfirmed figures too, marked ?"))
    return 0

