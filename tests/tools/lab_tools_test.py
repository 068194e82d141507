#!/usr/bin/python3
"""tools/plot and tools/compare on small xmmlab JSON fixtures, and
tools/xmmtools/whole_output.py, which every file a tool writes goes through.
usage: lab_tools_test.py TOOLS_DIR FIXTURES_DIR [TEST...]

lab_a.json and lab_b.json: two runs of the default rows and of each family,
mixing single runs, repetitions and aggregates; lab_aggregates.json: aggregates
only, each mean above its median (in cycles and in ns), one case flagged in
some repetitions, one in all; lab_new_family.json: a family the tools have
no drawing of; lab_gaps.json: page splits with a run of unconfirmed offsets and a missing
one, and two default rows 9.00 and 9.25 cycles; forward.json: the forward
family, two cases measured more than once, flagged in some of those."""

import csv
import io
import json
import lzma
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

TOOLS = FIXTURES = None
HOLLOW = "hollow: not confirmed, the median of all repetitions"
SVG = "{http://www.w3.org/2000/svg}"


def run(tool, *args, cwd=None):
    return subprocess.run([os.path.join(TOOLS, tool), *args], capture_output=True, text=True, cwd=cwd)


def into_closed_pipe(command):
    """Runs command with its standard output a pipe no one reads any more,
    as `| head` leaves it; what it wrote on standard error, and its status."""
    read, write = os.pipe()
    os.close(read)
    try:
        done = subprocess.run(command, stdout=write, stderr=subprocess.PIPE, text=True)
    finally:
        os.close(write)
    return done.stderr, done.returncode


def unwritable_folders(tmp):
    """Output folders no tool can make or write into: one under a file, a
    file, one under /proc, and (where the test is not root, who may write
    anywhere) a read-only folder."""
    a_file = os.path.join(tmp, "a-file")
    open(a_file, "w").close()
    folders = [os.path.join(a_file, "out"), a_file, "/proc/xmmlab-test/out"]
    if os.geteuid() != 0:
        folders.append(os.path.join(tmp, "read-only"))
        os.mkdir(folders[-1], 0o555)
    return folders


def folder_bytes(folder):
    """Every file and folder under folder, hidden ones too: a file's bytes,
    None for a folder."""
    found = {}
    for top, folders, files in os.walk(folder):
        found.update((os.path.relpath(os.path.join(top, name), folder), None) for name in folders)
        for name in files:
            with open(os.path.join(top, name), "rb") as f:
                found[os.path.relpath(f.name, folder)] = f.read()
    return found


def ended(done):
    """A finished run's status, standard output and standard error."""
    return done.returncode, done.stdout, done.stderr


def signalled(command, signum=signal.SIGINT, fifo=None, **kwargs):
    """Runs command and sends it signum once it waits: with fifo (a named
    pipe it reads), once it has opened it; otherwise where the tools pause
    for a test (XMMLAB_TOOLS_PAUSE, tools/xmmtools/whole_output.py: its output
    built, none of it in place yet). Its status, standard output and
    standard error."""
    with tempfile.TemporaryDirectory() as tmp:
        pause = os.path.join(tmp, "paused")
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 env={**os.environ, "XMMLAB_TOOLS_PAUSE": pause},
                                 # as a shell leaves it, whatever started the test
                                 preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL), **kwargs)
        writer = None
        for _ in range(1200):
            if child.poll() is not None:
                break
            if fifo:
                try:  # refused until the tool has opened it to read
                    writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                    break
                except OSError:
                    pass
            elif os.path.exists(pause):
                break
            time.sleep(0.05)
        child.send_signal(signum)
        try:
            out, err = child.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            # Come just before it blocked in a read, the signal waits for
            # the read to end: once more.
            child.send_signal(signum)
            out, err = child.communicate(timeout=60)
        if writer is not None:
            os.close(writer)
    return child.returncode, out, err


def through_fifo(command, fifo):
    """Runs command with a reader on the named pipe fifo, reading as it is
    written: its (status, standard output, standard error), and the bytes
    the reader got."""
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # there before the tool: its open does not wait
    got = b""
    try:
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        while True:
            try:
                chunk = os.read(reader, 1 << 16)
            except BlockingIOError:  # a writer, nothing yet
                chunk = None
            got += chunk or b""
            if chunk == b"" and child.poll() is not None:  # no writer, and none to come
                break
            if not chunk:
                time.sleep(0.01)
        out, err = child.communicate()
    finally:
        os.close(reader)
    return (child.returncode, out, err), got


def fixture(name):
    return os.path.join(FIXTURES, name)


def svg_texts(path):
    """Every piece of text in an SVG file (it must parse as XML)."""
    return [t.text or "" for t in ET.parse(path).iter() if t.tag.endswith("text")]


def svg_groups(path, prefix):
    """The SVG's groups whose id starts with prefix (matplotlib writes an
    artist's gid as its group's id), in order."""
    return [g for g in ET.parse(path).iter(SVG + "g") if (g.get("id") or "").startswith(prefix)]


def drawn(path, gid):
    """What the SVG draws of the artist gid: (points, joins), the markers it
    places and the line segments joining them; None when it is not drawn."""
    for g in svg_groups(path, gid):
        if g.get("id") == gid:
            lines = [p.get("d") for p in g.findall(SVG + "path")]
            return len(list(g.iter(SVG + "use"))), sum(d.split().count("L") for d in lines)
    return None


def x_ticks(path):
    """The x axis' tick labels that show."""
    labels = [" ".join(t.text or "" for t in g.iter(SVG + "text")) for g in svg_groups(path, "xtick_")]
    return [label for label in labels if label]


INTEL = {"cpu_brand": "Intel(R) Xeon(R) Processor", "cpu_vendor": "GenuineIntel", "cpu_family": "6",
         "cpu_model": "167", "cycles_source": "calibrated", "date": "2026-12-14T02:20:48+00:00"}


def run_file(tmp, tag, context, cases, skipped=()):
    """Writes a small xmmlab run: the context's keys and the repetitions
    [(cycles, flagged)] of each case, then the cases skipped; its path."""
    path = os.path.join(tmp, f"{tag}.json")
    benchmarks = [{"name": name, "run_name": name, "run_type": "iteration", "repetition_index": i,
                   "cycles_per_op": cycles, "unstable": flagged}
                  for name, reps in cases.items() for i, (cycles, flagged) in enumerate(reps)]
    benchmarks += [{"name": name, "run_name": name, "run_type": "iteration", "repetition_index": 0,
                    "error_occurred": True, "error_message": "AVX-512 not enabled"} for name in skipped]
    with open(path, "w") as f:
        json.dump({"context": {"families": "report", "default_families": "report", **context},
                   "benchmarks": benchmarks}, f)
    return path


# A run interrupted in its first round, and two runs that went on from it
# (xmmlab --lab_resume), one after the other: p confirmed in the first and
# carried, q unstable there and measured again, r not reached there.
FIRST, SECOND, BRANCH = "2026-12-14T09:00:00+00:00", "2026-12-14T10:00:00+00:00", "2026-12-14T11:00:00+00:00"
NOT_REACHED = "not measured: the run was interrupted before its turn"


def gone_on_files(tmp, context=None):
    """The first run (interrupted), the run that went on from it and
    another that went on from it too: their paths."""
    context = {**INTEL, "host_name": "lab", **(context or {})}

    def written(tag, date, extra, entries):
        path = os.path.join(tmp, f"{tag}.json")
        with open(path, "w") as f:
            json.dump({"context": {"families": "report", "default_families": "report", **context, "date": date,
                                   **extra},
                       "benchmarks": [{"run_name": name, "name": name, "run_type": "iteration",
                                       "repetition_index": 0, **b} for name, b in entries]}, f)
        return path

    p = {"cycles_per_op": 1.0, "ns_per_op": 0.4, "unstable": 0}
    first = written("first", FIRST, {"interrupted": "Ctrl-C", "rounds": "1"},
                    [("p", p), ("q", {"cycles_per_op": 2.0, "unstable": 1, "label": "unstable: interrupted"}),
                     ("r", {"error_occurred": True, "error_message": NOT_REACHED})])
    later = []
    for tag, date, q, r in (("second", SECOND, 2.2, 3.0), ("branch", BRANCH, 2.4, 3.1)):
        later.append(written(tag, date, {"interrupted": "no", "rounds": "2", "earlier_runs": FIRST},
                             [("p", {**p, "measured_in": 1}),
                              ("q", {"cycles_per_op": q, "unstable": 0, "measured_in": 2}),
                              ("r", {"cycles_per_op": r, "unstable": 0, "measured_in": 2})]))
    return first, *later


AMD = {"cpu_brand": "AMD EPYC", "cpu_vendor": "AuthenticAMD", "cpu_family": "26", "cpu_model": "2",
       "cycles_source": "calibrated", "date": "2026-12-14T22:00:00+00:00", "families": "report mem",
       "cache_l1d": "49152", "cache_l2": "1048576"}


def spread_entry(name, cycles, low, high, unstable=0, index=0, tsc_ghz=2.0):
    """A repetition of a mem case beyond the core's caches, as xmmlab writes
    one: its figure, the spread of its moments in cycles and in ns (at 4.0
    cycles a ns, the TSC at `tsc_ghz`) and whether the host's traffic moves
    it (the spread wider than 1%); flagged unstable, no spread."""
    entry = {"name": name, "run_name": name, "run_type": "iteration", "repetition_index": index,
             "cycles_per_op": cycles, "ns_per_op": cycles / 4.0, "ticks_per_op": cycles / 4.0 * tsc_ghz,
             "unstable": unstable}
    if not unstable:
        entry.update({"moves": int(high / low - 1 > 0.01), "spread": high / low - 1, "moments": 8,
                      "cycles_per_op_low": low, "cycles_per_op_high": high, "ns_per_op_low": low / 4.0,
                      "ns_per_op_high": high / 4.0})
    return entry


