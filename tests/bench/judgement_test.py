#!/usr/bin/python3
"""bench/judgement's scoring on small hand-made traces.
usage: judgement_test.py BENCH_DIR FIXTURES_DIR XMMLAB [TEST...]

rounds.jsonl: a Zen 5 run in rounds, with placements and case lines (one
case confirmed by every measurement but left unstable by its case line);
old.jsonl: the same cases the old way, attempts and no case lines, the
result being a case's last measurement. Their sentinel readings are quiet
(a blip that puts the stores' mean at 0.84 but leaves their median at
0.501), busy, busy in the loads alone, or half empty. estimate.jsonl: a
core with no known figures, one case's measurements a quiet crowd at 1.000
to 1.003 and upward noise to 1.45 (median 1.05). sentinel.txt: readings as
text, two runs, the second's figures at its end. placements.jsonl: a Zen 5
run in rounds on two placements whose lines list every rule against a
measurement: movdqu offset 4 kept from a wrong pair by parts alone, movdqa
loads left unconfirmed by kept flagging right figures, stores caught by
two rules at once, movdqu offset 8 where two pairs agree (the lower is
taken), and movd_movd_lt measured twice in one batch (repetitions); its
readings and samples make each rule it lists, so that XMMLAB, judging
it again, finds them."""

import copy
import json
import lzma
import os
import subprocess
import sys
import tempfile
import unittest

BENCH = FIXTURES = XMMLAB = None
judgement = None
LD, ST, LD4, MOVD, ST1 = ("movdqa_ld_tp/offset:0", "movdqa_st_tp/offset:0", "movdqu_ld_tp/offset:4",
                          "movd_movd_lt", "movdqu_st_tp/offset:1")
LD8 = "movdqu_ld_tp/offset:8"


def load():
    """The package's scoring, bench/judgement's."""
    sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tools"))
    from xmmtools import judgement as module
    return module


def runs(*names):
    return [run for name in names for run in judgement.read_runs(os.path.join(FIXTURES, name))]


