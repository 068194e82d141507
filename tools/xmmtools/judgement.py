"""How well xmmlab's judgement tells right figures from wrong ones: the
scoring bench/judgement prints (its usage says what)."""

import json
import lzma
import math
import os
import re
import statistics
import subprocess
from collections import Counter

from . import bench, sentinel
from .bench import LOAD_ROW, QUIET_FIGURES, STORE_ROW

RIGHT = 0.005
WRONG = 0.01
WINDOW = 0.005
STORE_QUIET = 0.006
LOAD_QUIET = 0.02
# The targets.
FLAGGED_TARGET = 0.05       # of the right figures measured while the sentinel read quiet
SPREAD_TARGET = 0.005       # a case's confirmed figures across runs
ALL_WITHIN_RUNS = (4, 5)    # runs confirming every case within WRONG: at least 4 of 5
QUIET_RUN = 0.5             # a run this quiet or more ...
UNCONFIRMED_ALLOWED = 2     # ... leaves at most this many cases unconfirmed (30 of 32)
DEFAULT_RUNS = (4, 5)       # default runs leaving at most that many: at least 4 of 5, wherever the host is
REPORT_SHARE = 1 / 5        # a default run's wall time, of the report's, ...
WAITED_LITTLE = 1.0         # ... where it waited less than this many seconds for quiet in all


class UserError(Exception):
    pass


# --- reading runs ---------------------------------------------------------

def run_of(label, header, lines, wall=None, default_patience=False):
    """A run: its measurements in order and each case's result, the case's
    line where the trace has one, else its last measurement; a run in
    placements keeps its trace's lines, to be judged again."""
    cpu = header.get("cpu") or {}
    measurements = [m for m in lines if not m.get("result")]
    waits = [m["waited"] for m in measurements if m.get("waited") is not None]
    run = {"label": label, "cpu": cpu, "key": (cpu.get("vendor"), cpu.get("family"), cpu.get("model")),
           "measurements": measurements, "cases": {}, "wall": wall, "default_patience": default_patience,
           "waited": sum(waits) if waits else None}
    for m in lines:  # a case's line follows its measurements
        if m.get("case") is not None:
            run["cases"][m["case"]] = {"cycles": m.get("cycles"), "verdict": m.get("verdict")}
    settings = header.get("settings") or {}
    if "placements" in settings and "agreement" in settings:
        run["agreement"] = settings["agreement"]
        run["replay"] = [header] + lines
    return run


def _json_lines(path):
    opener = lzma.open if path.endswith(".xz") else open
    try:
        with opener(path, "rt") as f:
            lines = [json.loads(line) for line in f if line.strip()]
    except (OSError, lzma.LZMAError, json.JSONDecodeError) as e:
        raise UserError(f"{path}: {e}")
    if not lines or not all(isinstance(line, dict) for line in lines) or lines[0].get("trace") != "xmmlab":
        raise UserError(f"{path}: not a trace of xmmlab (--lab_trace)")
    return lines


def read_runs(path, wall=None, default_patience=False):
    """The runs in one file: a trace is one run, a sentinel text several."""
    label = os.path.basename(path)
    for ext in (".xz", ".jsonl", ".txt"):
        label = label[:-len(ext)] if label.endswith(ext) else label
    if not path.endswith(".txt"):
        lines = _json_lines(path)
        return [run_of(label, lines[0], lines[1:], wall, default_patience)]
    try:
        with open(path) as f:
            said = f.readline().lstrip("# ").strip()
        runs = sentinel.runs(path)
    except (OSError, ValueError, KeyError, IndexError) as e:
        raise UserError(f"{path}: not sentinel readings as text ({e})")
    header = {"cpu": {"brand": f'a sentinel text: "{said}"'}}
    return [run_of(f"{label} run {n}", header, lines) for n, lines in enumerate(runs, 1)]


# --- scoring --------------------------------------------------------------

def densest(values, width=WINDOW):
    """The centre (median) of the densest window [v, v * (1 + width)] over
    the finite values, and how many values it holds; the lowest window on a
    tie. (None, 0) without values."""
    xs = sorted(v for v in values if v is not None and math.isfinite(v))
    best_n, best_i, j = 0, 0, 0
    for i, v in enumerate(xs):
        while j < len(xs) and xs[j] <= v * (1 + width):
            j += 1
        if j - i > best_n:
            best_n, best_i = j - i, i
    return (statistics.median(xs[best_i:best_i + best_n]) if best_n else None), best_n