def spread_file(tmp, tag, entries):
    """A mem run on a Zen 5 of the given entries; its path."""
    path = os.path.join(tmp, f"{tag}.json")
    with open(path, "w") as f:
        json.dump({"context": {"default_families": "report", **AMD}, "benchmarks": entries}, f)
    return path


def plot_module():
    """The package's plot, which tools/plot draws with."""
    sys.path.insert(0, TOOLS)
    from xmmtools import plot
    return plot


def loaded(path):
    """A run, as the tools read it."""
    sys.path.insert(0, TOOLS)
    from xmmtools import results
    return results.load(path)


_PLOTS = {}  # fixture -> the folder tools/plot drew it into, once for every test


def plots_of(fixture_name):
    """The folder holding tools/plot's SVGs of a fixture."""
    if fixture_name not in _PLOTS:
        out = tempfile.mkdtemp(prefix="lab_tools_")
        done = run("plot", fixture(fixture_name), out)
        if done.returncode != 0:
            raise AssertionError(done.stderr)
        _PLOTS[fixture_name] = out
    return _PLOTS[fixture_name]


def figure_texts(fixture_name, figure):
    """Every piece of text in one of a fixture's SVGs, joined."""
    return " | ".join(svg_texts(os.path.join(plots_of(fixture_name), figure)))