class Zen5(unittest.TestCase):
    """rounds.jsonl and old.jsonl against the Zen 5 table."""

    def setUp(self):
        self.runs = runs("rounds.jsonl", "old.jsonl")
        self.quiet = judgement.quiet_figures(self.runs)
        self.levels = judgement.sentinel_levels(self.runs, self.quiet)

    def test_case_results(self):
        rounds, old = self.runs
        # Case lines decide where there are any; the last measurement where not.
        self.assertEqual(rounds["cases"], {
            LD: {"cycles": 0.5078, "verdict": "confirmed"}, ST: {"cycles": 0.5001, "verdict": "confirmed"},
            LD4: {"cycles": 0.6479, "verdict": "confirmed"}, MOVD: {"cycles": 9.06, "verdict": "unstable"}})
        self.assertEqual(old["cases"][LD], {"cycles": 0.5082, "verdict": "confirmed"})
        self.assertEqual(len(rounds["measurements"]), 8)

    def test_measurements(self):
        t = judgement.score_measurements(self.runs, self.quiet, self.levels)
        a, q = t["all"], t["quiet"]
        self.assertEqual((a["scored"], a["right"], a["wrong"]), (14, 9, 4))
        self.assertEqual(a["right_flagged"], {"kept": 2, "agreement": 1})
        self.assertEqual(a["wrong_caught"], {"stores": 2})
        self.assertEqual([(run, case) for run, case, *_ in a["wrong_confirmed"]], [("rounds", LD4), ("old", ST1)])
        self.assertAlmostEqual(a["wrong_confirmed"][1][4], 0.7300 / 0.7075 - 1)
        # Quiet: the blip does not count; loads alone busy or half the stores
        # empty do.
        self.assertEqual((q["scored"], q["right"], q["wrong"]), (10, 7, 2))
        self.assertEqual(q["right_flagged"], {"kept": 2, "agreement": 1})
        self.assertEqual(len(q["wrong_confirmed"]), 2)

    def test_cases_and_host(self):
        rounds, old = self.runs
        self.assertEqual(judgement.score_cases(rounds, self.quiet),
                         {"cases": 4, "confirmed": 3, "right": 3, "wrong": 0, "unjudged": 0, "all_within": False})
        self.assertEqual(judgement.score_cases(old, self.quiet),
                         {"cases": 5, "confirmed": 4, "right": 3, "wrong": 1, "unjudged": 0, "all_within": False})
        self.assertEqual(judgement.host(rounds, self.levels), (5 / 8, (0.5, 2.7)))
        self.assertEqual(judgement.host(old, self.levels)[0], 5 / 6)
        spreads = judgement.spreads(self.runs)
        self.assertEqual(set(spreads), {LD, LD4})
        self.assertAlmostEqual(spreads[LD4], 0.6490 / 0.6479 - 1)

    def test_targets(self):
        tallies = judgement.score_measurements(self.runs, self.quiet, self.levels)
        per_run = [(judgement.score_cases(run, self.quiet), judgement.host(run, self.levels)[0])
                   for run in self.runs]
        # Two default runs: one that hardly waited for quiet, one that waited
        # out a busy stretch (its time says nothing of a quiet host).
        default_runs = [(5.0, 0.2, per_run[0][0]), (21.0, 15.5, per_run[1][0])]
        found = judgement.targets(tallies, per_run, judgement.spreads(self.runs), default_runs)
        self.assertEqual([(value, met) for _, value, met in found], [
            ("3 of 7 (42.9%)", False), ("1 cases (2 single measurements quiet but wrong)", False), ("0 of 2", False),
            ("worst 0.17%", True), ("2 of 2 (3/4, 4/5)", True),
            ("longest 5.0 s of 1; all default runs: median 13.0 s, longest 21.0 s", True), ("3/4, 4/5", True)])
        # A run that waited little but took longer than a fifth of the report.
        slow = judgement.targets(tallies, per_run, {}, [(9.0, 0.5, per_run[0][0])])
        self.assertEqual(slow[5][1:], ("longest 9.0 s of 1; all default runs: median 9.0 s, longest 9.0 s", False))

    def test_default_runs_confirming_all_but_two(self):
        # "at least 4 of 5" default runs leave at most two of their cases
        # unconfirmed: exactly 4 is enough.
        tallies = judgement.score_measurements(self.runs, self.quiet, self.levels)
        score = {n: {"cases": 32, "confirmed": n} for n in (32, 30, 29)}
        cases = [
            ((32, 30, 32, 29, 32), "4 of 5", True),
            ((30, 30, 30, 30, 30), "5 of 5", True),
            ((29, 32, 29, 32, 32), "3 of 5", False),
        ]
        for confirmed, value, met in cases:
            with self.subTest(value):
                found = judgement.targets(tallies, [], {}, [(4.0, 0.0, score[n]) for n in confirmed])
                self.assertEqual(found[4][1].split(" (")[0], value)
                self.assertEqual(found[4][2], met)

    def test_runs_confirming_every_case_within_the_target(self):
        rounds = self.runs[0]  # movd_movd_lt left unstable
        within = copy.deepcopy(rounds)
        for name, case in within["cases"].items():
            case.update(verdict="confirmed", cycles=self.quiet[name][0] * 1.004)
        scores = {True: judgement.score_cases(within, self.quiet), False: judgement.score_cases(rounds, self.quiet)}
        self.assertEqual((scores[True]["all_within"], scores[False]["all_within"]), (True, False))
        tallies = judgement.score_measurements(self.runs, self.quiet, self.levels)
        cases = [
            # each run: every case confirmed within 1%; the target's value, met
            ((False, True, True, True, True), "4 of 5", True),   # "at least 4 of 5": 4 is enough
            ((True, True, True, True, True), "5 of 5", True),
            ((True, False, True, False, True), "3 of 5", False),
        ]
        for runs, value, met in cases:
            with self.subTest(value):
                found = judgement.targets(tallies, [(scores[w], 1.0) for w in runs], {}, [])
                self.assertEqual(found[2][1:], (value, met))

    def test_xz_reads_as_plain(self):
        with tempfile.TemporaryDirectory() as tmp:
            packed = os.path.join(tmp, "old.jsonl.xz")
            with open(os.path.join(FIXTURES, "old.jsonl"), "rb") as f, lzma.open(packed, "wb") as out:
                out.write(f.read())
            self.assertEqual(judgement.read_runs(packed), [self.runs[1]])


