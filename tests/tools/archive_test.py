#!/usr/bin/python3
"""tools/archive on the small xmmlab JSON fixtures, against SQLite or
against a PostgreSQL server this test starts itself.
usage: archive_test.py TOOLS_DIR FIXTURES_DIR sqlite|postgresql [TEST...]

The fixtures are given the context of one of two machines (MACHINES) as
they are written into the test's folder. With postgresql the server is
Debian's (package postgresql): initdb into a temporary folder, started on
a free local port, as the user nobody when run as root. Where it cannot
start, the test says why and exits 77 (skipped)."""

import glob
import html.parser
import json
import lzma
import os
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ET

from lab_tools_test import (FIRST, SECOND, SVG, ended, folder_bytes, gone_on_files, into_closed_pipe, signalled,
                            svg_texts, unwritable_folders)

TOOLS = FIXTURES = None
SERVER = None  # the PostgreSQL server, with postgresql

MACHINES = {
    "intel": {"cpu_vendor": "GenuineIntel", "cpu_family": "6", "cpu_model": "167", "cpu_stepping": "1",
              "cpu_brand": "Intel(R) Xeon(R) Processor", "hypervisor": "yes", "tsc_hz": "2600237704",
              "cycles_source": "calibrated", "cache_l1d": "49152", "cache_l2": "2097152"},
    "amd": {"cpu_vendor": "AuthenticAMD", "cpu_family": "26", "cpu_model": "2", "cpu_stepping": "1",
            "cpu_brand": "Oxide Virtual Turin-like Processor", "hypervisor": "yes", "tsc_hz": "2096004649",
            "cycles_source": "perf", "cache_l1d": "49152", "cache_l2": "1048576"},
}
LABELS = {"intel": "Intel(R) Xeon(R) Processor (GenuineIntel, family 6, model 167)",
          "amd": "Oxide Virtual Turin-like Processor (AuthenticAMD, family 26, model 2)"}


# The cases the page's answers read, with a figure each: the run
# answers_run writes of one machine scales them.
ANSWERED = {
    "movdqa_ld_tp/offset:0": 0.5, "movdqu_ld_tp/offset:0": 0.5, "lddqu_ld_tp/offset:0": 0.51,
    "movdqu_ld_tp/offset:1": 0.66, "movdqu_ld_tp/offset:2": 0.66, "movdqu_ld_tp/offset:4": 0.65,
    "movdqu_ld_tp/offset:8": 0.65, "lddqu_ld_tp/offset:4": 0.64, "movdqa_st_tp/offset:0": 0.5, "movdqu_st_tp/offset:0": 0.5,
    "movdqu_st_tp/offset:1": 0.7, "movdqu_st_tp/offset:2": 0.7, "movdqu_st_tp/offset:4": 0.72,
    "movdqu_st_tp/offset:8": 0.7, "movd_movd_lt": 4.0, "movd_movdqa_ld_lt/same/offset:0": 9.0,
    "movd_movdqu_ld_lt/same/offset:0": 9.0, "movd_lddqu_ld_lt/same/offset:0": 9.2,
    **{f"split/{where}/movdqu_{d}_tp/offset:{n}": (0.5 if n <= 48 else cost)
       for where, d, cost in (("line", "ld", 1.0), ("line", "st", 1.0), ("page", "ld", 3.3), ("page", "st", 25.0))
       for n in (0, 16, 32, 48, 49, 56, 63)},
    "forward/movdqu/store:0/load:+0": 7.3, "forward/movdqu/store:8/load:+0": 7.4,
    "forward/movdqu/store:0/load:+4": 20.0, "forward/movdqu/store:8/load:-8": 22.0,
    "forward/movdqu/store:60/load:+0": 9.9, "forward/same/movdqu/store:0/load:+0": 7.2,
    "mem/movdqa_ld_tp/offset:0/size:4096/pages:4k": 0.5, "mem/movdqa_ld_tp/offset:0/size:1048576/pages:4k": 0.7,
    "mem/movdqa_ld_tp/offset:0/size:1073741824/pages:4k": 4.7,
    "mem/movd_movdqa_ld_lt/random/offset:0/size:4096/pages:4k": 8.0,
    "mem/movd_movdqa_ld_lt/random/offset:0/size:1048576/pages:4k": 23.0,
    "mem/movd_movdqa_ld_lt/random/offset:0/size:1073741824/pages:4k": 1400.0,
}
# Cases not one repetition of which is confirmed.
UNCONFIRMED = {"movdqu_ld_tp/offset:2", "split/line/movdqu_st_tp/offset:49", "forward/movdqu/store:60/load:+0",
               "mem/movd_movdqa_ld_lt/random/offset:0/size:1073741824/pages:4k"}