class Plot(unittest.TestCase):
    def test_one_svg_per_family_and_the_default_rows_naming_their_series(self):
        out = plots_of("lab_a.json")
        svgs = {name: figure_texts("lab_a.json", name) for name in os.listdir(out)}
        self.assertEqual(sorted(svgs), ["report.svg", "split-line.svg", "sweep.svg", "wide.svg"])
        want = {
            "sweep.svg": ["movdqu_ld_tp", "movd_movdqu_ld_lt", "offset (bytes)"],
            "split-line.svg": ["movdqu_st_tp"],
            # A skipped case carries no counters: it keeps its whole name.
            "wide.svg": ["ymm/vmovdqu_ld_tp", "zmm/vmovdqu64_ld_tp/offset:1: skipped "
                         "(AVX-512 not enabled by this processor/OS (no AVX512F))"],
            "report.svg": ["movdqu_ld_tp/offset:0", "movd_movd_lt", "movdqu_st_tp/offset:1",
                           "lddqu_ld_tp/offset:0"],
        }
        for name, series in want.items():
            for s in series:
                self.assertIn(s, svgs[name], name)
        # The series are named without their offsets, the default rows
        # without the harness's suffix, and no family case lands among them.
        self.assertNotIn("movdqu_ld_tp/offset:", svgs["sweep.svg"])
        report = svg_texts(os.path.join(out, "report.svg"))
        self.assertFalse([t for t in report if "manual_time" in t or t.startswith("sweep/")])

    def test_the_title_counts_the_confirmed_points_and_the_legend_explains_the_hollow_ones(self):
        cases = [
            # fixture, figure, texts, hollow points
            # movdqu_st_tp at offset 1: every repetition flagged
            ("lab_a.json", "sweep.svg", ["9 of 10 points confirmed"], True),
            ("lab_a.json", "report.svg", ["5 of 5 points confirmed"], False),
            # movdqu_st_tp/offset:1: every repetition flagged
            ("lab_b.json", "report.svg", ["4 of 5 points confirmed"], True),
            ("lab_b.json", "split-line.svg", ["2 of 2 points confirmed"], False),
            # aggregates only, two repetitions of five flagged: the confirmed
            # ones' median is not in the file
            ("lab_aggregates.json", "report.svg",
             ["1 of 3 points confirmed", "1 of the points: aggregates over flagged and unflagged repetitions"], True),
        ]
        for name, figure, texts, hollow in cases:
            with self.subTest(name + " " + figure):
                svg = figure_texts(name, figure)
                for text in texts:
                    self.assertIn(text, svg)
                self.assertEqual(HOLLOW in svg, hollow)

    def test_a_point_is_drawn_from_its_confirmed_repetitions_at_its_offset(self):
        sys.path.insert(0, TOOLS)
        from xmmtools import results as lab_results
        cases = [
            # fixture, case, offset, (value, low, high), confirmed
            ("lab_a.json", "sweep/movdqu_st_tp/offset:0", 0, (0.5, 0.5, 0.5), True),  # 0.9 flagged, left out
            ("lab_a.json", "sweep/movdqu_st_tp/offset:1", 1, (0.75, 0.7, 0.8), False),  # both flagged: all of them
            ("lab_b.json", "movdqu_st_tp/offset:1", 1, (0.53, 0.52, 0.6), False),
            # aggregates: the offset from the mean, not from the stddev (0)
            ("lab_a.json", "split/line/movdqu_st_tp/offset:49", 49, (1.0, 0.99, 1.01), True),
            # the median, not the mean (0.5092)
            ("lab_aggregates.json", "movdqa_ld_tp/offset:0", 0, (0.507, 0.506, 0.508), True),
            ("lab_aggregates.json", "movdqu_ld_tp/offset:1", 1, (0.66, 0.65, 0.67), False),
            ("lab_aggregates.json", "movd_movd_lt", None, (9.0, 8.8, 9.2), False),
        ]
        for name, case, offset, figures, confirmed in cases:
            with self.subTest(case):
                row = lab_results.load(fixture(name)).rows[case]
                self.assertEqual(row.offset, offset)
                value, low, high, drawn_confirmed, moves = row.drawn()
                for got, want in zip((value, low, high), figures):
                    self.assertAlmostEqual(got, want)
                self.assertEqual(drawn_confirmed, confirmed)
                self.assertFalse(moves)

    def test_a_line_joins_neighbouring_confirmed_points_only(self):
        cases = [
            # fixture, figure, series, (points, joins) of its line, hollow points
            # 46-48 and 55-56 confirmed, 49-54 not: no slope from 48 to 55
            ("lab_gaps.json", "split-page.svg", "movdqu_ld_tp", (5, 3), 6),
            # confirmed throughout, but 50 is missing: no slope from 49 to 51
            ("lab_gaps.json", "split-page.svg", "lddqu_ld_tp", (10, 8), 0),
            # offset 0 confirmed in one repetition of two, offset 1 in none
            ("lab_a.json", "sweep.svg", "movdqu_st_tp", (1, 0), 1),
            ("lab_a.json", "split-line.svg", "movdqu_st_tp", (2, 1), 0),
            # mem: the 64 KiB store's one repetition was flagged unstable
            ("lab_mem.json", "mem-streams.svg", "movdqa_st_tp/offset:0 4k", (1, 0), 1),
            ("lab_mem.json", "mem-streams.svg", "movdqu_ld_tp/offset:1 2m", (3, 2), 0),
            ("lab_mem.json", "mem-chases.svg", "movd_movdqu_ld_lt/offset:56 4k", (3, 2), 0),
        ]
        for name, figure, label, line, hollow in cases:
            with self.subTest(f"{name} {figure} {label}"):
                path = os.path.join(plots_of(name), figure)
                self.assertEqual(drawn(path, "confirmed:" + label), line)
                self.assertEqual(drawn(path, "unconfirmed:" + label), (hollow, 0) if hollow else None)

    def test_every_title_names_the_cpu_and_the_day(self):
        cases = [
            ("lab_gaps.json", "Intel(R) Xeon(R) Processor (GenuineIntel, family 6, model 167), 2026-12-14"),
            ("lab_a.json", "CPU not named in the file, 2026-12-13"),
            ("forward.json", "CPU not named in the file, 2026-12-13"),
            ("lab_mem.json", "AuthenticAMD, family 26, model 2, 2026-12-13"),
        ]
        for name, title in cases:
            for figure in os.listdir(plots_of(name)):
                with self.subTest(f"{name} {figure}"):
                    self.assertIn(title, figure_texts(name, figure))

    def test_the_report_bars_carry_their_figures(self):
        texts = svg_texts(os.path.join(plots_of("lab_gaps.json"), "report.svg"))
        self.assertEqual([t.strip() for t in texts if t.strip() in ("9.00", "9.25")], ["9.00", "9.25"])

    def test_the_x_axis_spans_the_data(self):
        cases = [
            # fixture, figure, its first and last tick label
            ("lab_gaps.json", "split-page.svg", "46", "56"),
            ("lab_a.json", "wide.svg", "0", "2"),   # offset 1 only
            ("lab_mem.json", "mem-streams.svg", "4 KiB", "1 MiB"),   # 4 KiB to 2 MiB
        ]
        for name, figure, first, last in cases:
            with self.subTest(f"{name} {figure}"):
                ticks = x_ticks(os.path.join(plots_of(name), figure))
                self.assertEqual((ticks[0], ticks[-1]), (first, last), ticks)

    def test_without_matplotlib_it_names_the_package(self):
        # -I -S: without PYTHONPATH and the site directories, where matplotlib is installed.
        with tempfile.TemporaryDirectory() as out:
            done = subprocess.run([sys.executable, "-I", "-S", os.path.join(TOOLS, "plot"),
                                   fixture("lab_a.json"), out], capture_output=True, text=True)
            self.assertEqual(done.returncode, 2)
            self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
            self.assertIn("python3-matplotlib", done.stderr)
            self.assertEqual(os.listdir(out), [])

    def test_a_family_it_has_no_drawing_of_is_drawn_against_the_offset(self):
        with tempfile.TemporaryDirectory() as out:
            done = run("plot", fixture("lab_new_family.json"), out)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(os.listdir(out), ["other.svg"])
            texts = " | ".join(svg_texts(os.path.join(out, "other.svg")))
            for s in ["other: cycles per operation against the offset", "4 of 5 points confirmed",
                      "movdqu_ld_tp/size:4096", "movdqu_ld_tp/size:65536", "copy/size:4096", "offset (bytes)",
                      "clear_tp: no offset, not drawn"]:
                self.assertIn(s, texts)
            # A family whose only case was skipped: no figure, but a word why.
            self.assertIn("wide: no case with an offset to draw", done.stderr)
            self.assertIn("AVX-512 not enabled", done.stderr)

    def test_a_legend_of_many_lines_lies_inside_its_figure(self):
        # The window family's 28 lines in one panel, each at two offsets.
        cases = {f"window/k{i}_tp/offset:{x}/window:64": [(0.5 + i / 100, 0)] for i in range(28) for x in (0, 4)}
        with tempfile.TemporaryDirectory() as tmp:
            path = run_file(tmp, "window", {"families": "report window"}, cases)
            with open(path) as f:
                data = json.load(f)
            for b in data["benchmarks"]:
                b["offset"] = float(b["name"].split("offset:")[1].split("/")[0])
            with open(path, "w") as f:
                json.dump(data, f)
            self.assertEqual(run("plot", path, tmp).returncode, 0)
            svg = os.path.join(tmp, "window.svg")
            height = float(ET.parse(svg).getroot().get("viewBox").split()[3])
            frame = svg_groups(svg, "legend_")[0].find(SVG + "g").find(SVG + "path")
            ys = [float(v) for v in re.findall(r"-?[\d.]+", frame.get("d"))][1::2]
            self.assertTrue(0 <= min(ys) and max(ys) <= height, (ys, height))
            self.assertIn("k27_tp/window:64", svg_texts(svg))

    def test_chains_are_drawn_against_their_length(self):
        # Cases without an offset, each at two lengths; one length of one
        # chain not confirmed.
        cases = {"chain/movd_movd_lt/steps:768": [(4.2, 0)], "chain/movd_movd_lt/steps:3072": [(4.0, 0)],
                 "chain/movd_movdqu_ld_lt/forward/offset:0/steps:768": [(9.1, 1)],
                 "chain/movd_movdqu_ld_lt/forward/offset:0/steps:3072": [(9.0, 0)]}
        with tempfile.TemporaryDirectory() as tmp:
            path = run_file(tmp, "chain", {"families": "report chain"}, cases)
            with open(path) as f:
                data = json.load(f)
            for b in data["benchmarks"]:  # the counter xmmlab gives each chain case
                b["steps"] = float(b["name"].rsplit(":", 1)[1])
            with open(path, "w") as f:
                json.dump(data, f)
            self.assertEqual(run("plot", path, tmp).returncode, 0)
            svg = os.path.join(tmp, "chain.svg")
            texts = " ".join(svg_texts(svg))
            self.assertIn("steps in the chain", texts)
            self.assertNotIn("not drawn", texts)
            self.assertEqual(x_ticks(svg), ["768", "3072"])
            for label, line, hollow in (("movd_movd_lt", (2, 1), None),
                                        ("movd_movdqu_ld_lt/forward/offset:0", (1, 0), (1, 0))):
                with self.subTest(label):
                    self.assertEqual(drawn(svg, "confirmed:" + label), line)
                    self.assertEqual(drawn(svg, "unconfirmed:" + label), hollow)

    def test_forward_matrix_as_a_heat_map_and_the_other_cases_as_bars(self):
        with tempfile.TemporaryDirectory() as out:
            done = run("plot", fixture("forward.json"), out)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(os.listdir(out)), ["forward-matrix.svg", "forward-named.svg"])
            matrix = " | ".join(svg_texts(os.path.join(out, "forward-matrix.svg")))
            for text in ("cycles per step (a load and a store)", "forwarded", "no confirmed figure"):
                self.assertIn(text, matrix)
            # store:0/load:+1 is confirmed once and flagged once: confirmed,
            # and counted once; store:1/load:+0 is flagged in its only one.
            self.assertIn("3 of 4 cases confirmed", matrix)
            bars = svg_texts(os.path.join(out, "forward-named.svg"))
            labels = [t for t in bars if t.startswith(("same/", "movd", "movq", "alias/", "zmm/"))]
            # Confirmed cases only, none of the matrix's; the unconfirmed and
            # the skipped one in the notes.
            self.assertEqual(labels, ["same/movdqu/store:0/load:+0", "movdqu_movq/store:0/load:+8",
                                      "alias/movdqu/store:8/load:+4096",
                                      "zmm/vmovdqu64/store:0/load:+0: skipped "
                                      "(AVX-512 not enabled by this processor/OS (no AVX512F))"])
            # same/ is confirmed in three repetitions of four: their median
            # (not their mean 9.30, nor the median of all four 9.45).
            self.assertIn("3 of 5 cases confirmed", " | ".join(bars))
            self.assertIn(" 9.10", bars)
            notes = " | ".join(bars)
            # Measured, but not one sample kept: not confirmed, not skipped.
            self.assertIn("not confirmed, left out: movq_movdqu/store:8/load:-8, alias/movdqu/store:8/load:+4088",
                          notes)
            for text in ("forwarded", "no overlap: nothing to forward"):
                self.assertIn(text, bars)

    def test_a_forward_case_is_the_median_of_its_confirmed_measurements(self):
        figures, unconfirmed, skipped = plot_module().forward_cases(loaded(fixture("forward.json")))
        cases = [
            # case, (cycles, forwarded)
            ("forward/same/movdqu/store:0/load:+0", (9.1, 1)),     # 9.0, 9.8, 9.1; the flagged 12.0 left out
            ("forward/movdqu/store:0/load:+1", (15.0, 0)),         # the flagged 15.5 left out
            # the first of three read not forwarded (11.0, slowed), the other two did
            ("forward/movdqu_movq/store:0/load:+8", (9.05, 1)),
            ("forward/alias/movdqu/store:8/load:+4096", (0.6, None)),   # no overlap: no `forwarded`
        ]
        for name, figure in cases:
            with self.subTest(name):
                self.assertEqual(figures[name], figure)
        # Measured but never confirmed; skipped, with why.
        self.assertEqual(unconfirmed, ["forward/movdqu/store:1/load:+0", "forward/movq_movdqu/store:8/load:-8",
                                       "forward/alias/movdqu/store:8/load:+4088"])
        self.assertEqual(skipped, {"forward/zmm/vmovdqu64/store:0/load:+0":
                                   "AVX-512 not enabled by this processor/OS (no AVX512F)"})

    def test_mem_results_against_the_working_set_with_the_caches_marked(self):
        with tempfile.TemporaryDirectory() as out:
            done = run("plot", fixture("lab_mem.json"), out)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(os.listdir(out)), ["mem-chases.svg", "mem-streams.svg"])
            streams = " | ".join(svg_texts(os.path.join(out, "mem-streams.svg")))
            for s in ("movdqu_ld_tp/offset:1 4k", "movdqu_ld_tp/offset:1 2m", "movdqa_st_tp/offset:0 4k",
                      "L1D", "L2", "4 KiB", "1 MiB", "l3: unknown"):
                self.assertIn(s, streams)
            chases = " | ".join(svg_texts(os.path.join(out, "mem-chases.svg")))
            self.assertIn("movd_movdqu_ld_lt/offset:56 4k", chases)
            self.assertNotIn("page order", chases)

    def test_mem_figures_the_host_moves_drawn_with_their_spread(self):
        sizes = (2097152, 67108864, 1073741824)
        stream = "mem/movdqa_ld_tp/offset:0/size:{}/pages:4k"
        chase = "mem/movd_movdqa_ld_lt/random/offset:0/size:{}/pages:4k"
        entries = [
            spread_entry(stream.format(sizes[0]), 0.80, 0.799, 0.802),  # steady: confirmed, shaded, no ring
            spread_entry(stream.format(sizes[1]), 2.0, 1.9, 2.3),       # moving: ringed
            spread_entry(stream.format(sizes[2]), 2.1, 0, 0, unstable=1),
            spread_entry(chase.format(sizes[0]), 80, 70, 95),
            spread_entry(chase.format(sizes[1]), 800, 700, 900),
            spread_entry(chase.format(sizes[2]), 1600, 1500, 1900),
        ]
        with tempfile.TemporaryDirectory() as tmp, tempfile.TemporaryDirectory() as out:
            done = run("plot", spread_file(tmp, "mem", entries), out)
            self.assertEqual(done.returncode, 0, done.stderr)
            streams = os.path.join(out, "mem-streams.svg")
            title = " | ".join(svg_texts(streams))
            self.assertIn("1 of 3 points confirmed, 1 moving with the host's traffic (ringed)", title)
            self.assertEqual(drawn(streams, "moving:movdqa_ld_tp/offset:0 4k"), (1, 0))
            self.assertEqual(len(svg_groups(streams, "spread:movdqa_ld_tp/offset:0 4k")), 1)
            self.assertEqual(drawn(streams, "unconfirmed:movdqa_ld_tp/offset:0 4k"), (1, 0))
            chases = os.path.join(out, "mem-chases.svg")
            self.assertIn("0 of 3 points confirmed, 3 moving", " | ".join(svg_texts(chases)))
            self.assertEqual(drawn(chases, "moving:movd_movdqa_ld_lt/offset:0 4k"), (3, 0))
            # The chases in ns: the ring at 1 GiB stands at 1600 / 4 ns.
            plot = plot_module()
            points, _, _, _, spreads = plot.mem_cases(loaded(spread_file(tmp, "again", entries)))
            series = ("movd_movdqa_ld_lt", "random", 0, "4k")
            self.assertEqual(points[series][sizes[2]], 400)
            self.assertEqual(spreads[series][sizes[2]], (375, 475, True))
            self.assertEqual(spreads[("movdqa_ld_tp", "", 0, "4k")][sizes[0]], (0.799, 0.802, False))

    def test_an_xz_compressed_run_draws_the_same_figures(self):
        # Every figure reads the file, the forward and mem ones included.
        for name in ("lab_a.json", "forward.json", "lab_mem.json"):
            with self.subTest(name), tempfile.TemporaryDirectory() as out:
                packed = os.path.join(out, name + ".xz")
                with open(fixture(name), "rb") as f, lzma.open(packed, "wb") as z:
                    z.write(f.read())
                done = run("plot", packed, os.path.join(out, "svg"))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(sorted(os.listdir(os.path.join(out, "svg"))), sorted(os.listdir(plots_of(name))))

    def test_nothing_to_plot_and_wrong_usage_fail(self):
        with tempfile.TemporaryDirectory() as out:
            empty = os.path.join(out, "empty.json")
            with open(empty, "w") as f:
                f.write('{"context": {"families": "report sweep", "default_families": "report"}, "benchmarks": []}')
            self.assertEqual(run("plot", empty, out).returncode, 1)
            self.assertEqual(run("plot").returncode, 2)