class Placements(unittest.TestCase):
    """placements.jsonl: every rule, one by one, and the agreement replayed."""

    def setUp(self):
        self.runs = runs("placements.jsonl")
        self.quiet = judgement.quiet_figures(self.runs)
        self.names = judgement.rule_names(self.runs)

    def test_rules_one_by_one(self):
        levels = judgement.sentinel_levels(self.runs, self.quiet)
        t = judgement.score_measurements(self.runs, self.quiet, levels)["all"]
        self.assertEqual((t["scored"], t["every_rule"], t["right"], t["wrong"]), (21, 21, 15, 6))
        self.assertEqual(t["flags_right"], {"kept": 2})
        # Stores and kept both caught the wrong store figure: neither alone.
        self.assertEqual(t["catches_wrong"], {"parts": 1, "loads": 2, "stores": 1, "kept": 1, "round trip": 1})
        self.assertEqual(t["alone"], {"parts": 1, "loads": 2, "round trip": 1})

    def test_cases_judged_again(self):
        again, unclaimed = judgement.rejudged(XMMLAB, self.runs[0]["replay"])
        self.assertEqual(unclaimed, 0)
        # The two repetitions of movd_movd_lt told apart by their attempts.
        self.assertEqual([line["case"] for line in again][4:], [MOVD, MOVD])
        expected = [(0.6479, 4), (None, 4), (0.5002, 3), (0.64805, 4), (9.011, 2), (9.0225, 4)]
        for line, (want, want_taken) in zip(again, expected):
            self.assertEqual(line["measurements"], want_taken)
            self.assertAlmostEqual(line["cycles"] if line["verdict"] == "confirmed" else 0, want or 0)
        # Without parts the first two agree, 9.4% high; without kept the
        # loads' first two, right.
        for i, rule, want in ((0, "parts", (0.70825, 2)), (1, "kept", (0.50735, 2)), (0, "loads", (0.6479, 4))):
            line = judgement.rejudged(XMMLAB, self.runs[0]["replay"], rule)[0][i]
            self.assertEqual(line["verdict"], "confirmed")
            self.assertEqual(line["measurements"], want[1])
            self.assertAlmostEqual(line["cycles"], want[0])

    def test_replay(self):
        r = judgement.replay(self.runs, self.quiet, self.names, XMMLAB)
        self.assertEqual((r["cases"], r["confirmed"], r["right"], r["wrong"], r["mismatches"], r["unclaimed"]),
                         (6, 5, 5, 0, [], 0))
        self.assertEqual({rule: (w["wrong"], w["gained"]) for rule, w in r["without"].items()},
                         {"stores": (0, 0), "loads": (0, 0), "round trip": (0, 0), "kept": (0, 1), "halves": (0, 0),
                          "parts": (1, 0)})

    def altered(self, change):
        """The fixture's lines, `change` applied to them, read again."""
        with open(os.path.join(FIXTURES, "placements.jsonl")) as f:
            lines = [json.loads(line) for line in f]
        change(lines)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "altered.jsonl")
            with open(path, "w") as f:
                f.writelines(json.dumps(line) + "\n" for line in lines)
            return judgement.read_runs(path)

    def test_replay_differs_from_case_lines(self):
        def change(lines):
            results = [line for line in lines if line.get("result")]
            results[2]["verdict"] = "unstable"       # movdqa_st_tp/offset:0
            results[3]["cycles"] = 0.6490            # movdqu_ld_tp/offset:8: not the lower pair
            lines.insert(7, {"case": "x_tp", "attempt": 1, "placement": 0, "cycles": 1.0, "rules": []})
        r = judgement.replay(self.altered(change), self.quiet, self.names, XMMLAB)
        self.assertEqual([case for _, case, _ in r["mismatches"]], [ST, LD8])
        self.assertEqual(r["unclaimed"], 1)

    def test_first_rule_only(self):
        def change(lines):
            for line in lines:
                line.pop("rules", None)
        found = self.altered(change)
        r = judgement.replay(found, self.quiet, self.names, XMMLAB)
        self.assertEqual((r["mismatches"], r["without"]), ([], None))  # the replay stands, the ablation cannot
        self.assertEqual(judgement.rules_against(found[0]["measurements"][2]), (["stores"], False))
        self.assertIsNone(judgement.replay(runs("rounds.jsonl", "old.jsonl"), self.quiet, self.names, XMMLAB))