def known_figures(runs, given=None):
    """The quiet figures known for the runs' CPU: QUIET_FIGURES', and the
    given ones over them."""
    return {**QUIET_FIGURES.get(runs[0]["key"], {}), **(given or {})}


def quiet_figures(runs, given=None):
    """case -> (quiet figure, where from) for every case of the runs (all of
    one CPU) that has one: given, the table, or estimated from N."""
    known = known_figures(runs, given)
    figures = {}
    for run in runs:
        for m in run["measurements"]:
            if m.get("case") is not None and m.get("cycles") is not None:
                figures.setdefault(m["case"], []).append(m["cycles"])
    quiet = {}
    for name in dict.fromkeys(name for run in runs for name in run["cases"]):
        if name in known:
            quiet[name] = (known[name], "given" if name in (given or {}) else "table")
        else:
            centre, n = densest(figures.get(name, ()))
            if n:
                quiet[name] = (centre, f"estimated from {n}")
    return quiet


def reading(xs):
    """The median of a measurement's readings of one kind, a reading that
    kept no sample counted as endless; None without readings."""
    return statistics.median(math.inf if x is None else x for x in xs) if xs else None


def whole_fraction(x):
    return 1 / max(1, round(1 / x))


def sentinel_levels(runs, quiet, given=None):
    """(stores, loads): what a quiet sentinel reads, from the aligned rows'
    quiet figures (given, the table's or estimated, whether or not the runs
    measured those rows), else from the densest of the readings' medians."""
    known = known_figures(runs, given)

    def level(row, kind):
        if row in quiet:
            return quiet[row][0]
        if row in known:
            return known[row]
        return densest(reading(m.get(kind)) for run in runs for m in run["measurements"])[0]
    stores, loads = level(STORE_ROW, "stores"), level(LOAD_ROW, "loads")
    return (whole_fraction(stores) if stores else None), loads


def read_quiet(m, levels):
    stores, loads = reading(m.get("stores")), reading(m.get("loads"))
    if None in (stores, loads) or None in levels:
        return False
    return abs(stores / levels[0] - 1) <= STORE_QUIET and abs(loads / levels[1] - 1) <= LOAD_QUIET


def off(figure, quiet_figure):
    return figure / quiet_figure - 1


def score_measurements(runs, quiet, levels):
    """For all measurements and for those whose sentinel read quiet: how
    many could be scored, the right ones and the rules that flagged them,
    the wrong ones, the rules that caught them and those confirmed
    [(run, case, figure, quiet, off)]: each by the first rule against it.
    Then by every rule against it: the right figures each rule flags, the
    wrong ones it catches and those it alone catches, among the scored
    measurements whose lines list every rule (every_rule of them)."""
    tallies = {kind: {"scored": 0, "right": 0, "right_flagged": Counter(), "wrong": 0,
                      "wrong_caught": Counter(), "wrong_confirmed": [], "every_rule": 0, "flags_right": Counter(),
                      "catches_wrong": Counter(), "alone": Counter()} for kind in ("all", "quiet")}
    for run in runs:
        for m in run["measurements"]:
            q = quiet.get(m.get("case"))
            if q is None or m.get("cycles") is None:
                continue
            o = off(m["cycles"], q[0])
            flagged = m.get("verdict") != "confirmed"
            rules, every = rules_against(m)
            for kind in ("all", "quiet") if read_quiet(m, levels) else ("all",):
                t = tallies[kind]
                t["scored"] += 1
                t["every_rule"] += every
                if abs(o) <= RIGHT:
                    t["right"] += 1
                    t["flags_right"].update(rules)
                    if flagged:
                        t["right_flagged"][m.get("rule") or "?"] += 1
                elif abs(o) > WRONG:
                    t["wrong"] += 1
                    t["catches_wrong"].update(rules)
                    if every and len(rules) == 1:
                        t["alone"].update(rules)
                    if flagged:
                        t["wrong_caught"][m.get("rule") or "?"] += 1
                    else:
                        t["wrong_confirmed"].append((run["label"], m["case"], m["cycles"], q[0], o))
    return tallies