class CommandLine(unittest.TestCase):
    def test_help_gives_the_usage(self):
        for tool in ("plot", "compare"):
            for args in (["--help"], ["-h"], [fixture("lab_a.json"), "--help"]):
                with self.subTest(f"{tool} {' '.join(args)}"), tempfile.TemporaryDirectory() as here:
                    done = run(tool, *args, cwd=here)
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                    self.assertIn(f"usage: tools/{tool} ", done.stdout)

    def test_a_closed_pipe_ends_the_tool_quietly(self):
        with tempfile.TemporaryDirectory() as out:
            for command in (["compare", fixture("lab_gaps.json"), fixture("lab_gaps.json")],
                            ["plot", fixture("lab_gaps.json"), out]):
                with self.subTest(command[0]):
                    self.assertEqual(into_closed_pipe([os.path.join(TOOLS, command[0]), *command[1:]]), ("", 141))

    def test_without_a_folder_the_figures_go_to_plots_in_the_current_folder(self):
        with tempfile.TemporaryDirectory() as here:
            done = run("plot", fixture("lab_gaps.json"), cwd=here)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(os.listdir(here), ["plots"])
            self.assertEqual(sorted(os.listdir(os.path.join(here, "plots"))), sorted(os.listdir(plots_of("lab_gaps.json"))))
            self.assertEqual(done.stdout.split(), [os.path.join("plots", name)
                                                   for name in ("split-page.svg", "report.svg")])

    def test_a_folder_that_cannot_be_written_gives_one_line_and_status_2(self):
        with tempfile.TemporaryDirectory() as tmp:
            for folder in unwritable_folders(tmp):
                with self.subTest(folder):
                    done = run("plot", fixture("lab_gaps.json"), folder)
                    self.assertEqual((done.returncode, done.stdout), (2, ""))
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                    self.assertTrue(done.stderr.startswith(f"plot: {folder}: cannot "), done.stderr)


class Interrupted(unittest.TestCase):
    def test_a_refused_or_interrupted_plot_leaves_the_folder_as_it_was(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "plots")
            # An earlier run's figures, and a file of the user's.
            self.assertEqual(run("plot", fixture("lab_gaps.json"), out).returncode, 0)
            with open(os.path.join(out, "notes.txt"), "w") as f:
                f.write("kept\n")
            before = folder_bytes(out)
            bad, empty = os.path.join(tmp, "bad.json"), os.path.join(tmp, "empty.json")
            with open(bad, "w") as f:
                f.write("movd_movd_lt  9.0\n")
            with open(empty, "w") as f:
                f.write('{"context": {"families": "report", "default_families": "report"}, "benchmarks": []}')
            plot = [os.path.join(TOOLS, "plot"), fixture("lab_a.json"), out]
            cases = [
                # what, how it ends: (status, standard output, standard error)
                ("not JSON", lambda: ended(run("plot", bad, out)),
                 (2, "", f"plot: {bad}: not JSON (Expecting value: line 1 column 1)\n")),
                ("nothing to draw", lambda: ended(run("plot", empty, out)),
                 (1, "", f"no results to plot in {empty}\n")),
                ("Ctrl-C", lambda: signalled(plot), (130, "", "plot: interrupted\n")),
                ("SIGTERM", lambda: signalled(plot, signal.SIGTERM), (143, "", "plot: terminated\n")),
            ]
            for what, ran, ending in cases:
                with self.subTest(what):
                    self.assertEqual(ran(), ending)
                    self.assertEqual(folder_bytes(out), before)
            # Uninterrupted, it replaces its own figures and leaves the rest.
            done = run("plot", fixture("lab_a.json"), out)
            self.assertEqual(done.stdout.split(), [os.path.join(out, name) for name in
                                                   ("sweep.svg", "split-line.svg", "wide.svg", "report.svg")])
            after = folder_bytes(out)
            self.assertEqual(sorted(after), ["notes.txt", "report.svg", "split-line.svg", "split-page.svg",
                                             "sweep.svg", "wide.svg"])
            self.assertNotEqual(after["report.svg"], before["report.svg"])
            self.assertEqual(after["split-page.svg"], before["split-page.svg"])

    def test_a_ctrl_c_while_compare_reads_gives_one_line_and_status_130(self):
        with tempfile.TemporaryDirectory() as tmp:
            fifo = os.path.join(tmp, "a.json")
            os.mkfifo(fifo)
            status, out, err = signalled([os.path.join(TOOLS, "compare"), fifo, fixture("lab_a.json")], fifo=fifo)
            self.assertEqual((status, out, err), (130, "", "compare: interrupted\n"))


class Outputs(unittest.TestCase):
    def test_a_refused_move_among_several_leaves_every_file_as_it_was(self):
        sys.path.insert(0, TOOLS)
        from xmmtools import whole_output
        with tempfile.TemporaryDirectory() as tmp:
            out, kept = os.path.join(tmp, "out"), os.path.join(tmp, "kept")
            os.mkdir(out)
            os.mkdir(kept)
            # a and b replaced, c through a link into another folder, d new,
            # e the move the system refuses
            for path in (os.path.join(out, "a.svg"), os.path.join(out, "b.svg"), os.path.join(kept, "c.svg")):
                with open(path, "w") as f:
                    f.write("old " + path)
            os.symlink("../kept/c.svg", os.path.join(out, "c.svg"))
            before = folder_bytes(tmp)
            refused = os.path.join(os.path.realpath(out), "e.svg")
            rename = os.rename

            def refusing(source, target):
                if target == refused:
                    raise PermissionError(13, "Permission denied", target)
                rename(source, target)
            with whole_output.staged(out, "test") as folder:
                for name in "abcde":
                    with open(os.path.join(folder, name + ".svg"), "w") as f:
                        f.write("new " + name)
                os.rename = refusing
                try:
                    with self.assertRaises(whole_output.Failed) as failed:
                        whole_output.move_into_place(folder, out)
                finally:
                    os.rename = rename
            self.assertEqual(str(failed.exception), f"{refused}: Permission denied; every file is left as it was")
            self.assertEqual(folder_bytes(tmp), before)
            self.assertTrue(os.path.islink(os.path.join(out, "c.svg")))

    def test_a_link_gets_its_file_and_a_pipe_or_a_device_is_written_through(self):
        drawn = plots_of("lab_a.json")
        with tempfile.TemporaryDirectory() as tmp:
            out, kept = os.path.join(tmp, "plots"), os.path.join(tmp, "kept")
            os.mkdir(out)
            os.mkdir(kept)
            # a link to nothing yet; an absolute link to a file of mode 0600;
            # a named pipe; a link to a device
            os.symlink("../kept/report.svg", os.path.join(out, "report.svg"))
            with open(os.path.join(kept, "sweep.svg"), "w") as f:
                f.write("old")
            os.chmod(os.path.join(kept, "sweep.svg"), 0o600)
            os.symlink(os.path.join(kept, "sweep.svg"), os.path.join(out, "sweep.svg"))
            fifo = os.path.join(out, "split-line.svg")
            os.mkfifo(fifo)
            os.symlink("/dev/null", os.path.join(out, "wide.svg"))
            ended, got = through_fifo([os.path.join(TOOLS, "plot"), fixture("lab_a.json"), out], fifo)
            self.assertEqual(ended[0], 0, ended[2])
            self.assertEqual(sorted(os.listdir(out)), ["report.svg", "split-line.svg", "sweep.svg", "wide.svg"])
            self.assertEqual(sorted(os.listdir(kept)), ["report.svg", "sweep.svg"])
            for name in ("report.svg", "sweep.svg", "wide.svg"):
                self.assertTrue(os.path.islink(os.path.join(out, name)), name)
            with open(os.path.join(drawn, "split-line.svg"), "rb") as f:
                self.assertEqual(got, f.read())
            self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
            self.assertTrue(stat.S_ISCHR(os.lstat("/dev/null").st_mode))
            for name in ("report.svg", "sweep.svg"):
                with open(os.path.join(drawn, name), "rb") as a, open(os.path.join(kept, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.join(kept, "sweep.svg")).st_mode), 0o600)


