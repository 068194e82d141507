#!/usr/bin/python3
"""tools/plot and tools/compare on two small xmmlab JSON fixtures.
usage: lab_tools_test.py TOOLS_DIR FIXTURES_DIR"""

import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

TOOLS = FIXTURES = None


def run(tool, *args):
    return subprocess.run([os.path.join(TOOLS, tool), *args], capture_output=True, text=True)


def fixture(name):
    return os.path.join(FIXTURES, name)


def svg_texts(path):
    """Every piece of text in an SVG file (it must parse as XML)."""
    return [t.text or "" for t in ET.parse(path).iter() if t.tag.endswith("text")]


class Plot(unittest.TestCase):
    def test_one_svg_per_family_and_the_default_rows_naming_their_series(self):
        with tempfile.TemporaryDirectory() as out:
            done = run("plot", fixture("lab_a.json"), out)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(sorted(os.listdir(out)),
                             ["report.svg", "split-line.svg", "sweep.svg", "wide.svg"])
            want = {
                "sweep.svg": ["movdqu_ld_tp", "movd_movdqu_ld_lt", "offset (bytes)"],
                "split-line.svg": ["movdqu_st_tp"],
                "wide.svg": ["ymm/vmovdqu_ld_tp",
                             "zmm/vmovdqu64_ld_tp: skipped (AVX-512 not enabled by this processor/OS (no AVX512F))"],
                "report.svg": ["movdqu_ld_tp/offset:0", "movd_movd_lt", "movdqu_st_tp/offset:1",
                               "lddqu_ld_tp/offset:0"],
            }
            for name, series in want.items():
                texts = " | ".join(svg_texts(os.path.join(out, name)))
                for s in series:
                    self.assertIn(s, texts, name)
            # The default rows' names carry no harness suffix, and no
            # family case lands among them.
            report = svg_texts(os.path.join(out, "report.svg"))
            self.assertFalse([t for t in report if "manual_time" in t or t.startswith("sweep/")])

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

    def test_nothing_to_plot_and_wrong_usage_fail(self):
        with tempfile.TemporaryDirectory() as out:
            empty = os.path.join(out, "empty.json")
            with open(empty, "w") as f:
                f.write('{"context": {}, "benchmarks": []}')
            self.assertEqual(run("plot", empty, out).returncode, 1)
            self.assertEqual(run("plot").returncode, 2)


class Compare(unittest.TestCase):
    def setUp(self):
        done = run("compare", fixture("lab_a.json"), fixture("lab_b.json"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.out = done.stdout
        self.rows = {line.split()[0]: line.split()[1:] for line in self.out.splitlines()[1:] if line.strip()}

    def test_ratios_and_flags(self):
        cases = [
            # case, A, B, B/A, marks
            ("movdqu_ld_tp/offset:0", "0.400", "0.600", "1.500", ["*"]),   # repetitions' ranges apart
            ("movd_movd_lt", "7.000", "7.000", "1.000", []),                 # ranges overlap
            ("movdqu_st_tp/offset:1", "0.510", "0.530", "1.039", ["?"]),     # overlap at 0.52; B unstable
            ("sweep/movdqu_ld_tp/offset:0", "0.300", "0.330", "1.100", ["*"]),  # beyond mean +- stddev
            ("split/line/movdqu_st_tp/offset:49", "1.000", "2.000", "2.000", ["*"]),
            ("wide/ymm/vmovdqu_ld_tp/offset:1", "0.600", "0.600", "1.000", []),
            ("movdqa_st_tp/offset:0", "0.500", "0.600", "1.200", []),        # no repetitions: not judged
        ]
        for name, a, b, ratio, marks in cases:
            with self.subTest(name):
                self.assertEqual(self.rows[name], [a, b, ratio, *marks])

    def test_skipped_and_unshared_cases(self):
        self.assertEqual(self.rows["wide/zmm/vmovdqu64_ld_tp/offset:1"], ["skipped", "skipped"])
        self.assertNotIn("lddqu_ld_tp/offset:0", self.rows)
        self.assertIn("3 of 14 cases with repetitions in both files differ beyond their spread", self.out)
        self.assertIn("2 common cases without repetitions or skipped: not judged", self.out)
        self.assertIn("only in A: 1, only in B: 1", self.out)

    def test_wrong_usage(self):
        self.assertEqual(run("compare", fixture("lab_a.json")).returncode, 2)


if __name__ == "__main__":
    TOOLS, FIXTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