def score_cases(run, quiet):
    """The cases of one run as a user sees them: how many, confirmed,
    confirmed and right, confirmed but wrong, and whether every case was
    confirmed within WRONG (None where a confirmed case has no quiet
    figure). None when the run does not record every case's verdict."""
    if not run["cases"] or any(not c or c["verdict"] is None for c in run["cases"].values()):
        return None
    s = {"cases": len(run["cases"]), "confirmed": 0, "right": 0, "wrong": 0, "unjudged": 0}
    for name, c in run["cases"].items():
        if c["verdict"] != "confirmed":
            continue
        s["confirmed"] += 1
        if name not in quiet or c["cycles"] is None:
            s["unjudged"] += 1
            continue
        o = abs(off(c["cycles"], quiet[name][0]))
        s["right"] += o <= RIGHT
        s["wrong"] += o > WRONG
    if s["confirmed"] < s["cases"] or s["wrong"]:
        s["all_within"] = False
    else:
        s["all_within"] = None if s["unjudged"] else True
    return s


def host(run, levels):
    """The share of the run's measurements whose sentinel read quiet, and
    the range of its store readings."""
    ms = run["measurements"]
    share = sum(read_quiet(m, levels) for m in ms) / len(ms) if ms else float("nan")
    stores = [x for m in ms for x in m.get("stores") or () if x is not None]
    return share, (min(stores), max(stores)) if stores else None


def spreads(runs):
    """case -> the spread of its confirmed figures, for cases confirmed in
    two runs or more."""
    figures = {}
    for run in runs:
        for name, c in run["cases"].items():
            if c and c["verdict"] == "confirmed" and c["cycles"] is not None:
                figures.setdefault(name, []).append(c["cycles"])
    return {name: bench.spread(fs) for name, fs in figures.items() if len(fs) > 1}


# --- the rules, one by one ------------------------------------------------

# The rules a measurement's line names (judge.h), in the order judged;
# another name found in a trace is listed after them.
RULES = ("stores", "loads", "round trip", "kept", "halves", "parts")


def rules_against(m):
    """Every rule that decided against a measurement, and whether its line
    lists them all ("rules") or, in an older trace, only the first
    ("rule")."""
    if "rules" in m:
        return list(m["rules"] or ()), True
    return ([] if m.get("verdict") == "confirmed" else [m.get("rule") or "?"]), False


def rule_names(runs):
    found = {r for run in runs for m in run["measurements"] for r in rules_against(m)[0]}
    return list(RULES) + sorted(found - set(RULES))


def sound(x):
    return x is not None and math.isfinite(x) and x > 0


def rejudged(xmmlab, lines, rule=None):
    """The case lines xmmlab writes judging a trace's `lines` again
    (--lab_rejudge), with `rule` left out; and how many measurements no
    case claims."""
    flags = [f"--lab_rejudge_without={rule}"] if rule else []
    done = subprocess.run([xmmlab, "--lab_rejudge=/dev/stdin", *flags], capture_output=True, text=True,
                          input="".join(json.dumps(line) + "\n" for line in lines))
    if done.returncode:
        last = (done.stderr.strip().splitlines() or ["no message"])[-1]
        raise UserError(f"xmmlab --lab_rejudge failed ({done.returncode}): {last}")
    unclaimed = re.search(r"(\d+) measurements? no case claims", done.stderr)
    return [json.loads(line) for line in done.stdout.splitlines()], int(unclaimed.group(1)) if unclaimed else 0