class PublishedCores(unittest.TestCase):
    def test_a_machines_mark_is_filled_where_every_case_it_rests_on_is_confirmed(self):
        plot = plot_module()
        # Zen 5 VM's figures, its load misaligned by 4 not confirmed.
        machine = plot.MarkedMachine(1, "Zen 5 VM", {"movdqa_ld": 0.501, "movdqu_ld+4": 0.648, "movdqa_st": 0.5,
                                                     "movdqu_st+4": 0.708, "lddqu_ld+4": 0.65, "movd_movd": 9.0},
                                     {"movdqa_ld", "movdqa_st", "movdqu_st+4", "lddqu_ld+4", "movd_movd"}, set())
        marks = {}
        for name, title, panels in plot.CORE_QUESTIONS:
            root = ET.fromstring(plot.cores_figure(name, title, panels, [], [machine]))
            for g in root.iter(SVG + "g"):
                if (g.get("id") or "").endswith("-machine-1"):
                    star = [u.get("style") for u in g.iter(SVG + "use")]
                    marks[g.get("id")] = (g.find(SVG + "title").text,
                                          ("filled" if "fill: #ff0000" in star[0] else "hollow") if star else None)
        self.assertEqual(marks, {
            "misaligned-0-machine-1": ("Zen 5 VM (not confirmed): 0.648 against 0.501", "hollow"),
            "misaligned-1-machine-1": ("Zen 5 VM: 0.708 against 0.500", "filled"),
            # 4 x (0.648 - 0.501), 4 x (0.708 - 0.5)
            "line-split-0-machine-1": ("Zen 5 VM (not confirmed): 0.588", None),
            "line-split-1-machine-1": ("Zen 5 VM: 0.832", None),
            "lddqu-0-machine-1": ("Zen 5 VM (not confirmed): 0.650 against 0.648", "hollow"),
            "round-trip-0-machine-1": ("Zen 5 VM: 9.00", None),
        })


class BadInput(unittest.TestCase):
    FILES = [
        # file name, content (None: no such file; "/": a directory), what stderr says
        ("missing.json", None, "No such file or directory"),
        ("dir.json", "/", "Is a directory"),
        ("empty.json", b"", "not JSON"),
        ("console.json", b"movdqa_ld_tp/offset:0   0.507\n", "not JSON"),
        ("binary.json", b"\xff\xfe\x00\x01", "not JSON"),
        # cut short in a string: Python's words say where it starts
        ("cut.json", b'{"context": {"families": "report",\n  "default_families": "rep',
         "not JSON (Unterminated string starting at: line 2 column 23)\n"),
        ("list.json", b"[1, 2]", "not xmmlab's JSON output"),
        # Google Benchmark's JSON from another program: no families
        ("other.json", b'{"context": {"executable": "bm"}, "benchmarks": [{"name": "BM_x", "real_time": 1}]}',
         "not xmmlab's JSON output"),
        ("text_figure.json", b'{"context": {"families": "report", "default_families": "report"}, '
                             b'"benchmarks": [{"name": "movd_movd_lt", "cycles_per_op": "9.0"}]}',
         "not xmmlab's JSON output"),
        # "0" would read as flagged, "1" as forwarded: any text where a number belongs
        ("text_flag.json", b'{"context": {"families": "report", "default_families": "report"}, '
                           b'"benchmarks": [{"name": "movd_movd_lt", "cycles_per_op": 9.0, "unstable": "0"}]}',
         "movd_movd_lt: unstable is not a number"),
        ("text_forwarded.json", b'{"context": {"families": "report forward", "default_families": "report"}, '
                                b'"benchmarks": [{"name": "forward/movdqu/store:0/load:+0", "cycles_per_op": 9.0, '
                                b'"unstable": 0, "forwarded": "1"}]}',
         "forward/movdqu/store:0/load:+0: forwarded is not a number"),
    ]

    def test_a_bad_file_gives_one_line_naming_it_and_status_2(self):
        good = fixture("lab_a.json")
        with tempfile.TemporaryDirectory() as tmp:
            for name, content, why in self.FILES:
                path = os.path.join(tmp, name)
                if content == "/":
                    os.mkdir(path)
                elif content is not None:
                    with open(path, "wb") as f:
                        f.write(content)
                for tool, args in [("plot", [path, os.path.join(tmp, "out")]), ("compare", [path, good]),
                                   ("compare", [good, path])]:
                    with self.subTest(f"{tool} {' '.join(args)}"):
                        done = run(tool, *args)
                        self.assertEqual(done.returncode, 2)
                        self.assertEqual(done.stdout, "")
                        self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                        self.assertIn(path + ": ", done.stderr)
                        self.assertIn(why, done.stderr)


class Reading(unittest.TestCase):
    def test_a_case_is_named_without_the_harness_suffixes(self):
        sys.path.insert(0, TOOLS)
        from xmmtools import results as lab_results
        cases = [
            # run_name, the case's name
            ("movdqu_ld_tp/offset:1", "movdqu_ld_tp/offset:1"),
            ("movdqu_ld_tp/offset:1/manual_time", "movdqu_ld_tp/offset:1"),
            # Google Benchmark appends several where several are set
            ("movdqu_ld_tp/offset:1/iterations:1/repeats:5/manual_time", "movdqu_ld_tp/offset:1"),
            ("mem/movdqa_ld_tp/offset:0/size:4096/pages:4k/min_time:0.000s/threads:1",
             "mem/movdqa_ld_tp/offset:0/size:4096/pages:4k"),
        ]
        for run_name, name in cases:
            with self.subTest(run_name):
                self.assertEqual(lab_results.case_name(run_name), name)


def published_module():
    sys.path.insert(0, TOOLS)
    from xmmtools import published
    return published