def answers_run(folder, machine, scale, core_hz, unconfirmed=(), figures=None, families="report split forward mem"):
    """A run of the ANSWERED cases on a machine whose core runs at core_hz:
    three repetitions each (1% below, at and 3% above the figure times
    `scale`), the highest flagged unstable, all three in UNCONFIRMED or in
    `unconfirmed`; `figures`: this machine's own figures of some cases, of
    the `families` its context names."""
    tsc_hz = float(MACHINES[machine]["tsc_hz"])
    entries = []
    for name, figure in {**ANSWERED, **(figures or {})}.items():
        params = {key: float(value) for key, value in
                  (part.split(":") for part in name.split("/") if part.split(":")[0] in
                   ("offset", "store", "load", "size"))}
        if name.startswith("mem/"):
            params["pages"] = 4096.0
        if name.startswith("forward/"):
            params["forwarded"] = float(figure < 10)
        for i, shift in enumerate((0.99, 1.0, 1.03)):
            cycles = figure * scale * shift
            entries.append({"name": name, "run_name": name, "run_type": "iteration", "repetitions": 3,
                            "repetition_index": i, "iterations": 1, "cycles_per_op": cycles,
                            "ticks_per_op": cycles * tsc_hz / core_hz, "ns_per_op": cycles / core_hz * 1e9,
                            "unstable": float(i == 2 or name in UNCONFIRMED or name in unconfirmed), **params})
    context = {"date": "2026-12-14T08:00:00+00:00", "host_name": "fixture", "families": families,
               "default_families": "report", **MACHINES[machine]}
    path = os.path.join(folder, f"{machine}-answers.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"context": context, "benchmarks": entries}, f)
    return path


def machine_file(folder, fixture, machine, name=None, compress=False, changed=None):
    """The fixture with a machine's context, as NAME (.json.xz: compressed);
    changed: context keys that differ from the machine's."""
    with open(os.path.join(FIXTURES, fixture), encoding="utf-8") as f:
        data = json.load(f)
    data["context"].update(MACHINES[machine], **(changed or {}))
    path = os.path.join(folder, name or f"{machine}-{fixture}")
    text = json.dumps(data, indent=1).encode()
    with (lzma.open if path.endswith(".xz") else open)(path, "wb") as f:
        f.write(text)
    return path


def markers_outside(path):
    """The points an SVG of tools/plot marks on its lines (confirmed and
    hollow), and those of them that lie outside their axes: (how many,
    [(the line, x, y)])."""
    marked, outside = 0, []
    for axes in ET.parse(path).iter(SVG + "g"):
        if not (axes.get("id") or "").startswith("axes_"):
            continue
        # The axes' own patch comes first: its rectangle.
        corners = [float(v) for v in re.findall(r"-?[\d.]+", axes[0].find(SVG + "path").get("d"))]
        xs, ys = corners[0::2], corners[1::2]
        for line in axes:
            if (line.get("id") or "").startswith(("confirmed:", "unconfirmed:")):
                for use in line.iter(SVG + "use"):
                    marked += 1
                    x, y = float(use.get("x")), float(use.get("y"))
                    if not (min(xs) <= x <= max(xs) and min(ys) <= y <= max(ys)):
                        outside.append((line.get("id"), x, y))
    return marked, outside


def archive_module():
    """The package's archive store, tools/archive's."""
    sys.path.insert(0, TOOLS)
    from xmmtools.archive import store
    return store


class Postgres:
    """A PostgreSQL server of its own, in a temporary folder."""

    def __init__(self):
        initdb = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not initdb:
            raise RuntimeError("no /usr/lib/postgresql/*/bin/initdb (Debian package postgresql)")
        try:
            import psycopg2  # noqa: F401
        except ImportError:
            raise RuntimeError("no psycopg2 (Debian package python3-psycopg2)")
        self.bin = os.path.dirname(initdb[-1])
        self.folder = tempfile.mkdtemp(prefix="archive-pg-")
        try:
            self.start()
        except BaseException:
            self.stop()
            raise

    def start(self):
        # The server refuses to run as root.
        self.user = None
        if os.geteuid() == 0:
            self.user = "nobody"
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.databases = 0
        data = os.path.join(self.folder, "data")
        self.pg(["initdb", "-D", data, "-U", "archive", "--auth=trust", "-E", "UTF8", "--no-sync"])
        self.data = data
        self.pg(["pg_ctl", "-D", data, "-l", os.path.join(self.folder, "log"), "-w", "-t", "60", "-o",
                 f"-p {self.port} -k {self.folder} -h 127.0.0.1 -c fsync=off", "start"])

    def pg(self, command):
        done = subprocess.run([os.path.join(self.bin, command[0]), *command[1:]], user=self.user,
                              cwd=self.folder, capture_output=True, text=True, env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"})
        if done.returncode != 0:
            log = os.path.join(self.folder, "log")
            tail = open(log).read()[-800:] if os.path.exists(log) else ""
            raise RuntimeError(f"{command[0]} failed: {(done.stderr or done.stdout).strip()} {tail}".strip())

    def new_database(self):
        """The URL of an empty database of its own."""
        self.databases += 1
        name = f"archive{self.databases}"
        self.pg(["createdb", "-h", "127.0.0.1", "-p", str(self.port), "-U", "archive", name])
        return f"postgresql://archive@127.0.0.1:{self.port}/{name}"

    def stop(self):
        if getattr(self, "data", None):
            subprocess.run([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "immediate", "stop"],
                           user=self.user, cwd=self.folder, capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)


class Page(html.parser.HTMLParser):
    """What the tests read of index.html: its tables by id (their rows, as
    text, in cycles: the nanoseconds the switch shows left out; or in
    nanoseconds, shown="ns") and every image's source."""

    def __init__(self, path, shown="cy"):
        super().__init__()
        self.left_out = {"cy": "ns", "ns": "cy"}[shown]
        self.tables, self.images, self.cell, self.ids, self.hidden = [], [], None, {}, 0
        with open(path, encoding="utf-8") as f:
            self.feed(f.read())

    def table(self, name):
        return self.tables[self.ids[name]]

    def handle_starttag(self, tag, attrs):
        if tag == "span" and (self.hidden or dict(attrs).get("class") == self.left_out):
            self.hidden += 1
        if tag == "table":
            if dict(attrs).get("id"):
                self.ids[dict(attrs)["id"]] = len(self.tables)
            self.tables.append([])
        elif tag == "tr" and self.tables:
            self.tables[-1].append([])
        elif tag in ("td", "th") and self.tables:
            self.cell = ""
        elif tag == "img":
            self.images.append(dict(attrs)["src"])

    def handle_data(self, data):
        if self.cell is not None and not self.hidden:
            self.cell += data

    def handle_endtag(self, tag):
        if tag == "span" and self.hidden:
            self.hidden -= 1
        if tag in ("td", "th") and self.cell is not None:
            self.tables[-1][-1].append(" ".join(self.cell.split()))
            self.cell = None


class Archive(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="archive-test-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.url = SERVER.new_database() if SERVER else "sqlite:///" + os.path.join(self.folder, "a.sqlite")

    def archive(self, *args, rc=0):
        done = subprocess.run([os.path.join(TOOLS, "archive"), "--db", self.url, *args],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, rc, done.stderr)
        return done

    def stored(self):
        """Everything the archive shows, to see that nothing changed."""
        return [self.archive(command).stdout for command in ("machines", "runs")] + [
            self.archive("show", "--format", "json").stdout]

    def records(self, *args):
        """show's JSON, by (case, machine label)."""
        return {(r["case"], r["label"]): r for r in json.loads(self.archive("show", "--format", "json", *args).stdout)}

    def test_a_run_is_stored_once_whatever_its_file(self):
        intel = machine_file(self.folder, "lab_a.json", "intel")
        intel_xz = machine_file(self.folder, "lab_a.json", "intel", "again.json.xz")
        amd = machine_file(self.folder, "lab_b.json", "amd")
        self.archive("add", intel, amd)
        before = self.stored()
        self.assertEqual(len(before[0].splitlines()), 2)
        self.assertEqual(len(before[1].splitlines()), 2)
        for label in LABELS.values():
            self.assertIn(label, before[0])
        done = self.archive("add", intel_xz, amd)
        self.assertEqual(done.stdout.count("already in the archive"), 2, done.stdout)
        self.assertEqual(self.stored(), before)
        # A second run of the same machine is pooled with the first.
        self.archive("add", machine_file(self.folder, "lab_b.json", "intel"))
        self.assertEqual(len(self.archive("machines").stdout.splitlines()), 2)
        self.assertEqual(len(self.archive("runs").stdout.splitlines()), 3)

    def test_machines_alike_but_for_one_field_are_kept_apart(self):
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"))
        cases = [
            # what differs from the first machine
            {"cpu_brand": "Intel(R) Xeon(R) Gold 6438Y+"},
            {"cpu_stepping": "8"},
            {"cache_l1d": "32768"},
            {"cache_l2": "1310720"},
            {"hypervisor": "no"},
        ]
        for i, changed in enumerate(cases):
            with self.subTest(changed):
                done = self.archive("add", machine_file(self.folder, "lab_b.json", "intel", f"{i}.json",
                                                        changed=changed))
                self.assertIn(f"machine {i + 2}, ", done.stdout)
        # The same machine again is pooled with the first.
        done = self.archive("add", machine_file(self.folder, "lab_aggregates.json", "intel"))
        self.assertIn("machine 1, ", done.stdout)
        self.assertEqual(len(self.archive("machines").stdout.splitlines()), 1 + len(cases))

    def test_machines_and_runs_say_what_each_holds(self):
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"),
                     # the same machine again: its TSC and cycle source found afresh
                     machine_file(self.folder, "lab_b.json", "intel", "b.json",
                                  changed={"tsc_hz": "2612000000", "cycles_source": "perf"}),
                     machine_file(self.folder, "lab_aggregates.json", "amd"))
        cases = [
            # command, what each line holds
            ("machines", [["#1  ", "L1D/L2/L3: 48 KiB/2 MiB/?", "runs: 2", "TSC: 2.600 GHz..2.612 GHz",
                           "cycles: calibrated, perf"],
                          ["#2  ", "L1D/L2/L3: 48 KiB/1 MiB/?", "runs: 1", "TSC: 2.096 GHz", "cycles: perf"]]),
            # repetitions: the entries that are not aggregates, skipped ones included
            ("runs", [["run 1  machine #1", "report split sweep wide", "cases: 19", "repetitions: 12 of 16 confirmed",
                       "TSC: 2.600 GHz", "cycles: calibrated", "file: intel-lab_a.json"],
                      ["run 2  machine #1", "cases: 19", "repetitions: 9 of 16 confirmed", "TSC: 2.612 GHz",
                       "cycles: perf", "file: b.json"],
                      ["run 3  machine #2", "report  cases: 3", "repetitions: 0 of 0 confirmed"]]),
        ]
        for command, lines in cases:
            with self.subTest(command):
                out = self.archive(command).stdout.splitlines()
                self.assertEqual(len(out), len(lines), out)
                for line, parts in zip(out, lines):
                    for part in parts:
                        self.assertIn(part, line)

    def test_runs_say_which_xmmlab_made_them_and_the_policy_that_judged_them(self):
        recorded = {"policy": "agreement=0.004 shared_agreement=0.01 min_kept=1", "xmmlab_version": "0.1.0 (1a2b3c4)"}
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"),
                     machine_file(self.folder, "lab_a.json", "intel", "recorded.json", changed=recorded))
        runs = self.archive("runs").stdout.splitlines()
        self.assertIn("xmmlab: unknown  policy: not recorded (judged as agreement=0.004 shared_agreement=0.01)  file: "
                      "intel-lab_a.json", runs[0])
        self.assertIn("xmmlab: 0.1.0 (1a2b3c4)  policy: agreement=0.004 shared_agreement=0.01 min_kept=1  file: "
                      "recorded.json", runs[1])
        mixed = ("not judged by one policy: run 1: not recorded (judged as agreement=0.004 shared_agreement=0.01); "
                 "run 2: agreement=0.004 shared_agreement=0.01 min_kept=1")
        self.assertEqual(runs[2:], ["the runs were " + mixed])
        self.assertIn("the runs shown were " + mixed, self.archive("show").stdout.splitlines())

    def test_a_run_gone_on_from_another_stands_for_it(self):
        first, second, branch = gone_on_files(self.folder, MACHINES["intel"])
        added = self.archive("add", first).stdout
        self.assertIn("run 1, machine 1, 3 cases, 3 entries (interrupted (Ctrl-C) in round 1; partial: 1 of 3 cases "
                      "not measured)", added)
        added = self.archive("add", second).stdout
        self.assertIn(f"run 2, machine 1, 3 cases, 3 entries (went on from 1 earlier run: repetitions measured "
                      f"{FIRST}: 1, {SECOND}: 2) (stands for run 1, which it went on from, in the figures)", added)
        runs = self.archive("runs").stdout.splitlines()
        self.assertTrue(runs[0].endswith("(interrupted (Ctrl-C) in round 1; partial: 1 of 3 cases not measured)  "
                                         "(continued in run 2, which stands for it in the figures)"), runs[0])
        self.assertIn("(went on from 1 earlier run: ", runs[1])
        # The first run's figures are the second's: p once, as carried; q
        # as measured again, the first run's unstable figure left out.
        shown = {case: (r["median"], r["confirmed"], r["repetitions"]) for (case, _), r in self.records().items()}
        self.assertEqual(shown, {"p": (1.0, 1, 1), "q": (2.2, 1, 1), "r": (3.0, 1, 1)})
        # Another run that went on from the first: what both carried is
        # taken once, what each measured is pooled.
        self.archive("add", branch)
        shown = {case: (r["median"], r["confirmed"], r["repetitions"]) for (case, _), r in self.records().items()}
        self.assertEqual(shown, {"p": (1.0, 1, 1), "q": (2.3, 2, 2), "r": (3.05, 2, 2)})
        self.assertIn("(continued in run 3, ", self.archive("runs").stdout.splitlines()[0])

    def test_the_results_table_keeps_each_entry_as_the_file_has_it(self):
        import sqlalchemy as sa
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"),
                     machine_file(self.folder, "lab_aggregates.json", "intel"))
        engine = sa.create_engine(self.url, future=True)
        with engine.connect() as conn:
            rows = conn.execute(sa.text(
                "SELECT repetition, aggregate, cycles, unstable FROM results WHERE case_name = :case ORDER BY id"),
                {"case": "movdqu_ld_tp/offset:0"}).all()
            aggregates = conn.execute(sa.text(
                "SELECT aggregate, cycles, unstable, params FROM results WHERE case_name = :case ORDER BY id"),
                {"case": "movdqu_ld_tp/offset:1"}).all()
        engine.dispose()
        self.assertEqual([(r.repetition, r.aggregate, r.unstable) for r in rows], [(0, None, 0), (1, None, 0), (2, None, 0)])
        self.assertEqual([round(r.cycles, 3) for r in rows], [0.39, 0.4, 0.41])
        # An aggregate mean keeps the share flagged; the offset goes with the other counters.
        self.assertEqual([(r.aggregate, r.cycles, r.unstable) for r in aggregates][:2],
                         [("mean", 0.668, 0.4), ("median", 0.66, 0)])
        self.assertEqual(json.loads(aggregates[0].params), {"offset": 1, "repetitions": 5})

    def test_a_refusal_by_the_database_stores_nothing_of_its_call(self):
        import sqlalchemy as sa
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"))
        before = self.stored()
        # The database refuses the second file's run, after taking the first's.
        engine = sa.create_engine(self.url, future=True)
        with engine.begin() as conn:
            if SERVER:
                conn.execute(sa.text(
                    "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN IF NEW.file = 'refused.json' THEN "
                    "RAISE EXCEPTION 'refused by the test'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql"))
                conn.execute(sa.text("CREATE TRIGGER refuse BEFORE INSERT ON runs FOR EACH ROW EXECUTE FUNCTION refuse()"))
            else:
                conn.execute(sa.text("CREATE TRIGGER refuse BEFORE INSERT ON runs WHEN NEW.file = 'refused.json' "
                                     "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"))
        engine.dispose()
        first = machine_file(self.folder, "lab_b.json", "amd")
        cases = [
            # the second file, what the line says
            (machine_file(self.folder, "lab_aggregates.json", "amd", "refused.json"), "refused by the test"),
            # a cache size no database column holds
            (machine_file(self.folder, "lab_aggregates.json", "amd", changed={"cache_l2": str(1 << 70)}), ""),
        ]
        for second, says in cases:
            with self.subTest(says or "out of range"):
                done = self.archive("add", first, second, rc=2)
                self.assertEqual(done.stderr.splitlines(), [done.stderr.strip()])
                self.assertTrue(done.stderr.startswith("archive: "), done.stderr)
                self.assertIn(says, done.stderr)
                # Nothing is said stored that is not.
                self.assertEqual(done.stdout, "")
                self.assertEqual(self.stored(), before)

    def test_a_file_that_is_not_xmmlab_json_stores_nothing_of_its_call(self):
        good = machine_file(self.folder, "lab_b.json", "amd")
        with open(os.path.join(FIXTURES, "lab_a.json"), encoding="utf-8") as f:
            text = f.read()
        cases = [
            # file, content, what the line says
            ("truncated.json", b'{"context": {', "not JSON"),
            ("plain.json", json.dumps({"context": {}, "benchmarks": {}}).encode(), "no list of benchmarks"),
            ("benchmark.json", json.dumps({"context": {}, "benchmarks": []}).encode(), "no families"),
            # nothing to compare
            ("no_cases.json", json.dumps({"context": {"families": "report", "default_families": "report"},
                                          "benchmarks": []}).encode(), "no case measured"),
            ("no_cycles.json", json.dumps({"context": {"families": "report", "default_families": "report"},
                                           "benchmarks": [{"name": "movd_movd_lt", "real_time": 3.1},
                                                          {"name": "movdqu_ld_tp/offset:0", "error_occurred": True,
                                                           "error_message": "skipped"}]}).encode(),
             "no case measured"),
            ("word.json", text.replace('"cycles_per_op": 0.5', '"cycles_per_op": "0.5"', 1).encode(),
             "cycles_per_op is not a number"),
            ("broken.json.xz", b"not xz at all", "not xz"),
            ("missing.json", None, "No such file"),
        ]
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"))
        before = self.stored()
        for name, content, why in cases:
            with self.subTest(name):
                path = os.path.join(self.folder, name)
                if content is not None:
                    with open(path, "wb") as f:
                        f.write(content)
                done = self.archive("add", good, path, rc=2)
                self.assertEqual(done.stderr.splitlines(), [done.stderr.strip()])
                self.assertTrue(done.stderr.startswith(f"archive: {path}: "), done.stderr)
                self.assertIn(why, done.stderr)
                self.assertEqual(self.stored(), before)

    def test_show_gives_the_median_of_the_confirmed_repetitions_per_machine(self):
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"),
                     machine_file(self.folder, "lab_aggregates.json", "intel"),
                     machine_file(self.folder, "lab_b.json", "amd"))
        intel, amd = LABELS["intel"], LABELS["amd"]
        cases = [
            # case, machine, status, median, confirmed of all, low..high
            ("movdqu_ld_tp/offset:0", intel, "confirmed", 0.40, (3, 3), (0.39, 0.41)),
            ("movdqu_ld_tp/offset:0", amd, "confirmed", 0.60, (3, 3), (0.58, 0.62)),
            # one repetition confirmed: its figure alone, not the median of both
            ("sweep/movdqu_st_tp/offset:0", intel, "confirmed", 0.5, (1, 2), (0.5, 0.5)),
            # none confirmed: the median of all, marked
            ("movdqu_st_tp/offset:1", amd, "unconfirmed", 0.53, (0, 3), (0.52, 0.6)),
            # aggregates only, none flagged / two of five flagged
            ("movdqa_ld_tp/offset:0", intel, "confirmed", 0.507, (5, 5), (0.506, 0.508)),
            ("movdqu_ld_tp/offset:1", intel, "unconfirmed", 0.66, (0, 5), (0.65, 0.67)),
            ("wide/zmm/vmovdqu64_ld_tp/offset:1", amd, "skipped", None, (0, 0), (None, None)),
        ]
        records = self.records()
        for case, machine, status, median, counts, spread in cases:
            with self.subTest(case=case, machine=machine):
                r = records[(case, machine)]
                self.assertEqual(r["status"], status)
                self.assertEqual((r["confirmed"], r["repetitions"]), counts)
                for got, want in zip((r["median"], r["low"], r["high"]), (median, *spread)):
                    if want is None:
                        self.assertIsNone(got)
                    else:
                        self.assertAlmostEqual(got, want)
        # In nanoseconds from aggregates too: the median's, not the mean's.
        for case, ns in (("movdqa_ld_tp/offset:0", 0.1449), ("movdqu_ld_tp/offset:1", 0.1886),
                         ("movdqu_ld_tp/offset:0", None)):  # lab_a.json holds no ns_per_op
            with self.subTest(case=case, unit="ns"):
                self.assertEqual(records[(case, intel)]["ns"], ns)
        # A case one machine never ran has no record there.
        self.assertNotIn(("movd_movdqa_ld_lt/same/offset:0", intel), records)
        self.assertIn(("movd_movdqa_ld_lt/same/offset:0", amd), records)

        # --cases chooses; the table and CSV say the same.
        chosen = self.records("--cases", "^movdqu_st_tp/")
        self.assertEqual(set(chosen), {("movdqu_st_tp/offset:1", amd), ("movdqu_st_tp/offset:1", intel)})
        csv_lines = self.archive("show", "--cases", "^movdqu_st_tp/", "--format", "csv").stdout.splitlines()
        self.assertEqual(csv_lines[0].split(","), ["case", "machine", "label", "status", "median", "confirmed",
                                                   "repetitions", "low", "high"])
        self.assertEqual(len(csv_lines), 3)
        table = self.archive("show", "--cases", "^(movdqu_st_tp/|wide/zmm/)").stdout
        line = next(t for t in table.splitlines() if t.startswith("movdqu_st_tp/offset:1 "))
        self.assertIn("0.510 3/3 0.500..0.520", line)
        self.assertIn("0.530? 0/3 0.520..0.600", line)
        self.assertIn("skipped", table)
        self.archive("show", "--cases", "(", rc=2)

    def test_figures_the_host_moves_are_shown_and_set_apart_by_their_spreads(self):
        # Beyond the core's caches each figure carries the spread of its
        # moments; at 1 GiB #2's load stream lies 10% above #1's within
        # their spreads, its chase 43% above and beyond them.
        def spread_run(machine, figures):
            tsc_hz = float(MACHINES[machine]["tsc_hz"])
            entries = []
            for name, (cycles, low, high) in figures.items():
                entry = {"name": name, "run_name": name, "run_type": "iteration", "repetitions": 1,
                         "repetition_index": 0, "iterations": 1, "cycles_per_op": cycles,
                         "ticks_per_op": cycles * tsc_hz / 4e9, "ns_per_op": cycles / 4, "unstable": 0.0,
                         "size": float(name.split("size:")[1].split("/")[0]), "pages": 4096.0, "offset": 0.0}
                if low is not None:
                    entry.update(moves=float(high / low - 1 > 0.01), spread=high / low - 1, moments=8.0,
                                 cycles_per_op_low=low, cycles_per_op_high=high, ns_per_op_low=low / 4,
                                 ns_per_op_high=high / 4)
                entries.append(entry)
            path = os.path.join(self.folder, f"{machine}-spread.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump({"context": {"date": "2026-12-14T23:00:00+00:00", "families": "report mem",
                                       "default_families": "report", **MACHINES[machine]}, "benchmarks": entries}, f)
            return path

        stream, chase = "mem/movdqa_ld_tp/offset:0/size:{}/pages:4k", "mem/movd_movdqa_ld_lt/random/offset:0/size:{}/pages:4k"
        small, large = 4096, 1073741824
        self.archive("add", spread_run("intel", {stream.format(small): (0.5, None, None),
                                                 stream.format(large): (4.0, 3.6, 4.6),
                                                 chase.format(small): (9.0, None, None),
                                                 chase.format(large): (1400.0, 1350.0, 1450.0)}),
                     spread_run("amd", {stream.format(small): (0.5, None, None),
                                        stream.format(large): (4.4, 4.2, 5.0),
                                        chase.format(small): (9.0, None, None),
                                        chase.format(large): (2000.0, 1900.0, 2100.0)}))
        r = self.records()[(stream.format(large), LABELS["intel"])]
        self.assertEqual((r["status"], r["median"], r["low"], r["high"]), ("moves", 4.0, 3.6, 4.6))
        self.assertEqual((r["ns"], r["ns_low"], r["ns_high"]), (1.0, 0.9, 1.15))
        self.assertEqual(self.records()[(stream.format(small), LABELS["intel"])]["status"], "confirmed")
        table = self.archive("show", "--cases", "size:1073741824").stdout
        self.assertIn("4.000~ 1/1 3.600..4.600", table)
        site = os.path.join(self.folder, "site")
        self.archive("page", site)
        row = next(row for row in Page(os.path.join(site, "index.html")).table("summary")[1:]
                   if row[0].startswith("L1 to DRAM"))
        self.assertEqual(row[1], "A load stream: 0.500 at 4 KiB, 4.00~ at 1 GiB (\u00d78.00). A random chase: "
                                 "9.00 at 4 KiB, 1400~ at 1 GiB (\u00d7155.56).")
        self.assertIn("at 1 GiB 4.40 against 4.00 cycles: \u00d71.10 (within their spreads: not told apart)", row[3])
        self.assertIn("at 1 GiB 2000 against 1400 cycles: \u00d71.43 (beyond their spreads)", row[3])

    def test_without_db_the_archive_is_xmmlab_db_else_a_file_in_the_current_folder(self):
        if SERVER:
            self.skipTest("the default archive is an SQLite file")
        run = machine_file(self.folder, "lab_a.json", "intel")
        elsewhere = os.path.join(self.folder, "elsewhere.sqlite")
        env = {k: v for k, v in os.environ.items() if k != "XMMLAB_DB"}
        for extra, made in (({}, os.path.join(self.folder, "xmmlab-results.sqlite")),
                            ({"XMMLAB_DB": elsewhere}, elsewhere)):
            with self.subTest(extra=extra):
                done = subprocess.run([os.path.join(TOOLS, "archive"), "add", run], cwd=self.folder,
                                      env={**env, **extra}, capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(os.path.exists(made))
                os.remove(made)

    def test_a_db_that_is_no_archive_gives_one_line_and_status_2(self):
        cases = [
            # --db, what the line says
            ("", "--db: empty"),
            ("mysql://user:secret@localhost/xmmlab", "mysql://user:***@localhost/xmmlab: not a database"),
            ("oracle://x", "it takes an SQLite file (a path, or sqlite:///PATH) or postgresql://"),
            ("sqlite://", "in memory keeps nothing"),
            ("sqlite:///:memory:", "in memory keeps nothing"),
            ("postgresql+nosuchdriver://archive@localhost/x", "postgresql+nosuchdriver"),
        ]
        run = machine_file(self.folder, "lab_a.json", "intel")
        for db, says in cases:
            with self.subTest(db=db):
                for args in (["add", run], ["runs"]):
                    done = subprocess.run([os.path.join(TOOLS, "archive"), "--db", db, *args], cwd=self.folder,
                                          capture_output=True, text=True)
                    self.assertEqual((done.returncode, done.stdout), (2, ""))
                    self.assertEqual(done.stderr.splitlines(), [done.stderr.strip()])
                    self.assertIn(says, done.stderr)
                    self.assertNotIn("secret", done.stderr)
        # No archive made in its place.
        self.assertEqual(os.listdir(self.folder), [os.path.basename(run)])

    def test_help_and_a_closed_pipe(self):
        for args in (["--help"], ["show", "--help"], ["page", "-h"]):
            with self.subTest(args):
                done = self.archive(*args)
                self.assertIn("usage: tools/archive ", done.stdout)
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"))
        for args in (["show"], ["show", "--format", "csv"], ["show", "--format", "json"], ["runs"], ["machines"]):
            with self.subTest(args):
                self.assertEqual(into_closed_pipe([os.path.join(TOOLS, "archive"), "--db", self.url, *args]),
                                 ("", 141))

    def test_a_page_folder_that_cannot_be_written_gives_one_line_and_status_2(self):
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"))
        for folder in unwritable_folders(self.folder):
            with self.subTest(folder):
                done = self.archive("page", folder, rc=2)
                self.assertEqual(done.stdout, "")
                self.assertEqual(done.stderr.splitlines(), [done.stderr.strip()])
                self.assertTrue(done.stderr.startswith(f"archive: {folder}: cannot "), done.stderr)

    def test_an_archive_from_a_newer_tool_is_refused_and_left_alone(self):
        import sqlalchemy as sa
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"))
        engine = sa.create_engine(self.url, future=True)
        with engine.begin() as conn:
            conn.execute(sa.text("UPDATE archive_meta SET value = '99' WHERE key = 'schema_version'"))
        for args in (["runs"], ["show"], ["add", machine_file(self.folder, "lab_b.json", "amd")]):
            with self.subTest(args[0]):
                done = self.archive(*args, rc=2)
                self.assertIn("schema version 99, newer than this tools/archive's", done.stderr)
        with engine.begin() as conn:
            self.assertEqual(conn.execute(sa.text("SELECT count(*) FROM runs")).scalar(), 1)
        engine.dispose()

    def test_a_page_again_into_its_folder_shows_the_archive_as_it_now_is(self):
        site = os.path.join(self.folder, "site")
        # The latest run (by its date) names no forward family: the forward
        # run's cases are still that family's, not default rows.
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel",
                                         changed={"date": "2026-12-14T09:00:00+00:00"}))
        self.archive("page", site)
        # A figure the machine no longer has, and a machine no longer there.
        open(os.path.join(site, "m1", "gone.svg"), "w").close()
        os.mkdir(os.path.join(site, "m9"))
        # A brand with characters HTML holds dear.
        self.archive("add", machine_file(self.folder, "forward.json", "intel"),
                     machine_file(self.folder, "lab_b.json", "amd", changed={"cpu_brand": "EPYC <Turin> & co"}))
        self.archive("page", site)
        self.assertEqual(sorted(os.listdir(site)), ["index.html", "m1", "m2"])
        page = Page(os.path.join(site, "index.html"))
        for m in ("m1", "m2"):
            files = [os.path.relpath(os.path.join(top, name), site) for top, _, names in os.walk(os.path.join(site, m))
                     for name in names]
            self.assertEqual(sorted(files), sorted(src for src in page.images if src.startswith(m + "/")))
        self.assertIn("m1/forward-matrix.svg", page.images)
        # Each machine's header counts its own rows, and the confirmed ones
        # among them: one of AMD's five is not.
        machines = [cell for cell in page.table("default-rows")[0] if re.match(r"#\d ", cell)]
        self.assertTrue(machines[1].startswith("#2 EPYC <Turin> & co (AuthenticAMD"), machines)
        self.assertEqual([re.search(r"\d+ of \d+ confirmed$", cell).group() for cell in machines[:2]],
                         ["5 of 5 confirmed", "4 of 5 confirmed"])

    def test_the_page_sets_every_machine_side_by_side(self):
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"),
                     machine_file(self.folder, "forward.json", "intel"),
                     machine_file(self.folder, "lab_mem.json", "intel"),
                     machine_file(self.folder, "lab_b.json", "amd"))
        site = os.path.join(self.folder, "site")
        self.archive("page", site)
        page = Page(os.path.join(site, "index.html"))
        table = page.table("default-rows")
        header = table[0]
        for label in LABELS.values():
            self.assertTrue(any(label in cell for cell in header), header)
        rows = {row[0]: row for row in table[1:] if row}
        # case, #1 (Intel) and the three Golden Cove dumps its caches find,
        # #2 (AMD) and the two Zen 5 dumps beside it, #2 / #1
        self.assertEqual(len(header), 9, header)
        self.assertTrue(all(h.startswith("Golden Cove, big core, published") for h in header[2:5]), header)
        self.assertTrue(all(h.startswith("Zen 5, published") for h in header[6:8]), header)
        # The round trip beside the dumps' (a default row that measures it the
        # same way); the report's streams walk 12 KiB: no published figure.
        self.assertEqual(rows["movd_movd_lt"][1:8], ["7.000", "3.98", "3.98", "4.00", "7.000", "8.95", "8.95"])
        self.assertEqual(rows["movdqa_st_tp/offset:0"][1:8], ["0.500", "", "", "", "0.600", "", ""])
        self.assertIn("0.530?", " ".join(rows["movdqu_st_tp/offset:1"]))
        # B/A, marked where a figure was not confirmed.
        self.assertEqual(rows["movdqu_ld_tp/offset:0"][8], "1.500")
        self.assertEqual(rows["movdqu_st_tp/offset:1"][8], "1.039?")
        # In nanoseconds, a published figure by its dump's own clock: 3.98
        # cycles at 3187 MHz, 4.00 at 998 MHz (the i3-1220P's dump), 8.95
        # at 4300 MHz. (lab_b.json, of #2, records no time: "?".)
        in_ns = Page(os.path.join(site, "index.html"), "ns").table("default-rows")
        self.assertEqual(next(row for row in in_ns if row[0] == "movd_movd_lt")[2:8],
                         ["1.25", "1.25", "4.01", "?", "2.08", "2.08"])
        self.assertIn("ns by its own clock (998.37 MHz)", in_ns[0][4])
        # Every image is there and is an SVG; a title counts the confirmed points.
        self.assertTrue(page.images)
        texts = {}
        for src in page.images:
            root = ET.parse(os.path.join(site, src)).getroot()
            self.assertTrue(root.tag.endswith("svg"), src)
            texts[src] = " ".join(t.text or "" for t in root.iter() if t.tag.endswith("text"))
        for figure in ("sweep", "split-line", "wide", "mem-streams", "forward-matrix"):
            self.assertTrue(any(figure in src for src in page.images), (figure, page.images))
        # Each machine's figures are drawn from its own runs alone.
        sweeps = [texts[src] for src in page.images if src.endswith("/sweep.svg")]
        self.assertEqual(len(sweeps), 2)
        self.assertTrue(all("9 of 10 points confirmed" in t for t in sweeps), sweeps)
        self.assertEqual(sum("Intel(R) Xeon(R) Processor" in t for t in sweeps), 1)

    def test_published_figures_stand_beside_the_machines_they_match(self):
        golden, zen5 = "Golden Cove, big core, published", "Zen 5, published"
        cases = [
            # machines, names given, the heads after "case" (how they start),
            # movd_movd_lt's cells, how each machine's dumps matched
            (["amd"], {}, ["#1", zen5, zen5], ["7.000", "8.95", "8.95"], ["by CPUID: family 26, model 2 (02h)"]),
            # Under a hypervisor, model 167 (Rocket Lake's) against a 2 MiB L2.
            (["intel"], {}, ["#1", golden, golden, golden], ["7.000", "3.98", "3.98", "4.00"],
             ["by its caches: under a hypervisor"]),
            # A name of another vendor's core is not heard.
            (["amd"], {"1": "Golden Cove VM"}, ["#1 Golden Cove VM", zen5, zen5], ["7.000", "8.95", "8.95"],
             ["by CPUID: family 26, model 2 (02h)"]),
            (["intel", "amd"], {"1": "Golden Cove VM", "2": "zen 5 box"},
             ["#1 Golden Cove VM", golden, golden, golden, "#2 zen 5 box", zen5, zen5, "zen 5 box / Golden"],
             ["7.000", "3.98", "3.98", "4.00", "7.000", "8.95", "8.95", "1.000"],
             ['by the name given, "Golden Cove VM"', 'by the name given, "zen 5 box"']),
        ]
        for machines, names, heads, cells, hows in cases:
            with self.subTest(machines=machines, names=names):
                self.url = "sqlite:///" + os.path.join(self.folder, f"{'-'.join(machines)}{len(names)}.sqlite")
                self.archive("add", *(machine_file(self.folder, "lab_a.json" if m == "intel" else "lab_b.json", m)
                                      for m in machines))
                for machine, name in names.items():
                    self.archive("name", machine, name)
                site = os.path.join(self.folder, "site")
                self.archive("page", site)
                page = Page(os.path.join(site, "index.html"))
                table = page.table("default-rows")
                self.assertEqual(len(table[0]), 1 + len(heads), table[0])
                for got, want in zip(table[0][1:], heads):
                    self.assertTrue(got.startswith(want), (got, want))
                rows = {row[0]: row for row in table[1:] if row}
                self.assertEqual(rows["movd_movd_lt"][1:], cells)
                published = [row[-1] for row in page.table("machines")[1:]]
                self.assertEqual(len(published), len(hows))
                for got, want in zip(published, hows):
                    self.assertTrue(got.startswith(want), (got, want))

    def test_a_machine_is_named_and_shown_beside_cpuids_words(self):
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"),
                     machine_file(self.folder, "lab_b.json", "amd"))
        done = self.archive("name", "#2", "Zen 5 VM")
        self.assertEqual(done.stdout.strip(), f"#2: Zen 5 VM: {LABELS['amd']}")
        self.assertIn(f"#2  Zen 5 VM: {LABELS['amd']}  ", self.archive("machines").stdout)
        self.assertIn(("movdqu_ld_tp/offset:0", f"Zen 5 VM: {LABELS['amd']}"), self.records())
        self.archive("name", "2", "")
        self.assertIn(("movdqu_ld_tp/offset:0", LABELS["amd"]), self.records())
        for machine in ("3", "x", ""):
            with self.subTest(machine=machine):
                done = self.archive("name", machine, "nothing", rc=2)
                self.assertEqual(done.stderr, f"archive: name: no machine {machine} "
                                 "(tools/archive machines lists them)\n")

    def test_an_archive_of_the_schema_before_is_brought_up_to_date(self):
        import sqlalchemy as sa
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"))
        before = self.stored()
        engine = sa.create_engine(self.url, future=True)
        with engine.begin() as conn:  # as version 1 wrote it: machines without names
            conn.execute(sa.text("ALTER TABLE machines DROP COLUMN name"))
            conn.execute(sa.text("UPDATE archive_meta SET value = '1' WHERE key = 'schema_version'"))
        self.assertEqual(self.stored(), before)
        self.archive("name", "1", "Golden Cove VM")
        self.assertIn("#1  Golden Cove VM: ", self.archive("machines").stdout)
        with engine.begin() as conn:
            self.assertEqual(conn.execute(sa.text(
                "SELECT value FROM archive_meta WHERE key = 'schema_version'")).scalar(), "2")
        engine.dispose()

    def test_the_answers_and_the_core_clock(self):
        self.archive("add", answers_run(self.folder, "intel", 1.0, 3.5e9), answers_run(self.folder, "amd", 1.5, 3.0e9))
        site = os.path.join(self.folder, "site")
        self.archive("page", site)
        page = Page(os.path.join(site, "index.html"))
        answers = page.table("summary")[1:]
        cases = [
            # question, what #1's answer says, what the last column says
            ("Misalignment", "Loads: 0.657, not confirmed, 0.647, 0.647 against 0.497 (\u00d71.30). Stores: 0.696, "
             "0.696, 0.716, 0.696 against 0.497 (\u00d71.40). (rests on 9 of 10 cases confirmed)",
             "loads aligned: 0.746 against 0.497 cycles: \u00d71.50; loads 1 byte off: 0.985 against 0.657 cycles: "
             "\u00d71.50; loads 4 bytes off: 0.970 against 0.647 cycles: \u00d71.50; loads 8 bytes off: 0.970 against "
             "0.647 cycles: \u00d71.50; stores aligned: 0.746 against 0.497 cycles: \u00d71.50; stores 1 byte off: 1.04 "
             "against 0.696 cycles: \u00d71.50; stores 2 bytes off: 1.04 against 0.696 cycles: \u00d71.50; stores 4 "
             "bytes off: 1.07 against 0.716 cycles: \u00d71.50; stores 8 bytes off: 1.04 against 0.696 cycles: "
             "\u00d71.50; confirmed on neither: loads 2 bytes off"),
            # offset 49 of the line split stores never confirmed; the aligned
            # offsets' figure leaves the flagged repetitions out
            ("Line split", "Loads: 0.995 against 0.497 (\u00d72.00). Stores: 0.995 against 0.497 (\u00d72.00). "
             "(rests on 13 of 14 cases confirmed)", None),
            ("MOVDQA, MOVDQU, LDDQU", "Loads 0.497, 0.497, 0.507: 2% apart at most; stores (MOVDQA, MOVDQU) "
             "0.497, 0.497: the same; a MOVD round trip through memory 8.96, 8.96, 9.15: 2% apart at most.", None),
            ("Store-to-load forwarding", "A load of the whole store (same address) forwarded at 2 of the 3 store "
             "offsets measured (2 confirmed), one 1-15 bytes off it at 0 of the 2 such pairs measured (2 confirmed). "
             "Forwarded: 7.31; not forwarded: 20.9 (\u00d72.86). "
             "(rests on 4 of 5 overlapping cases confirmed)", None),
            ("L1 to DRAM", "A load stream: 0.497 at 4 KiB, 4.68 at 1 GiB (\u00d79.40). A random chase: 7.96 at 4 KiB, "
             "22.9 at 1 MiB (\u00d72.87). (rests on 5 of 6 cases confirmed)",
             "a load stream (MOVDQA, cycles per transfer): at the working sets both confirmed (4 KiB, 1 MiB, 1 GiB): "
             "at 4 KiB 0.746 against 0.497 cycles: \u00d71.50; at 1 GiB 7.01 against 4.68 cycles: \u00d71.50; from 4 KiB "
             "to 1 GiB: \u00d79.40 against \u00d79.40; a random chase (cycles per step): at the working sets both "
             "confirmed (4 KiB, 1 MiB): at 4 KiB 11.9 against 7.96 cycles: \u00d71.50; at 1 MiB 34.3 against 22.9 "
             "cycles: \u00d71.50; from 4 KiB to 1 MiB: \u00d72.88 against \u00d72.87"),
        ]
        for question, first, between in cases:
            with self.subTest(question):
                row = next(row for row in answers if row[0].startswith(question))
                self.assertEqual(row[1], first)
                if between:
                    self.assertEqual(row[3], between)
        machines_table = " ".join(" ".join(row) for row in page.table("machines"))
        self.assertIn("3.50 GHz", machines_table)
        self.assertIn("3.00 GHz", machines_table)
        # The pair's ratio, B/A in time as in cycles: #2's figures are 1.5
        # times #1's, its core runs at 3.0 GHz against 3.5.
        for unit, cells, ratio in (("cy", ["0.497", "0.746"], "1.500"), ("ns", ["0.142", "0.249"], "1.750")):
            with self.subTest(unit=unit):
                table = Page(os.path.join(site, "index.html"), unit).table("default-rows")
                # The machines' columns, not the published ones beside them.
                mine = [i for i, head in enumerate(table[0]) if head.startswith("#")][:2]
                row = next(row for row in table if row[0] == "movdqa_ld_tp/offset:0")
                self.assertEqual([row[i] for i in mine] + row[-1:], cells + [ratio])

    def test_every_machines_figures_lie_within_the_axes_they_share(self):
        # The second machine's figures are 1.5 times the first's: axes kept
        # to the first's would cut them off.
        self.archive("add", answers_run(self.folder, "intel", 1.0, 3.5e9), answers_run(self.folder, "amd", 1.5, 3.0e9))
        site = os.path.join(self.folder, "site")
        self.archive("page", site)
        checked = []
        for src in Page(os.path.join(site, "index.html")).images:
            path = os.path.join(site, src)
            marked, outside = markers_outside(path)
            if not marked:
                continue  # bars and a heat map
            with self.subTest(src):
                self.assertEqual(outside, [])
                # and none left out of the figure
                points = re.search(r"of (\d+) points confirmed", " ".join(svg_texts(path)))
                self.assertEqual(marked, int(points.group(1)))
            checked.append(src)
        # in cycles and in nanoseconds alike
        self.assertEqual(sorted(checked), sorted(f"m{m}/{unit}{figure}.svg" for m in (1, 2) for unit in ("", "ns/")
                                                 for figure in ("split-line", "split-page", "mem-streams",
                                                                "mem-chases")))

    def test_a_machines_figures_are_titled_with_its_latest_run(self):
        # Stored before the earlier run: the latest by date, not the last stored.
        self.archive("add", machine_file(self.folder, "lab_b.json", "intel", "late.json",
                                         changed={"date": "2026-12-14T09:00:00+00:00", "tsc_hz": "2612000000"}),
                     machine_file(self.folder, "lab_a.json", "intel", "early.json",
                                  changed={"date": "2026-12-10T09:00:00+00:00"}))
        site = os.path.join(self.folder, "site")
        self.archive("page", site)
        drawn = ["report.svg", "split-line.svg", "sweep.svg", "wide.svg"]
        self.assertEqual(sorted(os.listdir(os.path.join(site, "m1"))), ["ns"] + drawn)
        # in nanoseconds, the figures whose runs recorded them
        in_ns = sorted(os.path.join("ns", name) for name in os.listdir(os.path.join(site, "m1", "ns")))
        for figure in drawn + in_ns:
            with self.subTest(figure):
                title = " ".join(svg_texts(os.path.join(site, "m1", figure)))
                self.assertIn(f"{LABELS['intel']}, 2026-12-14", title)
                self.assertNotIn("2026-12-10", title)

    def test_only_add_makes_an_archive(self):
        site = os.path.join(self.folder, "site")
        if SERVER:  # a database that holds no archive yet
            command, where, cwd = [os.path.join(TOOLS, "archive"), "--db", self.url], self.url, None
        else:  # a mistyped file name
            command, cwd = [os.path.join(TOOLS, "archive"), "--db", "typo.sqlite"], self.folder
            where = os.path.join(self.folder, "typo.sqlite")
        for args in (["machines"], ["runs"], ["show"], ["name", "1", "Zen 5 VM"], ["page", site]):
            with self.subTest(args[0]):
                done = subprocess.run(command + args, cwd=cwd, capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (
                    2, "", f"archive: {where}: no archive there (tools/archive add RUN.json makes one)\n"))
                # Nothing made: no file, no table, no page.
                self.assertEqual(os.listdir(self.folder), [])
                if SERVER:
                    import sqlalchemy as sa
                    engine = sa.create_engine(self.url, future=True)
                    self.assertEqual(sa.inspect(engine).get_table_names(), [])
                    engine.dispose()
        # add makes it; then every command reads it.
        run = machine_file(self.folder, "lab_a.json", "intel")
        self.assertEqual(subprocess.run(command + ["add", run], cwd=cwd).returncode, 0)
        self.assertIn("runs: 1", subprocess.run(command + ["machines"], cwd=cwd, capture_output=True,
                                                text=True).stdout)

    def test_a_refused_or_interrupted_call_leaves_the_archive_and_the_page_as_they_were(self):
        import sqlalchemy as sa
        self.archive("add", machine_file(self.folder, "lab_a.json", "intel"),
                     machine_file(self.folder, "lab_mem.json", "amd"))
        site = os.path.join(self.folder, "site")
        self.archive("page", site)
        with open(os.path.join(site, "notes.txt"), "w") as f:
            f.write("kept\n")
        # A machine whose figures would be redrawn, and a new one.
        self.archive("add", machine_file(self.folder, "lab_b.json", "intel"),
                     machine_file(self.folder, "forward.json", "amd", changed={"cpu_stepping": "2"}))
        page = folder_bytes(site)

        def archive():
            """The SQLite file's bytes; on a server, all it shows."""
            if SERVER:
                return self.stored()
            with open(sa.engine.make_url(self.url).database, "rb") as f:
                return f.read()
        before = archive()
        fifo, missing = os.path.join(self.folder, "fifo.json"), os.path.join(self.folder, "missing.sqlite")
        os.mkfifo(fifo)
        tool = [os.path.join(TOOLS, "archive"), "--db", self.url]
        cases = [
            # what, how it ends: (status, standard output, standard error)
            ("page, Ctrl-C", lambda: signalled(tool + ["page", site]), (130, "", "archive: interrupted\n")),
            ("page, SIGTERM", lambda: signalled(tool + ["page", site], signal.SIGTERM),
             (143, "", "archive: terminated\n")),
            ("add, Ctrl-C while it reads", lambda: signalled(tool + ["add", machine_file(
                self.folder, "lab_gaps.json", "amd"), fifo], fifo=fifo), (130, "", "archive: interrupted\n")),
            ("page of an archive not there", lambda: ended(subprocess.run(
                [os.path.join(TOOLS, "archive"), "--db", missing, "page", site], capture_output=True, text=True)),
             (2, "", f"archive: {missing}: no archive there (tools/archive add RUN.json makes one)\n")),
        ]
        for what, ran, ending in cases:
            with self.subTest(what):
                self.assertEqual(ran(), ending)
                self.assertEqual(folder_bytes(site), page)
                self.assertEqual(archive(), before)
        # Uninterrupted, the page is the archive's as it now is.
        self.archive("page", site)
        self.assertEqual(sorted(os.listdir(site)), ["index.html", "m1", "m2", "m3", "notes.txt"])
        self.assertNotEqual(folder_bytes(site)["index.html"], page["index.html"])


    def test_pair_cells_set_like_against_like(self):
        # Two machines that differ where real ones do: #1 confirms the
        # stores misaligned by 8 only, few of its forwarding cases, its
        # stream at 4 KiB and 1 MiB; #2 confirms four offsets, most of the
        # forwarding cases, its stream at 1 MiB and 1 GiB. Some of #2's
        # figures are its own, so that a figure pooled over other cases than
        # #1's would give another ratio.
        first = answers_run(self.folder, "intel", 1.0, 3.5e9, figures={
            "mem/movd_movdqa_ld_lt/random/offset:0/size:1048576/pages:4k": 24.0},
            unconfirmed={"movdqu_st_tp/offset:1", "movdqu_st_tp/offset:2", "movdqu_st_tp/offset:4",
                         "forward/movdqu/store:8/load:+0", "forward/movdqu/store:8/load:-8",
                         "mem/movdqa_ld_tp/offset:0/size:1073741824/pages:4k"})
        second = answers_run(self.folder, "amd", 1.5, 3.0e9, figures={
            "movdqu_st_tp/offset:8": 0.9, "forward/movdqu/store:0/load:+4": 24.0,
            "forward/movdqu/store:8/load:+0": 9.0,
            "mem/movd_movdqa_ld_lt/random/offset:0/size:1048576/pages:4k": 40.0},
            unconfirmed={"mem/movdqa_ld_tp/offset:0/size:4096/pages:4k"})
        self.archive("add", first, second)
        site = os.path.join(self.folder, "site")
        self.archive("page", site)
        pairs = {unit: {question: row[3] for row in Page(os.path.join(site, "index.html"), unit).table("summary")[1:]
                        for question in ("Misalignment", "Store-to-load", "L1") if row[0].startswith(question)}
                 for unit in ("cy", "ns")}
        # A confirmed repetition of a case is at 0.99 or 1.00 times its
        # figure: the figure is 0.995 times it, on either machine.
        cases = [
            # question, unit, what the pair's cell says (#2 against #1)
            # Offset by offset: #2's store at 8 against #1's, not #2's four
            # pooled (x1.52); the offsets #1 did not confirm are named.
            ("Misalignment", "cy", "stores 8 bytes off: 1.34 against 0.696 cycles: \u00d71.93"),
            ("Misalignment", "cy", "not confirmed on #1: stores 1 byte off, stores 2 bytes off, stores 4 bytes off"),
            ("Misalignment", "cy", "confirmed on neither: loads 2 bytes off"),
            # In time: each run's own clock, #1's core at 3.5 GHz, #2's at 3.
            ("Misalignment", "ns", "stores 8 bytes off: 0.448 against 0.199 ns: \u00d72.25"),
            # Forwarded against forwarded, failed against failed, each on the
            # cases both machines confirmed so (#2's pooled: x1.67 and
            # x1.73), and #1's caveat beside each.
            ("Store-to-load", "cy", "forwarded: 10.9 against 7.26 cycles: \u00d71.50 (on the 1 case that forwarded on "
             "both) (#1: few: rests on 2 of 5 overlapping cases confirmed)"),
            ("Store-to-load", "cy", "not forwarded: 35.8 against 19.9 cycles: \u00d71.80 (on the 1 case that failed "
             "to forward on both) (#1: few: rests on 2 of 5 overlapping cases confirmed)"),
            ("Store-to-load", "ns", "forwarded: 3.63 against 2.08 ns: \u00d71.75"),
            # Only at the working sets both confirmed, the quantity named.
            ("L1", "cy", "a load stream (MOVDQA, cycles per transfer): at the working set both confirmed (1 MiB): "
             "at 1 MiB 1.04 against 0.696 cycles: \u00d71.50; "),
            ("L1", "cy", "a random chase (cycles per step): at the working sets both confirmed (4 KiB, 1 MiB): at "
             "4 KiB 11.9 against 7.96 cycles: \u00d71.50; at 1 MiB 59.7 against 23.9 cycles: \u00d72.50; from 4 KiB "
             "to 1 MiB: \u00d75.00 against \u00d73.00"),
            ("L1", "ns", "a load stream (MOVDQA, ns per transfer): at the working set both confirmed (1 MiB): "
             "at 1 MiB 0.348 against 0.199 ns: \u00d71.75"),
        ]
        for question, unit, said in cases:
            with self.subTest(question=question, unit=unit, said=said[:30]):
                self.assertIn(said, pairs[unit][question])
        # #2's caveat is not one: 4 of its 5 overlapping cases confirmed.
        self.assertNotIn("#2: few", pairs["cy"]["Store-to-load"])
        # No working set one machine did not confirm is compared.
        for size in ("4 KiB", "1 GiB"):
            self.assertNotIn(f"at {size} 1.", pairs["cy"]["L1"].split("a random chase")[0])


    def test_the_published_lines_like_for_like_and_why_they_differ(self):
        # #1 has the report's rows only; #2 the window family's two layouts
        # of the store 4 bytes off and the split family's page and line
        # splits at the place the report's stream splits them, and its load
        # 4 bytes off not confirmed.
        st4 = "movdqu_st_tp/offset:4"
        line, walk = "window/movdqu_st_tp/offset:4/window:64", "window/movdqu_st_tp/offset:4/window:2048"
        page, split = "split/page/movdqu_st_tp/offset:52", "split/line/movdqu_st_tp/offset:52"
        self.archive("add", answers_run(self.folder, "intel", 1.0, 3.5e9), answers_run(
            self.folder, "amd", 1.0, 3.0e9, unconfirmed={"movdqu_ld_tp/offset:4"},
            figures={st4: 0.708, line: 0.625, walk: 0.626, page: 22.0, split: 1.0},
            families="report split forward mem window"))
        site = os.path.join(self.folder, "site")
        self.archive("page", site)
        page_file = os.path.join(site, "index.html")

        def rows(table):
            """{case: its cells from the case on}: a line's first row carries
            the dump line before its case."""
            out = {}
            for cells in Page(page_file).table(table)[1:]:
                i = 0 if re.fullmatch(r"[\w/:+]+", cells[0]) else 1
                out[cells[i]] = cells[i:]
            return out
        # A confirmed repetition is at 0.99 or 1.00 times its figure: the
        # figure is 0.995 times it. #2's store: 0.704 against 0.622 in the
        # walk, 0.623 walked inside one page, 0.622 round one line; 21.9
        # cycles a page split, 0.995 a line split.
        zen5 = rows("like-m2")
        self.assertEqual(zen5[line][1:], ["the same way", "0.622", "0.622 (-0.0%)", "0.622 (-0.0%)", ""])
        self.assertEqual(zen5[st4][1:], [
            "another layout", "0.704", "0.622 (+13.3%)", "0.622 (+13.3%)",
            f"measured here: the page splits +0.082 (0.704 against 0.623 walked inside one page, {walk}: 20.9 cycles "
            f"a page split, one transfer in 256); the lines walked +0.001 (0.623 against 0.622 round one line, "
            f"{line}); a store that splits a page costs 21.9 cycles here ({page}), one that splits a line 0.995 "
            f"({split}): 0.623 ({walk}) + (21.9 - 0.995) / 256 = 0.704, against 0.704"])
        # Not confirmed: not compared.
        self.assertEqual(zen5["movdqu_ld_tp/offset:4"][1:],
                         ["another layout", "0.650?", "0.622 (+4.5%?)", "0.622 (+4.5%?)", ""])
        # #1: no window run, said so; its store told what was measured on Zen
        # 5, as measured there.
        golden = rows("like-m1")
        self.assertEqual(golden[line][1:], ["the same way", "not run", "0.996", "0.996", "1.001", ""])
        self.assertEqual(golden["movd_movd_lt"][2:6], ["3.980", "3.98 (+0.0%)", "3.98 (+0.0%)", "4.00 (-0.5%)"])
        said = golden[st4][-1]
        self.assertTrue(said.startswith(f"none of {line}, {walk}, {page}, {split} confirmed here; measured on the "
                                        "build machine's Zen 5 (AMD EPYC, family 26 model 2; docs/published.md), "
                                        "not here: "), said)
        with open(page_file, encoding="utf-8") as f:
            text = " ".join(f.read().split())
        self.assertIn("No run of #1 has the window family: 20 published streams have no case here that measures "
                      "them the same way", text)
        # #2 has one of them.
        self.assertIn("19 published streams have no case of its runs that measures them the same way", text)
        self.assertFalse("No run of #2" in text)

    def test_a_hypervisors_l3_that_no_part_of_the_core_carries_is_drawn_as_the_hypervisors(self):
        cases = [
            # L3 in the context, hypervisor, whether it is called the hypervisor's figure
            (str(480 << 20), "yes", True),
            (str(30 << 20), "yes", False),     # an Alder Lake's: a Golden Cove part carries it
            (str(480 << 20), "no", False),     # no hypervisor: CPUID's word is the core's
        ]
        for l3, hypervisor, doubted in cases:
            with self.subTest(l3=l3, hypervisor=hypervisor):
                self.url = "sqlite:///" + os.path.join(self.folder, f"{l3}-{hypervisor}.sqlite")
                self.archive("add", machine_file(self.folder, "lab_mem.json", "intel",
                                                 changed={"cache_l3": l3, "hypervisor": hypervisor}))
                self.archive("name", "1", "Golden Cove VM")
                site = os.path.join(self.folder, f"site-{l3}-{hypervisor}")
                self.archive("page", site)
                for src in ("m1/mem-streams.svg", "m1/ns/mem-streams.svg"):
                    root = ET.parse(os.path.join(site, src)).getroot()
                    text = " ".join(t.text or "" for t in root.iter() if t.tag.endswith("text"))
                    self.assertEqual("is the hypervisor's figure, not the core's: no Golden Cove part carries more "
                                     "than 112.5 MiB" in text, doubted, src)
                machines_table = " ".join(" ".join(row) for row in Page(os.path.join(site, "index.html"))
                                          .table("machines"))
                self.assertEqual("L3 480 MiB (the hypervisor's figure" in machines_table, doubted)