def replay(runs, quiet, names, xmmlab):
    """Every run in rounds judged again by `xmmlab`: with every rule, the
    cases whose line differs from their case line [(run, case, what)] and
    the measurements no case line claims; then per rule in `names`, with
    that rule taken out, the cases confirmed wrong and the cases confirmed
    right that stay unconfirmed with it (None where a trace lists only
    the first rule against a measurement). None without a run in rounds."""
    replayed = [run for run in runs if run.get("replay") is not None]
    if not replayed:
        return None
    out = {"runs": len(replayed), "cases": 0, "mismatches": [], "unclaimed": 0, "confirmed": 0, "right": 0,
           "wrong": 0, "unjudged": 0, "without": {}}
    every_rule = all(rules_against(m)[1] for run in replayed for m in run["measurements"])
    without = {name: {"wrong": 0, "gained": 0} for name in names if name in RULES} if every_rule else None
    for run in replayed:
        recorded = [line for line in run["replay"] if line.get("result")]
        if not recorded:  # no case line claims any of its measurements
            out["unclaimed"] += len(run["measurements"])
            continue
        again, unclaimed = rejudged(xmmlab, run["replay"])
        out["unclaimed"] += unclaimed
        others = {rule: rejudged(xmmlab, run["replay"], rule)[0] for rule in without or ()}
        for i, line in enumerate(recorded):
            out["cases"] += 1
            name = line["case"]
            now = again[i] if i < len(again) and again[i]["case"] == name else {}
            figure = now.get("cycles") if now.get("verdict") == "confirmed" else None
            taken = now.get("measurements")
            was = line.get("cycles")
            said = {"confirmed": figure is not None, "measurements": taken}
            recorded_as = {"confirmed": line.get("verdict") == "confirmed", "measurements": line.get("measurements")}
            if said != recorded_as or figure is not None and not (sound(was) and abs(figure / was - 1) <= 1e-6):
                told = f"confirmed at {figure:.6g}" if figure is not None else "unconfirmed"
                out["mismatches"].append((run["label"], name, f"recorded {line.get('verdict')} at {was} after "
                                          f"{recorded_as['measurements']}, judged again {told} after {taken}"))
            q = quiet.get(name)
            if figure is not None:
                out["confirmed"] += 1
                if q is None:
                    out["unjudged"] += 1
                else:
                    out["right"] += abs(off(figure, q[0])) <= RIGHT
                    out["wrong"] += abs(off(figure, q[0])) > WRONG
            if without is None or q is None:
                continue
            for rule, tally in without.items():
                other = others[rule][i] if i < len(others[rule]) else {}
                f = other.get("cycles") if other.get("verdict") == "confirmed" else None
                if f is None:
                    continue
                tally["wrong"] += abs(off(f, q[0])) > WRONG
                tally["gained"] += figure is None and abs(off(f, q[0])) <= RIGHT
    out["without"] = without
    return out


def report_seconds():
    """The report's time, as README says it beside ./run-report."""
    try:
        with open(os.path.join(bench.TOP, "README.md")) as f:
            for line in f:
                found = re.search(r"run-report.*about (\d+) seconds", line)
                if found:
                    return float(found.group(1))
    except OSError:
        pass
    return None


# --- printing -------------------------------------------------------------

def pct(x, places=1):
    return f"{100 * x:.{places}f}%"


def share(n, of):
    return f"{n} of {of} ({pct(n / of)})" if of else f"{n} of 0"


def by_rule(counter, of):
    return ", ".join(f"{rule} {n} ({pct(n / of)})" for rule, n in counter.most_common()) or "none"


def print_tally(t, title):
    print(f"{title}: {t['scored']} measurements scored")
    print(f"  right (within {pct(RIGHT)}): {t['right']}, flagged "
          f"{share(sum(t['right_flagged'].values()), t['right'])}: {by_rule(t['right_flagged'], t['right'])}")
    print(f"  wrong (beyond {pct(WRONG)}): {t['wrong']}, caught {sum(t['wrong_caught'].values())}: "
          f"{by_rule(t['wrong_caught'], t['wrong'])}; confirmed {len(t['wrong_confirmed'])}")
    for label, case, figure, q, o in t["wrong_confirmed"]:
        print(f"    {label}: {case} confirmed at {figure:.4f}, quiet {q:.4f} ({100 * o:+.2f}%)")


def print_rules(tallies, names, replayed):
    """The table of rules: each by every rule against a measurement, and
    the cases replayed without it."""
    a, q = tallies["all"], tallies["quiet"]
    print(f"\nevery rule against a measurement ({a['right']} right, {a['wrong']} wrong; {q['right']} right while "
          "the sentinel read quiet), and the cases replayed without the rule:")
    print(f"  {'rule':10} {'right flagged':>14} {'(sentinel quiet)':>16} {'wrong caught':>12} {'alone':>5} | "
          f"without it: {'cases wrong confirmed':>21} {'right gained':>12}")
    alone_judged = a["every_rule"] > 0
    without = replayed and replayed["without"]
    for name in names:
        right, right_q = a["flags_right"][name], q["flags_right"][name]
        cells = [f"{right} ({pct(right / a['right']) if a['right'] else '-'})",
                 f"{right_q} ({pct(right_q / q['right']) if q['right'] else '-'})",
                 a["catches_wrong"][name], a["alone"][name] if alone_judged else "-"]
        w = without[name] if without and name in without else {"wrong": "-", "gained": "-"}
        print(f"  {name:10} {cells[0]:>14} {cells[1]:>16} {cells[2]:>12} {cells[3]:>5} | "
              f"{'':11} {w['wrong']:>21} {w['gained']:>12}")
    if not alone_judged:
        print("  alone: not judged: these traces name only the first rule against a measurement, "
              "and the columns count that one")
    elif a["every_rule"] < a["scored"]:
        print(f"  alone: judged on the {a['every_rule']} of {a['scored']} measurements whose lines list every "
              "rule; for the others the columns count the first rule only")
    if replayed is None:
        print("  without it: not judged: no trace measured in placements with case lines")
        return
    if without is None:
        print("  without it: not judged: a trace in placements lists only the first rule against a measurement")
    r = replayed
    unjudged = f", {r['unjudged']} without a quiet figure" if r["unjudged"] else ""
    print(f"replayed with every rule: {r['cases']} cases of {r['runs']} run(s), {r['confirmed']} confirmed: "
          f"{r['right']} right, {r['wrong']} wrong{unjudged}"
          f"; cases whose replay differs from their case line: {len(r['mismatches'])}"
          + (f"; measurements no case line claims: {r['unclaimed']}" if r["unclaimed"] else ""))
    for label, name, what in r["mismatches"]:
        print(f"    {label}: {name}: {what}")