class Estimated(unittest.TestCase):
    def test_densest_window(self):
        noisy = [1.3, 1.000, 1.45, 1.002, 1.05, 1.001, 1.2, 1.003, 1.1]
        centre, n = judgement.densest(noisy)
        self.assertAlmostEqual(centre, 1.0015)
        self.assertEqual(n, 4)
        self.assertEqual(judgement.densest([2.0, 1.0, None]), (1.0, 1))  # a tie: the lowest
        self.assertEqual(judgement.densest([]), (None, 0))

    def test_unknown_core(self):
        found = runs("estimate.jsonl")
        quiet = judgement.quiet_figures(found)
        self.assertAlmostEqual(quiet["x_tp"][0], 1.0015)
        self.assertEqual(quiet["x_tp"][1], "estimated from 4")
        self.assertEqual(judgement.quiet_figures(found, {"x_tp": 1.2})["x_tp"], (1.2, "given"))
        levels = judgement.sentinel_levels(found, quiet)
        self.assertEqual(levels, (1.0, 0.4))
        t = judgement.score_measurements(found, quiet, levels)["quiet"]
        self.assertEqual((t["right"], t["wrong"], dict(t["right_flagged"]), len(t["wrong_confirmed"])),
                         (4, 5, {"kept": 4}, 1))
        self.assertTrue(judgement.score_cases(found[0], quiet)["all_within"])


class SentinelText(unittest.TestCase):
    def test_cases_and_readings(self):
        found = runs("sentinel.txt")
        self.assertEqual([run["label"] for run in found], ["sentinel run 1", "sentinel run 2"])
        self.assertEqual(found[0]["cases"], {"a_tp/offset:0": {"cycles": 0.3460, "verdict": "unstable"},
                                             "b_tp/offset:0": {"cycles": 0.5010, "verdict": "confirmed"}})
        self.assertEqual(found[1]["cases"], {"a_tp/offset:0": {"cycles": 0.3455, "verdict": "confirmed"}})
        quiet = judgement.quiet_figures(found)
        self.assertEqual(quiet, {})
        levels = judgement.sentinel_levels(found, quiet)
        self.assertEqual(levels, (0.5, 0.345))
        self.assertEqual([judgement.host(run, levels)[0] for run in found], [2 / 3, 0])
        self.assertEqual(judgement.score_cases(found[0], quiet)["confirmed"], 1)


class Command(unittest.TestCase):
    def run_it(self, *args):
        build = os.path.dirname(os.path.dirname(XMMLAB))  # BUILD_DIR/lab/xmmlab
        return subprocess.run([os.path.join(BENCH, "judgement"), "--build", build, *args], capture_output=True,
                              text=True)

    def test_user_errors(self):
        for args in (["missing.jsonl"], ["--quiet", os.path.join(FIXTURES, "sentinel.txt"),
                                          os.path.join(FIXTURES, "old.jsonl")]):
            done = self.run_it(*args)
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)

    def test_report_per_cpu(self):
        done = self.run_it(*(os.path.join(FIXTURES, f) for f in ("rounds.jsonl", "estimate.jsonl", "old.jsonl")))
        self.assertEqual(done.returncode, 1, done.stderr)  # targets missed
        cpus = [line for line in done.stdout.splitlines() if line.startswith("cpu:")]
        self.assertEqual(cpus, ["cpu: test Zen 5 (AuthenticAMD family 26 model 2); 2 run(s)",
                                "cpu: test other (OtherVendor family 1 model 1); 1 run(s)"])
        self.assertIn("  x_tp: 1.0015 estimated from 4", done.stdout)

    def test_rules_table(self):
        done = self.run_it(*(os.path.join(FIXTURES, f) for f in ("placements.jsonl", "old.jsonl")))
        rows = {line.split()[0]: line.split() for line in done.stdout.splitlines() if "|" in line}
        # right flagged, of them while the sentinel read quiet, wrong caught,
        # alone | without it: cases wrong confirmed, right gained
        self.assertEqual(rows["parts"][1:], ["0", "(0.0%)", "0", "(0.0%)", "1", "1", "|", "1", "0"])
        self.assertEqual(rows["kept"][1:], ["3", "(15.8%)", "3", "(15.8%)", "1", "0", "|", "0", "1"])
        self.assertIn("alone: judged on the 21 of 27 measurements", done.stdout)
        self.assertIn("cases whose replay differs from their case line: 0", done.stdout)


if __name__ == "__main__":
    BENCH, FIXTURES, XMMLAB = sys.argv[1], sys.argv[2], sys.argv[3]
    judgement = load()
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