class WithoutServer(unittest.TestCase):
    """What needs no database server: an SQLite file's path, the page's
    figures."""

    @classmethod
    def setUpClass(cls):
        if SERVER:
            raise unittest.SkipTest("run with sqlite")

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="archive-test-")
        self.addCleanup(shutil.rmtree, self.folder)

    def test_an_sqlite_file_named_through_a_link_and_what_is_no_file(self):
        tool, run = os.path.join(TOOLS, "archive"), machine_file(self.folder, "lab_a.json", "intel")
        disk = os.path.join(self.folder, "disk")
        os.mkdir(disk)
        link = os.path.join(self.folder, "archive.sqlite")
        os.symlink("disk/real.sqlite", link)  # naming nothing yet
        # SQLite is given the file the link names, and keeps its journal
        # beside that file.
        self.assertEqual(archive_module().db_url(link), "sqlite:///" + os.path.join(os.path.realpath(disk),
                                                                                   "real.sqlite"))
        done = subprocess.run([tool, "--db", link, "add", run], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.islink(link))
        done = subprocess.run([tool, "--db", os.path.join(disk, "real.sqlite"), "runs"], capture_output=True, text=True)
        self.assertTrue(done.stdout.startswith("run 1  machine #1"), done.stdout)
        self.assertEqual(os.listdir(disk), ["real.sqlite"])
        fifo = os.path.join(self.folder, "fifo.sqlite")
        os.mkfifo(fifo)
        for db in (fifo, "/dev/null"):
            for args in (["add", run], ["runs"]):
                with self.subTest(db=db, command=args[0]):
                    done = subprocess.run([tool, "--db", db, *args], capture_output=True, text=True, timeout=60)
                    self.assertEqual(ended(done), (2, "", f"archive: {db}: not a regular file; an SQLite archive is "
                                                          "a file of its own\n"))
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertTrue(stat.S_ISCHR(os.lstat("/dev/null").st_mode))
        self.assertFalse(os.path.lexists("/dev/null-journal"))

    def test_the_pages_runs_say_which_xmmlab_made_them_and_the_policy_that_judged_them(self):
        sys.path.insert(0, TOOLS)
        from xmmtools.archive import page as archive_page

        def run(i, context):
            return types.SimpleNamespace(id=i, tsc_hz=None, date="2026-12-14", host="lab", cycles_source="perf",
                                         file=f"{i}.json", context=json.dumps(context))
        machines = [types.SimpleNamespace(id=1), types.SimpleNamespace(id=2)]
        recorded = {"policy": "agreement=0.004 shared_agreement=0.01 min_kept=1", "xmmlab_version": "0.1.0 (1a2b3c4)"}
        cases = [
            # the runs' contexts, the cells of their xmmlab and policy, what the page says of them
            ([{}, recorded], [("unknown", "not recorded (judged as agreement=0.004 shared_agreement=0.01)"),
                              ("0.1.0 (1a2b3c4)", "agreement=0.004 shared_agreement=0.01 min_kept=1")],
             "The runs were not judged by one policy: run 1: not recorded (judged as agreement=0.004 "
             "shared_agreement=0.01); run 2: agreement=0.004 shared_agreement=0.01 min_kept=1"),
            ([recorded, recorded], [("0.1.0 (1a2b3c4)", "agreement=0.004 shared_agreement=0.01 min_kept=1")] * 2,
             None),
        ]
        for contexts, cells, said in cases:
            with self.subTest(said):
                runs = {m.id: [run(m.id, context)] for m, context in zip(machines, contexts)}
                listed = archive_page.run_list(machines, {1: "a", 2: "b"}, runs, {}, {})
                table = ET.fromstring(listed.split("</table>")[0] + "</table>")
                heads = [th.text for th in table.iter("th")]
                rows = [[td.text for td in tr.iter("td")] for tr in table.iter("tr")][1:]
                got = [(row[heads.index("xmmlab")], row[heads.index("policy")]) for row in rows]
                self.assertEqual(got, cells)
                top = archive_page.judged(machines, runs)
                if said:
                    self.assertIn(said, listed)
                    self.assertIn(said, top)
                else:
                    self.assertEqual((top, "not judged by one" in listed), ("", False))

    def test_a_machines_mark_says_another_layout_for_the_lines_measured_so(self):
        sys.path.insert(0, TOOLS)
        from xmmtools import published
        from xmmtools.archive import page as archive_page
        # The report's rows for the aligned streams and the load misaligned
        # by 4, the window family's for the store misaligned by 4 and LDDQU,
        # the round trip the same way as the dumps.
        figures = {"movdqa_ld_tp/offset:0": 0.508, "movdqa_st_tp/offset:0": 0.5, "movdqu_ld_tp/offset:4": 0.649,
                   "window/movdqu_st_tp/offset:4/window:64": 0.625, "window/lddqu_ld_tp/offset:4/window:64": 0.626,
                   "movd_movd_lt": 9.0}
        records = {(case, 1): {"median": v, "low": v, "high": v, "status": "confirmed"} for case, v in figures.items()}
        zen5 = [d for d in published.load() if d.file.startswith("AuthenticAMD/AuthenticAMD0B40F40")]
        page = archive_page.among_published(zen5, [types.SimpleNamespace(id=1)], {1: "Zen 5 VM"}, records)
        marks = {g.get("id"): g.find(SVG + "title").text
                 for figure in re.findall(r"<svg.*?</svg>", page, re.S) for g in ET.fromstring(figure).iter(SVG + "g")
                 if (g.get("id") or "").endswith("-machine-1")}
        walk = "Zen 5 VM (another layout: the report's walk)"
        self.assertEqual(marks, {
            "misaligned-0-machine-1": f"{walk}: 0.649 against 0.508",
            "misaligned-1-machine-1": f"{walk}: 0.625 against 0.500",
            # 4 x (0.649 - 0.508), 4 x (0.625 - 0.5)
            "line-split-0-machine-1": f"{walk}: 0.564",
            "line-split-1-machine-1": f"{walk}: 0.500",
            "lddqu-0-machine-1": f"{walk}: 0.626 against 0.649",
            "round-trip-0-machine-1": "Zen 5 VM: 9.00",
        })
        self.assertIn("by its confirmed figures, some in another layout than the dumps'", page)


def main():
    global TOOLS, FIXTURES, SERVER
    TOOLS, FIXTURES, backend = sys.argv[1:4]
    TOOLS, FIXTURES = os.path.abspath(TOOLS), os.path.abspath(FIXTURES)
    if backend == "postgresql":
        try:
            SERVER = Postgres()
        except (RuntimeError, OSError, KeyError) as e:
            print(f"skipped: no PostgreSQL server of the test's own: {e}")
            return 77
    try:
        result = unittest.main(argv=sys.argv[:1] + sys.argv[4:], exit=False, verbosity=2).result  # then the tests to run, or all
    finally:
        if SERVER:
            SERVER.stop()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