def verdict(met):
    return {True: "met", False: "MISSED", None: "not judged"}[met]


def report(runs, given=None, xmmlab=None):
    """Prints the report of runs from one CPU, those in rounds judged again
    by `xmmlab`; returns the targets [(what, value, met)]."""
    key = runs[0]["key"]
    named = f"{key[0]} family {key[1]} model {key[2]}" if key[0] else "vendor, family, model not recorded"
    print(f"cpu: {runs[0]['cpu'].get('brand')} ({named}); {len(runs)} run(s)")
    quiet = quiet_figures(runs, given)
    levels = sentinel_levels(runs, quiet, given)
    sources = Counter(src if not src.startswith("estimated") else "estimated" for _, src in quiet.values())
    names = list(dict.fromkeys(name for run in runs for name in run["cases"]))
    print(f"quiet figures: {len(quiet)} of {len(names)} cases"
          + "".join(f", {n} {src}" for src, n in sources.most_common()))
    for name, (figure, src) in quiet.items():
        if src.startswith("estimated"):
            print(f"  {name}: {figure:.4f} {src}")
    missing = [n for n in names if n not in quiet]
    if missing:
        print(f"  none for {len(missing)} (no figure in their measurements)"
              + (": " + ", ".join(missing) if len(missing) <= 8 else ""))
    print("sentinel read quiet: stores within "
          + (f"{pct(STORE_QUIET)} of {levels[0]:.4f}" if levels[0] else "- (no readings)")
          + ", loads within " + (f"{pct(LOAD_QUIET)} of {levels[1]:.4f}" if levels[1] else "- (no readings)"))

    tallies = score_measurements(runs, quiet, levels)
    if tallies["all"]["scored"]:
        print_tally(tallies["all"], "\nall measurements")
        print_tally(tallies["quiet"], "measurements while the sentinel read quiet")
        print_rules(tallies, rule_names(runs), replay(runs, quiet, rule_names(runs), xmmlab))
    else:
        print("\nno measurement carries a figure with a quiet figure to set it against: "
              "right and wrong figures cannot be scored here")

    print(f"\n{'run':34} {'cases':>5} {'confirmed':>9} {'right':>5} {'wrong':>5} {'all<=1%':>7} "
          f"{'quiet':>6} {'stores':>13} {'wall':>7}")
    per_run = []
    for run in runs:
        s, (q, stores) = score_cases(run, quiet), host(run, levels)
        per_run.append((s, q))
        cells = ["-"] * 4
        if s:
            judged = s["confirmed"] > s["unjudged"]
            cells = [s["cases"], s["confirmed"], s["right"] if judged else "-", s["wrong"] if judged else "-"]
        within = {True: "yes", False: "no", None: "-"}[s and s["all_within"]]
        stores = f"{stores[0]:.3f}-{stores[1]:.2f}" if stores else "-"
        wall = f"{run['wall']:.1f} s" if run["wall"] else "-"
        print(f"{run['label'][:34]:34} {cells[0]:>5} {cells[1]:>9} {cells[2]:>5} {cells[3]:>5} {within:>7} "
              f"{q:6.2f} {stores:>13} {wall:>7}")
    print("  (cases: the figure a user sees; quiet: the share of measurements whose sentinel read quiet;"
          " -: not recorded)")

    sp = spreads(runs)
    if sp:
        worst = max(sp, key=sp.get)
        print(f"\nspread of confirmed figures across runs (max/min - 1), {len(sp)} cases confirmed in 2+ runs; "
              f"worst {pct(sp[worst], 2)} ({worst}):")
        for name, v in sorted(sp.items(), key=lambda kv: -kv[1]):
            print(f"  {pct(v, 2):>7}  {name}")
    else:
        print("\nno case confirmed in two runs or more: no spread across runs")

    met = targets(tallies, per_run, sp, [(run["wall"], run["waited"], score)
                                         for run, (score, _) in zip(runs, per_run) if run["default_patience"]])
    print("\ntargets:")
    for what, value, ok in met:
        print(f"  {what}: {value}: {verdict(ok)}")
    return met