class Compare(unittest.TestCase):
    def compared(self, a, b):
        done = run("compare", a if os.path.isabs(a) else fixture(a), b if os.path.isabs(b) else fixture(b))
        self.assertEqual(done.returncode, 0, done.stderr)
        table = done.stdout.split("\n\ncase ", 1)[1].split("\n\n")[0]
        # Columns stand two spaces or more apart; a row's mark and why are one.
        rows = {cells[0]: cells[1:] for cells in (re.split(r"\s{2,}", line.strip()) for line in table.splitlines()[1:])}
        return done.stdout, rows

    def setUp(self):
        self.out, self.rows = self.compared("lab_a.json", "lab_b.json")

    def test_ratios_and_flags(self):
        cases = [
            # case, A, B, B/A, marks
            ("movdqu_ld_tp/offset:0", "0.400", "0.600", "1.500", ["*"]),   # repetitions' ranges apart
            ("movd_movd_lt", "7.000", "7.000", "1.000", []),                 # ranges overlap
            ("movdqu_st_tp/offset:1", "0.510", "0.530", "-", ["? not confirmed in B"]),  # every one in B flagged
            ("sweep/movdqu_ld_tp/offset:0", "0.300", "0.330", "1.100", ["*"]),  # beyond mean +- stddev
            ("sweep/movdqu_st_tp/offset:0", "0.500", "0.500", "1.000", []),  # the flagged 0.9 left out
            ("split/line/movdqu_st_tp/offset:49", "1.000", "2.000", "2.000", ["*"]),
            ("wide/ymm/vmovdqu_ld_tp/offset:1", "0.600", "0.600", "1.000", []),
            ("movdqa_st_tp/offset:0", "0.500", "0.600", "1.200", []),        # no repetitions: not judged
        ]
        for name, a, b, ratio, marks in cases:
            with self.subTest(name):
                self.assertEqual(self.rows[name], [a, b, ratio, *marks])

    def test_aggregates_only_keep_the_unstable_mark(self):
        _, rows = self.compared("lab_aggregates.json", "lab_aggregates.json")
        cases = [
            ("movdqa_ld_tp/offset:0", []),
            ("movdqu_ld_tp/offset:1", ["? not confirmed in either"]),  # the mean of the flags is 0.4, their median 0
            ("movd_movd_lt", ["? not confirmed in either"]),
        ]
        for name, marks in cases:
            with self.subTest(name):
                self.assertEqual(rows[name][3:], marks)

    def test_skipped_and_unshared_cases(self):
        self.assertEqual(self.rows["wide/zmm/vmovdqu64_ld_tp/offset:1"],
                         ["skipped", "skipped", "-", "skipped in A and B"])
        self.assertEqual(self.rows["lddqu_ld_tp/offset:0"], ["0.300", "-", "-", "missing in B"])
        self.assertEqual(self.rows["movd_movdqa_ld_lt/same/offset:0"], ["-", "5.700", "-", "missing in A"])
        for line in ("15 of 20 cases compared (confirmed in both files); 3 of the 13 with two confirmed "
                     "repetitions in each differ beyond their spread and beyond the agreement",
                     "1 case not compared: not confirmed in B", "1 case not compared: not confirmed in either",
                     "1 case not compared: skipped in A and B", "1 case not compared: missing in A",
                     "1 case not compared: missing in B", "run both with --benchmark_repetitions=5"):
            self.assertIn(line, self.out)

    def test_all_compares_the_unconfirmed_too_marked(self):
        done = run("compare", "--all", fixture("lab_a.json"), fixture("lab_b.json"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("movdqu_st_tp/offset:1                  0.510      0.530    1.039  ? not confirmed in B",
                      done.stdout)
        self.assertIn("1 case compared by --all only: not confirmed in B", done.stdout)
        self.assertNotIn("--all compares", done.stdout)

    def test_json_and_csv_carry_every_row_of_the_table(self):
        def number(cell):
            return None if cell in ("-", "skipped") else cell

        def three(value):
            return None if value in (None, "") else f"{float(value):.3f}"

        def flag(value):
            return {"True": True, "False": False, "": None}.get(value, value)

        for args in ([], ["--all"]):
            with self.subTest(args=args):
                text = run("compare", *args, fixture("lab_a.json"), fixture("lab_b.json")).stdout
                table = text.split("\n\ncase ", 1)[1].split("\n\n")[0].splitlines()[1:]
                rows = {cells[0]: cells[1:] for cells in (re.split(r"\s{2,}", line.strip()) for line in table)}
                done = run("compare", *args, "--format=json", fixture("lab_a.json"), fixture("lab_b.json"))
                self.assertEqual(done.returncode, 0, done.stderr)
                answer = json.loads(done.stdout)
                self.assertEqual([c["case"] for c in answer["cases"]], list(rows))
                self.assertEqual((answer["compared"], answer["judged"], answer["differ"]), (15, 13, 3))
                self.assertEqual(answer["A"]["file"], fixture("lab_a.json"))
                csv_done = run("compare", *args, "--format=csv", fixture("lab_a.json"), fixture("lab_b.json"))
                parsed = list(csv.DictReader(io.StringIO(csv_done.stdout)))
                self.assertEqual([r["case"] for r in parsed], list(rows))
                for case, row in zip(answer["cases"], parsed):
                    cells = rows[case["case"]]
                    a, b, ratio = (number(c) for c in cells[:3])
                    for said in (case, {k: (flag(v) if k in ("differs", "moves") else v or None)
                                        for k, v in row.items()}):
                        # Numbers in JSON, text in CSV: the same to the table's three digits.
                        self.assertEqual([three(said[k]) for k in ("a", "b", "ratio")], [a, b, ratio], case["case"])
                        self.assertEqual(said["differs"] is True, "*" in cells[3:], case["case"])
                        self.assertEqual(said["why"], next((c[2:] if c.startswith("? ") else c for c in cells[3:]
                                                            if c != "*"), None), case["case"])
                    self.assertIsInstance(case["a"], (float, int, type(None)))

    def test_confirmed_repetitions_only(self):
        cases = [
            # what, A's and B's repetitions (cycles, flagged), the row after the case's name
            ("a zero A figure", [(0.0, 0)], [(0.5, 0)], ["0.000", "0.500", "-"]),
            ("flagged repetitions left out", [(0.5, 0), (0.9, 1), (0.9, 1)], [(0.5, 0), (0.52, 0)],
             ["0.500", "0.510", "1.020"]),
            ("a flagged repetition does not widen the range", [(0.5, 0), (0.51, 0), (0.6, 1)],
             [(0.6, 0), (0.61, 0)], ["0.505", "0.605", "1.198", "*"]),
            ("nothing confirmed in B: not compared", [(0.5, 0), (0.5, 0)], [(0.6, 1), (0.6, 1)],
             ["0.500", "0.600", "-", "? not confirmed in B"]),
            ("ranges that touch overlap", [(0.5, 0), (0.51, 0)], [(0.51, 0), (0.52, 0)],
             ["0.505", "0.515", "1.020"]),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for what, a, b, row in cases:
                with self.subTest(what):
                    paths = [run_file(tmp, tag, INTEL, {"movd_movd_lt": reps}) for tag, reps in (("a", a), ("b", b))]
                    _, rows = self.compared(*paths)
                    self.assertEqual(rows["movd_movd_lt"], row)

    def test_interrupted_runs_and_runs_gone_on_from_others_say_so(self):
        with tempfile.TemporaryDirectory() as tmp:
            first, second, _ = gone_on_files(tmp)
            out, rows = self.compared(first, second)
        lines = out.splitlines()
        self.assertTrue(lines[0].endswith("; interrupted (Ctrl-C) in round 1; partial: 1 of 3 cases not measured"),
                        lines[0])
        self.assertTrue(lines[1].endswith(f"; went on from 1 earlier run: repetitions measured {FIRST}: 1, "
                                          f"{SECOND}: 2"), lines[1])
        # Which of B's runs measured each case.
        self.assertEqual(rows["p"], ["1.000", "1.000", "1.000", "B1"])
        self.assertEqual(rows["q"], ["2.000", "2.200", "-", "B2", "? not confirmed in A"])
        self.assertEqual(rows["r"], ["-", "3.000", "-", "B2", "not measured in A (interrupted)"])

    def test_a_case_skipped_in_one_file_only(self):
        zmm = "wide/zmm/vmovdqu64_ld_tp/offset:0"
        measured = {"movd_movd_lt": [(9.0, 0), (9.2, 0), (9.1, 0)], zmm: [(0.5, 0), (0.52, 0)]}
        cases = [
            # what, the cases skipped in A and in B, zmm's row after its name
            ("skipped in A", [zmm], [], ["skipped", "0.510", "-", "skipped in A"]),
            ("skipped in B", [], [zmm], ["0.510", "skipped", "-", "skipped in B"]),
            ("skipped in both", [zmm], [zmm], ["skipped", "skipped", "-", "skipped in A and B"]),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for what, a, b, row in cases:
                with self.subTest(what):
                    paths = [run_file(tmp, tag, INTEL, {n: r for n, r in measured.items() if n not in skipped},
                                      skipped) for tag, skipped in (("a", a), ("b", b))]
                    out, rows = self.compared(*paths)
                    self.assertEqual(rows[zmm], row)
                    self.assertEqual(rows["movd_movd_lt"], ["9.100", "9.100", "1.000"])
                    self.assertIn("1 of 2 cases compared (confirmed in both files); 0 of the 1 with two", out)
                    self.assertIn("1 case not compared: skipped in ", out)

    def test_the_cases_in_one_file_only_are_counted_for_each(self):
        with tempfile.TemporaryDirectory() as tmp:
            a = run_file(tmp, "a", INTEL, {"movd_movd_lt": [(9.0, 0)], "lddqu_ld_tp/offset:0": [(0.5, 0)],
                                           "movdqa_ld_tp/offset:0": [(0.5, 0)]})
            b = run_file(tmp, "b", INTEL, {"movd_movd_lt": [(9.0, 0)], "movdqu_ld_tp/offset:1": [(0.5, 0)]})
            out, rows = self.compared(a, b)
            self.assertEqual(rows["lddqu_ld_tp/offset:0"], ["0.500", "-", "-", "missing in B"])
            self.assertEqual(rows["movdqu_ld_tp/offset:1"], ["-", "0.500", "-", "missing in A"])
            self.assertIn("2 cases not compared: missing in B", out)
            self.assertIn("1 case not compared: missing in A", out)

    def test_each_run_named_and_a_warning_when_the_cpus_differ(self):
        amd = {"cpu_brand": "AMD EPYC", "cpu_vendor": "AuthenticAMD", "cpu_family": "26", "cpu_model": "2",
               "cycles_source": "perf", "date": "2026-12-13T10:00:00+00:00"}
        intel_line = "Intel(R) Xeon(R) Processor (GenuineIntel, family 6, model 167); cycles: calibrated; 2026-12-14"
        amd_line = "AMD EPYC (AuthenticAMD, family 26, model 2); cycles: perf; 2026-12-13"
        cases = [
            # contexts of A and B, what their lines say of them, what stderr says
            (INTEL, INTEL, intel_line, intel_line, ""),
            (INTEL, amd, intel_line, amd_line,
             "compare: A and B ran on different CPUs (Intel(R) Xeon(R) Processor (GenuineIntel, family 6, "
             "model 167); AMD EPYC (AuthenticAMD, family 26, model 2))"),
            ({}, INTEL, "CPU not named in the file; cycles: source not recorded; date not recorded", intel_line,
             "compare: A names no CPU"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for a, b, a_line, b_line, warning in cases:
                with self.subTest(warning or "one CPU"):
                    paths = [run_file(tmp, tag, context, {"movd_movd_lt": [(9.0, 0)]})
                             for tag, context in (("a", a), ("b", b))]
                    done = run("compare", *paths)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    lines = done.stdout.splitlines()
                    self.assertEqual(lines[:2], [f"A: {paths[0]}: {a_line}", f"B: {paths[1]}: {b_line}"])
                    self.assertEqual(len(done.stderr.splitlines()), 1 if warning else 0, done.stderr)
                    self.assertIn(warning, done.stderr)

    def test_a_difference_inside_the_agreement_that_confirms_a_figure_is_none(self):
        beyond = "mem/movdqa_ld_tp/offset:0/size:67108864/pages:4k"  # 64 MiB: past the 256 KiB taken for L2
        inside = "mem/movdqa_ld_tp/offset:0/size:4096/pages:4k"
        cases = [
            # what, the case, A's and B's confirmed repetitions (their ranges apart), starred
            ("0.1% apart", "movd_movd_lt", [9.0, 9.001], [9.009, 9.01], False),
            ("0.3% apart", "movdqa_ld_tp/offset:0", [0.5, 0.5001], [0.5015, 0.5016], False),
            ("2% apart", "movd_movd_lt", [9.0, 9.01], [9.18, 9.19], True),
            ("0.7% apart beyond the core's caches", beyond, [4.0, 4.001], [4.028, 4.029], False),
            ("0.7% apart inside them", inside, [0.5, 0.5001], [0.5035, 0.5036], True),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for what, name, a, b, starred in cases:
                with self.subTest(what):
                    paths = [run_file(tmp, tag, {**INTEL, "families": "report mem"},
                                      {name: [(c, 0) for c in reps]}) for tag, reps in (("a", a), ("b", b))]
                    out, rows = self.compared(*paths)
                    self.assertEqual(rows[name][3:], ["*"] if starred else [])
                    self.assertIn(f"{int(starred)} of the 1 with two confirmed repetitions in each differ beyond "
                                  "their spread and beyond the agreement that confirms a figure (0.4%; 1% beyond "
                                  "the core's caches) (*)", out)

    def test_figures_the_host_moves_differ_only_where_their_spreads_do(self):
        name = "mem/movdqa_ld_tp/offset:0/size:67108864/pages:4k"
        cases = [
            # what, A's and B's (figure, low, high), starred, moving
            ("8% apart, the spreads overlap", (2.0, 1.9, 2.2), (2.16, 2.1, 2.4), False, True),
            ("8% apart, the spreads apart", (2.0, 1.96, 2.05), (2.16, 2.1, 2.2), True, True),
            # Both steady (confirmed): the 1% agreement still holds.
            ("0.7% apart, steady", (2.0, 1.998, 2.002), (2.014, 2.012, 2.016), False, False),
            ("2% apart, steady", (2.0, 1.998, 2.002), (2.04, 2.038, 2.042), True, False),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for what, a, b, starred, moving in cases:
                with self.subTest(what):
                    paths = [spread_file(tmp, tag, [spread_entry(name, *figure)]) for tag, figure in (("a", a),
                                                                                                       ("b", b))]
                    out, rows = self.compared(*paths)
                    mark = "~" if moving else ""
                    spreads = [f"~ spreads {a[1]:.3f}..{a[2]:.3f}, {b[1]:.3f}..{b[2]:.3f}"] if moving else []
                    self.assertEqual(rows[name], [f"{a[0]:.3f}{mark}", f"{b[0]:.3f}{mark}", f"{b[0] / a[0]:.3f}",
                                                  *(["*"] if starred else []), *spreads])
                    self.assertIn(f"{int(starred)} of the 1 with two confirmed repetitions (or the spread of one's "
                                  "moments) in each differ beyond their spread", out)
                    self.assertEqual("1 case compared that the host's traffic moves in A or B (~)" in out, moving)

    def test_a_figure_the_host_moves_against_repetitions_and_an_unstable_one(self):
        name = "mem/movd_movdqa_ld_lt/random/offset:0/size:1073741824/pages:4k"
        with tempfile.TemporaryDirectory() as tmp:
            # A: three repetitions, one unstable (left out), two moving,
            # their spreads joined; B: unstable.
            a = spread_file(tmp, "a", [spread_entry(name, 1500, 1400, 1700, index=0),
                                       spread_entry(name, 2600, 0, 0, unstable=1, index=1),
                                       spread_entry(name, 1560, 1450, 1800, index=2)])
            b = spread_file(tmp, "b", [spread_entry(name, 1500, 0, 0, unstable=1)])
            sys.path.insert(0, TOOLS)
            from xmmtools import results as lab_results
            row = lab_results.load(a).rows[name]
            self.assertEqual(tuple(row.drawn()), (1530, 1400, 1800, True, True))
            self.assertTrue(row.has_confirmed_spread)
            self.assertEqual(tuple(lab_results.load(a, "ns_per_op").rows[name].drawn()), (382.5, 350, 450, True, True))
            _, rows = self.compared(a, b)
            self.assertEqual(rows[name], ["1530.000~", "1500.000", "-", "? not confirmed in B"])

    def test_runs_judged_by_different_policies_say_so_and_are_judged_by_theirs(self):
        # 0.3% apart, ranges apart: within an agreement of 0.5%, beyond one
        # of 0.2%.
        reps = {"a": [(0.5, 0), (0.5001, 0)], "b": [(0.5015, 0), (0.5016, 0)]}
        case = "movdqa_ld_tp/offset:0"
        loose = {"policy": "agreement=0.005 shared_agreement=0.01 min_kept=1", "xmmlab_version": "0.1.0 (1a2b3c4)"}
        tight = {"policy": "agreement=0.002 shared_agreement=0.01 min_kept=1", "xmmlab_version": "0.1.0 (1a2b3c4)"}
        unrecorded = "policy: not recorded (judged as agreement=0.004 shared_agreement=0.01)"
        cases = [
            # what, A's and B's extra context, A's and B's made lines, starred, what stderr says, the agreements
            ("alike, recorded", tight, tight, ["made by xmmlab 0.1.0 (1a2b3c4); policy: agreement=0.002 "
                                               "shared_agreement=0.01 min_kept=1"] * 2, True, "", "0.2%; 1% beyond"),
            ("the agreement apart", loose, tight,
             ["made by xmmlab 0.1.0 (1a2b3c4); policy: agreement=0.005 shared_agreement=0.01 min_kept=1",
              "made by xmmlab 0.1.0 (1a2b3c4); policy: agreement=0.002 shared_agreement=0.01 min_kept=1"], False,
             "compare: A and B were judged by different policies (agreement 0.005 against 0.002): a figure "
             "confirmed in one need not have been in the other", "0.5%; 1% beyond the core's caches; the larger"),
            ("a name in one only", tight, {**tight, "policy": "agreement=0.002 shared_agreement=0.01"},
             ["made by xmmlab 0.1.0 (1a2b3c4); policy: agreement=0.002 shared_agreement=0.01 min_kept=1",
              "made by xmmlab 0.1.0 (1a2b3c4); policy: agreement=0.002 shared_agreement=0.01"], True,
             "compare: A and B were judged by different policies (min_kept in A only): a figure confirmed in one "
             "need not have been in the other", "0.2%; 1% beyond"),
            ("one not recorded", {}, loose, ["made by xmmlab unknown; " + unrecorded,
                                             "made by xmmlab 0.1.0 (1a2b3c4); policy: agreement=0.005 "
                                             "shared_agreement=0.01 min_kept=1"], False,
             "compare: A records no policy: whether A and B were judged by one cannot be told (A is judged here as "
             "agreement=0.004 shared_agreement=0.01)", "0.5%; 1% beyond the core's caches; the larger"),
            ("neither recorded", {}, {}, ["made by xmmlab unknown; " + unrecorded] * 2, False, "",
             "0.4%; 1% beyond the core's caches)"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for what, a, b, made, starred, warning, agreements in cases:
                with self.subTest(what):
                    paths = [run_file(tmp, tag, {**INTEL, **extra}, {case: reps[tag]})
                             for tag, extra in (("a", a), ("b", b))]
                    done = run("compare", *paths)
                    self.assertEqual((done.returncode, done.stderr.strip()), (0, warning))
                    lines = done.stdout.splitlines()
                    self.assertEqual(lines[2:4], [f"A: {made[0]}", f"B: {made[1]}"])
                    _, rows = self.compared(*paths)
                    self.assertEqual(rows[case][3:], ["*"] if starred else [])
                    self.assertIn(f"beyond the agreement that confirms a figure ({agreements}", done.stdout)

    def test_a_policy_that_cannot_be_read_is_refused(self):
        cases = [
            # the context's policy, why
            ("agreement=4e-3 shared_agreement=0.01", "its policy: 'agreement=4e-3' is not name=value with a plain "
                                                     "decimal number"),
            ("agreement=0.004", "its policy: no shared_agreement"),
            ("agreement=0.004 shared_agreement=0.01 agreement=0.003", "its policy: agreement given twice"),
            (["agreement=0.004"], "its policy is not text"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for said, why in cases:
                with self.subTest(why):
                    path = run_file(tmp, "bad", {**INTEL, "policy": said}, {"movd_movd_lt": [(9.0, 0)]})
                    done = run("compare", path, path)
                    self.assertEqual((done.returncode, done.stdout), (2, ""))
                    self.assertEqual(done.stderr, f"compare: {path}: not xmmlab's JSON output ({why})\n")

    def test_a_run_beside_its_published_figures(self):
        zen5_vm = {"cpu_brand": "Oxide Virtual Turin-like Processor", "cpu_vendor": "AuthenticAMD", "cpu_family": "26",
                   "cpu_model": "2", "cpu_stepping": "1", "hypervisor": "yes", "cache_l1d": "49152",
                   "cache_l2": "1048576", "cycles_source": "calibrated", "date": "2026-12-14T10:46:11+00:00",
                   "families": "report sweep split window"}
        walk = "window/movdqu_st_tp/offset:4/window:2048"
        cases = {"movdqa_ld_tp/offset:0": [(0.506, 0), (0.508, 0)],
                 "window/movdqa_ld_tp/offset:0/window:64": [(0.501, 0)],
                 "movdqa_st_tp/offset:0": [(0.5, 0)], "movdqu_ld_tp/offset:4": [(0.6475, 1), (0.649, 1)],
                 "movdqu_st_tp/offset:4": [(0.7075, 0), (0.7085, 0)],
                 "window/movdqu_st_tp/offset:4/window:64": [(0.625, 0)], walk: [(0.626, 0)],
                 "split/page/movdqu_st_tp/offset:52": [(22.0, 0)], "split/line/movdqu_st_tp/offset:52": [(1.0, 0)],
                 "movd_movd_lt": [(9.0, 0)], "sweep/movdqu_ld_tp/offset:4": [(0.6475, 0)]}
        with tempfile.TemporaryDirectory() as tmp:
            path = run_file(tmp, "zen5", zen5_vm, cases)
            done = run("compare", path, "--published")
            self.assertEqual(done.returncode, 0, done.stderr)
            out = done.stdout
            self.assertIn("matched by CPUID: family 26, model 2 (02h): Zen 5's models of family 1Ah are", out)
            self.assertIn("  2: Zen 5 (AMD Ryzen 9 9950X 16-Core Processor): "
                          "AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_02_512b_InstLatX64.txt", out)
            table = out.split("the published lines beside this run's cases")[1].split("\n\n")[0]
            rows = {found.group(1): found.group(2).split() for found in
                    (re.search(r"  (\S+/\S+|movd_movd_lt)  +(.*)$", line) for line in table.splitlines()[2:]) if found}
            # case: the run's figure, each Zen 5 dump's and run/published, how it is measured
            self.assertEqual(rows, {
                "window/movdqa_ld_tp/offset:0/window:64": ["0.501", "0.497", "1.008", "0.497", "1.008", "the", "same",
                                                           "way"],
                # the median of 0.506 and 0.508, in another layout
                "movdqa_ld_tp/offset:0": ["0.507", "0.497", "1.020*", "0.497", "1.020*", "another", "layout"],
                "movdqa_st_tp/offset:0": ["0.500", "0.497", "1.006", "0.497", "1.006", "another", "layout"],
                # nothing confirmed: the median of all, not compared
                "movdqu_ld_tp/offset:4": ["0.648?", "0.622", "1.042?", "0.622", "1.042?", "another", "layout"],
                "window/movdqu_st_tp/offset:4/window:64": ["0.625", "0.622", "1.005", "0.622", "1.005", "the",
                                                           "same", "way"],
                "movdqu_st_tp/offset:4": ["0.708", "0.622", "1.138*", "0.622", "1.138*", "another", "layout"],
                "movd_movd_lt": ["9.000", "8.950", "1.006", "8.950", "1.006", "the", "same", "way"]})
            # The same lines in JSON and CSV, numbers as numbers.
            answer = json.loads(run("compare", path, "--published", "--format=json").stdout)
            parsed = list(csv.DictReader(io.StringIO(run("compare", path, "--published", "--format=csv").stdout)))
            for said in (answer["lines"], parsed):
                with self.subTest(said=type(said[0]).__name__):
                    self.assertEqual({line["case"]: [f"{float(line[k]):.3f}" for k in ("run", "dump_1", "run/dump_1",
                                                                                       "dump_2", "run/dump_2")]
                                      for line in said},
                                     {case: [cell.rstrip("*?") for cell in cells[:5]] for case, cells in rows.items()})
            self.assertEqual([(line["confirmed"], line["apart_1"]) for line in answer["lines"]][:5],
                             [(True, False), (True, True), (True, False), (False, None), (True, False)])
            self.assertEqual([m["file"] for m in answer["matched"]][1],
                             "AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_02_512b_InstLatX64.txt")
            self.assertEqual(round(answer["nearest"][0]["distance"], 3), 0.006)
            self.assertEqual(len(answer["not_measured"]), 28)
            # The answer first: the match, where the run stands, the lines like
            # for like (the first row of the table), the command that measures
            # the rest so; the matching rule once, last.
            order = ["matched by CPUID", "where this run stands among the 207 published dumps",
                     "the published lines beside this run's cases", "this measures them so", "why, where more",
                     "the published dumps nearest", "Published figures are matched"]
            self.assertEqual(sorted(order, key=out.index), order)
            self.assertEqual(out.count("Published figures are matched"), 1)
            self.assertTrue(out.rstrip().splitlines()[-1].startswith("Published figures are matched"))
            hows = [line.endswith("  the same way") for line in table.splitlines()[2:]
                    if line.endswith(("  the same way", "  another layout"))]
            self.assertEqual(hows, [True] * 3 + [False] * 4)
            command = out.split("this measures them so (docs/published.md says more):\n")[1].splitlines()[0]
            measures = re.compile(re.search(r"--benchmark_filter='([^']*)'", command).group(1))
            cases = {line.case for line in published_module().CASES}
            self.assertEqual({c for c in cases if measures.search(c)}, {m["case"] for m in answer["not_measured"]})
            self.assertFalse(measures.search("window/movdqa_ld_tp/offset:0/window:64"))  # the run has it
            self.assertTrue(measures.search("forward/same/movdqu/store:0/load:+0"))
            self.assertEqual(answer["measuring_command"], command.strip())
            standing = {entry["key"]: entry for entry in answer["standing"]}
            # The load 4 bytes off by the report's case (not confirmed, another
            # layout) against the aligned load round one line: 0.648 / 0.501.
            self.assertAlmostEqual(standing["misaligned"]["value"], 0.64825 / 0.501, places=6)
            self.assertEqual([standing["misaligned"][k] for k in ("confirmed", "like")], [False, False])
            self.assertEqual([standing["round-trip"][k] for k in ("value", "confirmed", "like", "of")],
                             [9.0, True, True, 207])
            trip = standing["round-trip"]
            self.assertEqual(trip["more"] + trip["alike"] + trip["less"], 207)
            self.assertIn(f"  round trip: MOVD general register to XMM and back, cycles: 9.00: {trip['more']} of 207 "
                          f"published dumps pay more, {trip['alike']} within 1%, {trip['less']} less; nearest: ", out)
            self.assertEqual(standing["store-load"]["value"], None)
            whys = out.split("why, where more than 1% apart (*):\n")[1].split("\n\n")[0].splitlines()
            self.assertEqual(whys, [
                "  movdqa_ld_tp/offset:0 (MOVDQA xmm, [m128]): measured here: the walk +0.006 (0.507 against 0.501 "
                "round one line, window/movdqa_ld_tp/offset:0/window:64; without "
                "window/movdqa_ld_tp/offset:0/window:2048 the lines walked are not told from the page splits)",
                "  movdqu_st_tp/offset:4 (MOVDQU [m128 + 4], xmm): measured here: the page splits +0.082 (0.708 "
                f"against 0.626 walked inside one page, {walk}: 21.0 cycles a page split, one transfer in 256); the "
                "lines walked +0.001 (0.626 against 0.625 round one line, window/movdqu_st_tp/offset:4/window:64); a "
                "store that splits a page costs 22.0 cycles here (split/page/movdqu_st_tp/offset:52), one that splits "
                f"a line 1.00 (split/line/movdqu_st_tp/offset:52): 0.626 ({walk}) + (22.0 - 1.00) / 256 = 0.708, "
                "against 0.708"])
            self.assertIn("28 published lines have no case in this run that measures them the same way: 18 of the "
                          "window family, 1 of the chain family, 9 of the forward family", out)
            nearest = out.split("the published dumps nearest this run's confirmed figures")[1].splitlines()[1]
            # By line, the case measuring it the same way where the run has it:
            # the aligned load 0.501 (not the report's 0.507), the aligned store
            # 0.500, the store 4 bytes off 0.625 against it, the round trip 9.00;
            # each ln(ratio) against the Zen 5 dumps' 0.497, 0.497, 0.622 / 0.497, 8.95.
            self.assertEqual(nearest.split(None, 1),
                             ["0.006", "Zen 5 (AMD Ryzen 9 9950X 16-Core Processor): "
                              "AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_02_256b_InstLatX64.txt"])
            other = run_file(tmp, "vm", {**INTEL, "hypervisor": "yes", "cache_l1d": "32768", "cache_l2": "4194304"},
                             {"movd_movd_lt": [(4.0, 0)]})
            done = run("compare", other, "--published")
            self.assertIn("no published dump matches this machine", done.stdout)
            self.assertIn("none: the run has fewer than 3 of those quantities confirmed", done.stdout)
            # Nothing set beside any published figure: a comparison that fails.
            self.assertEqual(done.returncode, 1)

    def test_a_run_without_a_case_of_the_published_lines_says_so_in_one_line(self):
        zen5_vm = {"cpu_vendor": "AuthenticAMD", "cpu_family": "26", "cpu_model": "2", "cpu_stepping": "1",
                   "families": "report mem"}
        with tempfile.TemporaryDirectory() as tmp:
            path = run_file(tmp, "mem", zen5_vm, {"mem/movdqa_ld_tp/offset:0/size:4096/pages:4k": [(0.5, 0)]})
            done = run("compare", path, "--published")
            self.assertEqual((done.returncode, done.stderr), (1, ""))
            self.assertIn("\n\nno case of this run measures a line of these dumps, the same way or in another "
                          "layout\n\n31 published lines have no case", done.stdout)
            self.assertNotIn("dump line", done.stdout)

    def test_two_runs_without_a_case_in_common_say_so_in_one_line(self):
        a, b = fixture("lab_a.json"), fixture("lab_mem.json")
        self.assertEqual(ended(run("compare", a, b)), (1, "", f"compare: {a} (19 cases) and {b} (12) have no case in "
                                                           "common: nothing to compare\n"))

    def test_more_repetitions_are_advised_to_the_runs_that_had_few(self):
        one, five = [(9.0, 0)], [(9.0, 0)] + [(9.5, 1)] * 4
        lead = "a case is compared once a repetition of it is confirmed in both files and judged (*) once two are: "
        cases = [
            # what, A's and B's repetitions of a case, the advice
            ("one repetition each", one, one, "run both with --benchmark_repetitions=5 (or more) to confirm more"),
            ("five in A, one confirmed", five, one, "run B with --benchmark_repetitions=5"),
            ("five each, one confirmed in each", five, five, "both runs had 5 repetitions or more of those cases; a "
             "quieter host, or more patience (--lab_patience=SECONDS), confirms more"),
            ("five each, none confirmed in B", five, [(9.5, 1)] * 5, "both runs had 5 repetitions or more"),
            ("five each, all confirmed", [(9.0, 0)] * 5, [(9.1, 0)] * 5, None),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for what, a, b, advice in cases:
                with self.subTest(what):
                    paths = [run_file(tmp, tag, INTEL, {"movd_movd_lt": reps}) for tag, reps in (("a", a), ("b", b))]
                    out, _ = self.compared(*paths)
                    said = [line for line in out.splitlines() if line.startswith(lead)]
                    self.assertEqual(len(said), 0 if advice is None else 1, out)
                    if advice:
                        self.assertTrue(said[0][len(lead):].startswith(advice), said[0])
        # Aggregates only: the repetitions they sum up, 5.
        out, _ = self.compared("lab_aggregates.json", "lab_aggregates.json")
        self.assertIn(lead + "both runs had 5 repetitions or more", out)

    def test_wrong_usage(self):
        for args in ([fixture("lab_a.json")], [fixture("lab_a.json"), fixture("lab_b.json"), "--published"]):
            with self.subTest(args):
                done = run("compare", *args)
                self.assertEqual((done.returncode, done.stdout), (2, ""))
                self.assertIn("tools/compare RUN.json --published", done.stderr)


if __name__ == "__main__":
    TOOLS, FIXTURES = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    try:
        unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)  # then the tests to run, or all
    finally:
        for folder in _PLOTS.values():
            shutil.rmtree(folder)