def targets(tallies, per_run, sp, default_runs):
    """[(target, the value found, met: True, False or None where it cannot
    be judged)], from the measurements' tallies, each run's (cases' score,
    quiet share), the spreads across runs and the runs with the default
    patience: (wall time, seconds waited for quiet or None, cases' score)."""
    found = []
    t = tallies["quiet"]
    flagged = sum(t["right_flagged"].values())
    found.append((f"right figures flagged while the sentinel read quiet <= {pct(FLAGGED_TARGET)}",
                  share(flagged, t["right"]), flagged / t["right"] <= FLAGGED_TARGET if t["right"] else None))

    cases = [s for s, _ in per_run if s]
    wrong_ms, wrong_cases = len(tallies["all"]["wrong_confirmed"]), sum(s["wrong"] for s in cases)
    scored = tallies["all"]["scored"] or any(s["confirmed"] > s["unjudged"] for s in cases)
    # A case's figure is what a user sees; a quiet measurement that no
    # agreement confirmed is counted beside it, not against the target.
    found.append(("wrong figures confirmed (cases) = 0",
                  f"{wrong_cases} cases ({wrong_ms} single measurements quiet but wrong)",
                  wrong_cases == 0 if scored else None))

    need, of = ALL_WITHIN_RUNS
    judged = [s["all_within"] for s in cases if s["all_within"] is not None]
    found.append((f"runs confirming every case within {pct(WRONG)} >= {need} of {of} (meant for --lab_patience=60)",
                  f"{sum(judged)} of {len(judged)}", sum(judged) * of >= need * len(judged) if judged else None))

    found.append((f"confirmed figures across runs within {pct(SPREAD_TARGET)}",
                  f"worst {pct(max(sp.values()), 2)}" if sp else "-", max(sp.values()) <= SPREAD_TARGET if sp else None))

    scored = [score for _, _, score in default_runs if score]
    need, of = DEFAULT_RUNS
    enough = sum(s["confirmed"] >= s["cases"] - UNCONFIRMED_ALLOWED for s in scored)
    found.append((f"default runs leaving at most {UNCONFIRMED_ALLOWED} cases unconfirmed >= {need} of {of}",
                  f"{enough} of {len(scored)} ({', '.join(str(s['confirmed']) + '/' + str(s['cases']) for s in scored)})"
                  if scored else "no default run", enough * of >= need * len(scored) if scored else None))

    # A quiet host: the run waited for quiet for less than WAITED_LITTLE in all.
    seconds = report_seconds()
    walls = [wall for wall, _, _ in default_runs if wall]
    quiet = [wall for wall, waited, _ in default_runs if wall and waited is not None and waited < WAITED_LITTLE]
    found.append((f"a default run that waited < {WAITED_LITTLE:g} s for quiet takes <= {REPORT_SHARE:.2f} of the "
                  f"report's time ({seconds:.0f} s, README)" if seconds
                  else "a default run's time (the report's time not found in README)",
                  (f"longest {max(quiet):.1f} s of {len(quiet)}" if quiet else "no such run")
                  + (f"; all default runs: median {statistics.median(walls):.1f} s, longest {max(walls):.1f} s"
                     if walls else ""),
                  max(quiet) <= REPORT_SHARE * seconds if quiet and seconds else None))

    quiet_runs = [s for s, q in per_run if s and q >= QUIET_RUN]
    found.append((f"runs with quiet share >= {QUIET_RUN} leave at most {UNCONFIRMED_ALLOWED} cases unconfirmed",
                  ", ".join(f"{s['confirmed']}/{s['cases']}" for s in quiet_runs) or "no such run",
                  all(s["confirmed"] >= s["cases"] - UNCONFIRMED_ALLOWED for s in quiet_runs) if quiet_runs else None))
    return found
