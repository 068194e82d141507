#!/usr/bin/python3
"""tools/published-import on a small table of awkward rows, and
tools/xmmtools/published.py's matching, cases and distances on the committed data.
usage: published_test.py TOOLS_DIR [TEST...]"""

import csv
import io
import json
import lzma
import os
import re
import stat
import subprocess
import sys
import tempfile
import types
import unittest

TOOLS = None
COMMIT = "087af2c7d72c9a6af85a3a079e8fdb878db23ba1"
COLUMNS = ["file", "vendor", "signature", "family", "model", "stepping", "brand", "mode", "mhz", "extension",
           "encoding", "instruction", "latency_cycles", "latency_note", "throughput_cycles"]


def row(file, instruction, tp="", lat="", **fields):
    """A table row of a dump: the identity columns empty (the file name
    gives them) unless fields say otherwise."""
    cells = dict.fromkeys(COLUMNS, "")
    cells.update({"file": file, "instruction": instruction, "throughput_cycles": tp, "latency_cycles": lat,
                  "brand": "Some CPU 1000", "mode": "x64", "extension": "SSE2", **fields})
    return cells


ZEN3 = "AuthenticAMD/AuthenticAMD0A20F10_K19_Vermeer_InstLatX64.txt"
P4 = "GenuineIntel/GenuineIntel0000F43_P4_Prescott_InstLatX86.txt"
ADL_BC = "GenuineIntel/GenuineIntel0090672_AlderLake_01_BC_InstLatX64.txt"
ADL_LC = "GenuineIntel/GenuineIntel0090672_AlderLake_01_LC_InstLatX64.txt"
# The awkward rows: base family 15 with an extended family; the extended
# model read for base families 6 and 15 only (base families 5 and 7 carry
# the bits and ignore them); SSE and VEX lines of one instruction, and the
# 128- and 256-bit pairs printed alike; a dump without a brand; one
# without a misaligned line; a hybrid's two kinds of core.
TABLE = [
    row(ZEN3, "MOVDQU xmm, [m128 + 4]", tp="0.66", vendor="AuthenticAMD", signature="0A20F10", family="25",
        model="33", stepping="0", mhz="3692.86"),
    row(ZEN3, "VMOVDQU xmm, [m128 + 4]", tp="0.75", extension="AVX", mhz="3692.86"),
    row(ZEN3, "VMOVDQA xmm, [m128]", tp="0.5", extension="AVX", mhz="3692.86"),
    row(ZEN3, "VMOVDQA LS pair", tp="1.1", lat="7.5", extension="AVX", mhz="3692.86"),
    row(ZEN3, "VMOVDQA ymm, [m256]", tp="0.52", extension="AVX", mhz="3692.86"),
    row(ZEN3, "VMOVDQA LS pair", tp="1.3", lat="8.0", extension="AVX", mhz="3692.86"),
    row(ZEN3, "MOVD r32, xmm+MOVD xmm, r32", lat="6.0", tp="1.0", mhz="3692.86"),
    row(P4, "MOVDQA xmm, [m128]", tp="2.0", mode="x86", brand=""),
    row(P4, "MOVDQU LS pair", lat="30.0", tp="4.0", mode="x86", brand=""),
    row("GenuineIntel/GenuineIntel0010543_Odd_InstLatX86.txt", "MOVDQA xmm, [m128]", tp="1.0"),
    row("CentaurHauls/CentaurHauls00307B1_ZXE_InstLatX64.txt", "MOVDQA xmm, [m128]", tp="0.63"),
    row(ADL_BC, "MOVDQA xmm, [m128]", tp="0.332"),
    row(ADL_LC, "MOVDQA xmm, [m128]", tp="0.498"),
]


def csv_text(rows):
    out = io.StringIO()
    writer = csv.DictWriter(out, COLUMNS, lineterminator="\n")
    writer.writeheader()
    writer.writerows(rows)
    return out.getvalue()


def importer(*args, **kwargs):
    return subprocess.run([os.path.join(TOOLS, "published-import"), *args], capture_output=True, text=True, **kwargs)


class Import(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.tmp.name, "figures.json")

    def tearDown(self):
        self.tmp.cleanup()

    def table(self, rows, compress=False):
        path = os.path.join(self.tmp.name, "table.csv" + (".xz" if compress else ""))
        with (lzma.open if compress else open)(path, "wt", encoding="utf-8", newline="") as f:
            f.write(csv_text(rows))
        return path

    def converted(self, rows, compress=False):
        done = importer(self.table(rows, compress), self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.out, encoding="utf-8") as f:
            data = json.load(f)
        return data, {d["file"]: d for d in data["dumps"]}

    def test_the_awkward_rows(self):
        data, dumps = self.converted(TABLE, compress=True)
        self.assertEqual(data["source"], {"repository": "InstLatx64/InstLatx64", "commit": COMMIT,
                                          "table": "table.csv.xz"})
        cases = [
            # file, (family, model, stepping), brand, hybrid, mhz, figures
            (ZEN3, (25, 33, 0), "Some CPU 1000", None, 3692.86,
             {"movdqu_ld+4": {"tp": 0.66}, "ymm/vmovdqa_ld": {"tp": 0.52}, "ymm/vmovdqa_ls": {"lat": 8.0, "tp": 1.3},
              "movd_movd": {"lat": 6.0, "tp": 1.0}}),
            (P4, (15, 4, 3), "", None, None, {"movdqa_ld": {"tp": 2.0}, "movdqu_ls": {"lat": 30.0, "tp": 4.0}}),
            ("GenuineIntel/GenuineIntel0010543_Odd_InstLatX86.txt", (5, 4, 3), "Some CPU 1000", None, None,
             {"movdqa_ld": {"tp": 1.0}}),
            ("CentaurHauls/CentaurHauls00307B1_ZXE_InstLatX64.txt", (7, 11, 1), "Some CPU 1000", None, None,
             {"movdqa_ld": {"tp": 0.63}}),
            (ADL_BC, (6, 151, 2), "Some CPU 1000", "big", None, {"movdqa_ld": {"tp": 0.332}}),
            (ADL_LC, (6, 151, 2), "Some CPU 1000", "little", None, {"movdqa_ld": {"tp": 0.498}}),
        ]
        self.assertEqual(sorted(dumps), sorted(c[0] for c in cases))
        for file, decoded, brand, hybrid, mhz, figures in cases:
            with self.subTest(file):
                dump = dumps[file]
                self.assertEqual((dump["family"], dump["model"], dump["stepping"]), decoded)
                self.assertEqual((dump["brand"], dump["hybrid"], dump["mhz"]), (brand, hybrid, mhz))
                self.assertEqual(dump["figures"], figures)

    def test_the_commit_is_the_one_given(self):
        other = "0123456789abcdef0123456789abcdef01234567"
        done = importer("--commit", other, self.table(TABLE), self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.out, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["source"]["commit"], other)
        self.assertEqual(importer("--commit", "087af2c", self.table(TABLE), self.out).returncode, 2)

    def test_a_malformed_row_is_refused_naming_it_and_nothing_is_written(self):
        def changed(index, **fields):
            rows = [dict(r) for r in TABLE]
            rows[index].update(fields)
            return rows
        cases = [
            # what, the rows, what the one line says
            ("a family the signature does not give", changed(0, family="26"),
             "line 2 (" + ZEN3 + "): family '26', but the file name's AuthenticAMD 0A20F10 gives 25"),
            ("a vendor the file name does not give", changed(7, vendor="AuthenticAMD"),
             "line 9 (" + P4 + "): vendor 'AuthenticAMD', but the file name's GenuineIntel 0000F43 gives "
             "GenuineIntel"),
            ("a throughput that is no number", changed(11, throughput_cycles="0,332"),
             "line 13 (" + ADL_BC + "): throughput_cycles '0,332' is not a number"),
            ("a file name without a signature", changed(9, file="GenuineIntel/Odd_InstLatX86.txt"),
             "line 11 (GenuineIntel/Odd_InstLatX86.txt): the file name gives no vendor and signature"),
            ("two brands in one dump", changed(1, brand="Other CPU"),
             "line 3 (" + ZEN3 + "): brand 'Other CPU', but the dump's earlier rows say 'Some CPU 1000'"),
            ("a line twice in one dump", TABLE[:7] + [TABLE[6]],
             "line 9 (" + ZEN3 + "): a second 'MOVD r32, xmm+MOVD xmm, r32' line in one dump (the first: line 8)"),
            ("a 256-bit pair before any line of its width", [TABLE[3]],
             "line 2 (" + ZEN3 + "): 'VMOVDQA LS pair' follows no VMOVDQA line"),
            ("a mode neither build", changed(12, mode="arm64"), "line 14 (" + ADL_LC + "): mode 'arm64'"),
        ]
        with open(self.out, "w") as f:
            f.write("kept")
        for what, rows, says in cases:
            with self.subTest(what):
                path = self.table(rows)
                done = importer(path, self.out)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
                self.assertIn(f"published-import: {path}: {says}", done.stderr)
                with open(self.out) as f:
                    self.assertEqual(f.read(), "kept")
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["figures.json", "table.csv"])

    def test_the_data_file_goes_where_its_path_leads(self):
        want = self.converted(TABLE)[0]
        os.remove(self.out)
        kept = os.path.join(self.tmp.name, "kept")
        os.mkdir(kept)

        def file(path, mode):
            with open(path, "w") as f:
                f.write("old")
            os.chmod(path, mode)
            return path
        cases = [
            # what, OUT, the file that gets the data, its mode after (under umask 027)
            ("a new file", lambda: self.out, self.out, 0o640),
            ("a file it replaces", lambda: file(self.out, 0o604), self.out, 0o604),
            ("a link to a file in another folder", lambda: os.symlink(file(os.path.join(kept, "a.json"), 0o600),
                                                                      self.out),
             os.path.join(kept, "a.json"), 0o600),
            ("a chain of relative links to nothing yet", lambda: (os.symlink("kept/b.json", self.out + ".1"),
                                                                  os.symlink(os.path.basename(self.out) + ".1",
                                                                             self.out)),
             os.path.join(kept, "b.json"), 0o640),
        ]
        for what, make, written, mode in cases:
            with self.subTest(what):
                make()
                links = [p for p in (self.out, self.out + ".1") if os.path.islink(p)]
                done = importer(self.table(TABLE), self.out, umask=0o027)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(written, encoding="utf-8") as f:
                    self.assertEqual(json.load(f), want)
                found = os.stat(written).st_mode
                self.assertEqual((stat.S_ISREG(found), oct(stat.S_IMODE(found))), (True, oct(mode)))
                self.assertEqual([p for p in links if os.path.islink(p)], links)
                for path in links + [self.out, written]:
                    if os.path.lexists(path):
                        os.remove(path)
        # Nothing left beside either file.
        self.assertEqual(sorted(os.listdir(self.tmp.name)), ["kept", "table.csv"])
        self.assertEqual(os.listdir(kept), [])

    def test_a_pipe_or_a_device_is_written_through(self):
        from lab_tools_test import through_fifo
        table = self.table(TABLE)
        self.converted(TABLE)
        with open(self.out, "rb") as f:
            text = f.read()
        fifo = os.path.join(self.tmp.name, "fifo.json")
        os.mkfifo(fifo)
        (status, out, err), got = through_fifo([os.path.join(TOOLS, "published-import"), table, fifo], fifo)
        self.assertEqual((status, err, got), (0, "", text))
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        # Its standard output, a pipe: the data, then the line saying so.
        done = importer(table, "/dev/stdout")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(done.stdout, text.decode() + "/dev/stdout: 6 dumps, 10 figures\n")
        done = importer(table, "/dev/null")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertTrue(stat.S_ISCHR(os.lstat("/dev/null").st_mode))
        # A folder is no file to replace.
        folder = os.path.join(self.tmp.name, "folder")
        os.mkdir(folder)
        done = importer(table, folder)
        self.assertEqual((done.returncode, done.stderr), (2, f"published-import: {folder}: Is a directory; every file is "
                                                             "left as it was\n"))
        self.assertEqual(os.listdir(folder), [])

    def test_a_table_of_other_columns_or_none_is_refused(self):
        for what, text in [("other columns", "file,vendor\nx,y\n"), ("no rows", csv_text([]))]:
            with self.subTest(what):
                path = os.path.join(self.tmp.name, "t.csv")
                with open(path, "w") as f:
                    f.write(text)
                done = importer(path, self.out)
                self.assertEqual(done.returncode, 2)
                self.assertFalse(os.path.exists(self.out))


def published():
    sys.path.insert(0, TOOLS)
    from xmmtools import published as module
    return module


def machine(**fields):
    base = {"name": None, "vendor": "GenuineIntel", "family": 6, "model": 167, "stepping": 1,
            "brand": "Intel(R) Xeon(R) Processor", "hypervisor": "yes", "cache_l1d": 48 * 1024,
            "cache_l2": 2 * 1024 * 1024}
    return types.SimpleNamespace(**{**base, **fields})


def bare(**fields):
    """A machine without a hypervisor or cache sizes, as an old one reads."""
    return machine(**{"hypervisor": "no", "cache_l1d": None, "cache_l2": None, **fields})


ZEN5_VM = dict(vendor="AuthenticAMD", family=26, model=2, brand="Oxide Virtual Turin-like Processor",
               cache_l2=1024 * 1024)
I9_11900K = "11th Gen Intel(R) Core(TM) i9-11900K @ 3.50GHz"
GOLDEN_COVE = ["GenuineIntel/GenuineIntel0090672_AlderLake_01_BC_AVX512_InstLatX64.txt",
               "GenuineIntel/GenuineIntel0090672_AlderLake_01_BC_InstLatX64.txt",
               "GenuineIntel/GenuineIntel00906A4_AlderLakeP_00_BC_InstLatX64.txt"]
ZEN5 = ["AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_02_256b_InstLatX64.txt",
        "AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_02_512b_InstLatX64.txt"]
ROCKET_LAKE = ["GenuineIntel/GenuineIntel00A0671_RocketLake2_InstLatX64.txt",
               "GenuineIntel/GenuineIntel00A0671_RocketLake_01_InstLatX64.txt"]


class Matching(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.p = published()
        cls.dumps = cls.p.load()

    def test_the_committed_data_covers_the_dumps(self):
        self.assertEqual(len(self.dumps), 207)
        vendors = {d.vendor for d in self.dumps}
        self.assertEqual(vendors, {"AuthenticAMD", "GenuineIntel", "CentaurHauls", "HygonGenuine", "GenuineTMx86"})
        self.assertTrue(all(d.source.endswith("(InstLatx64/InstLatx64 at 087af2c)") for d in self.dumps))

    def test_the_dumps_each_machine_gets(self):
        cases = [
            # what, the machine, the dumps it gets, how (its start)
            ("the Zen 5 VM, by Zen 5's models", machine(**ZEN5_VM), ZEN5,
             "by CPUID: family 26, model 2 (02h): Zen 5's models of family 1Ah are 00h-2Fh, 40h-4Fh, 60h-7Fh"),
            ("an AMD machine named after an Intel core", machine(**ZEN5_VM, name="Golden Cove VM"), ZEN5,
             "by CPUID"),
            ("an AMD machine named after both", machine(**ZEN5_VM, name="Zen 5 VM, not a Golden Cove"), ZEN5,
             'by the name given, "Zen 5 VM, not a Golden Cove" (Zen 5, AuthenticAMD)'),
            ("the Golden Cove VM: model 167 under a hypervisor with 2 MiB of L2", machine(), GOLDEN_COVE,
             "by its caches: under a hypervisor, with a brand string that names no processor, CPUID's family 6, "
             "model 167 is Cypress Cove's (L1D 48 KiB, L2 512 KiB), which this machine's L1D 48 KiB, L2 2 MiB "
             "contradict; of GenuineIntel's known cores with its sizes (Golden Cove, Raptor Cove, Redwood Cove), "
             "Golden Cove is the earliest not older than Cypress Cove"),
            ("a real Rocket Lake", machine(brand=I9_11900K, hypervisor="no", cache_l2=512 * 1024), ROCKET_LAKE,
             "by CPUID: family 6, model 167, stepping 1, the dump's own"),
            ("a VM whose caches agree with its model", machine(cache_l2=512 * 1024), ROCKET_LAKE, "by CPUID"),
            ("a VM whose brand names its processor", machine(brand=I9_11900K, cache_l1d=32 * 1024,
                                                             cache_l2=4 * 1024 * 1024), ROCKET_LAKE, "by CPUID"),
            ("a VM whose caches fit no known core", machine(cache_l1d=32 * 1024, cache_l2=4 * 1024 * 1024), [], ""),
            ("another stepping", machine(stepping=0, hypervisor="no"), ROCKET_LAKE,
             "by CPUID: family 6, model 167, the dump's own (another stepping)"),
            # One-model ranges and a range's last model.
            ("Sapphire Rapids, a one-model range", machine(model=143, stepping=8, hypervisor="no",
                                                          brand="Intel(R) Xeon(R) Platinum 8480+"), GOLDEN_COVE,
             "by CPUID: family 6, model 143 (8Fh): Golden Cove's models of family 6h are 8Fh, 97h, 9Ah"),
            ("the last model of Zen 5's first range", machine(**dict(ZEN5_VM, model=47)), ZEN5, "by CPUID"),
            ("both kinds of a hybrid's core", machine(model=151, stepping=2, hypervisor="no",
                                                      brand="12th Gen Intel(R) Core(TM) i9-12900K"),
             GOLDEN_COVE[:2] + ["GenuineIntel/GenuineIntel0090672_AlderLake_01_LC_InstLatX64.txt"],
             "by CPUID: family 6, model 151, stepping 2, the dump's own"),
            # Within its own vendor only: signatures, families and models
            # that dumps of two vendors share.
            ("a Transmeta of a Northwood's signature", bare(vendor="GenuineTMx86", family=15, model=2, stepping=4,
                                                           brand="Transmeta(tm) Efficeon(tm) Processor TM8600"),
             ["GenuineTMx86/GenuineTMx860000F24_Efficeon_InstLatX86.txt"],
             "by CPUID: family 15, model 2, stepping 4, the dump's own"),
            ("that Northwood", bare(family=15, model=2, stepping=4, brand="Intel(R) Pentium(R) 4 CPU 2.40GHz"),
             ["GenuineIntel/GenuineIntel0000F24_P4_Northwood_InstLatX86.txt"], "by CPUID"),
            ("a K8 of an Irwindale's signature", bare(vendor="AuthenticAMD", family=15, model=4, stepping=10,
                                                     brand="AMD Athlon(tm) 64 Processor 3400+"),
             ["AuthenticAMD/AuthenticAMD0000F4A_K8_Clawhammer_InstLatX86.txt"], "by CPUID"),
            ("a VIA Nano of another stepping than its dumps, family 6 model 15 as Intel's Core 2",
             bare(vendor="CentaurHauls", family=6, model=15, stepping=10, brand="VIA Nano processor L2200@1600MHz"),
             ["CentaurHauls/CentaurHauls00006F2_CNA_Isaiah_InstLatX64.txt",
              "CentaurHauls/CentaurHauls00006F2_CNA_Isaiah_InstLatX86.txt",
              "CentaurHauls/CentaurHauls00006F8_CNB_Isaiah_InstLatX64.txt",
              "CentaurHauls/CentaurHauls00006F8_CNB_Isaiah_InstLatX86.txt",
              "CentaurHauls/CentaurHauls00006FE_CNR_Isaiah_InstLatX64.txt"],
             "by CPUID: family 6, model 15, the dump's own (another stepping)"),
            # A hypervisor's brand names no processor, however it is written,
            # digits or not: the caches rule holds.
            ("QEMU's brand", machine(brand="QEMU Virtual CPU version 2.5+"), GOLDEN_COVE, "by its caches"),
            ("QEMU's 32-bit brand", machine(brand="Common 32-bit KVM processor"), GOLDEN_COVE, "by its caches"),
            ("a hypervisor's brand in lower case", machine(brand="qemu virtual cpu version 2.5+"), GOLDEN_COVE,
             "by its caches"),
        ]
        for what, m, files, how in cases:
            with self.subTest(what):
                found = self.p.match(self.dumps, m)
                self.assertEqual(sorted(d.file for d, _ in found), sorted(files))
                for _, its in found:
                    self.assertTrue(its.startswith(how), its)

    def test_a_name_names_the_longest_core_name_it_holds(self):
        cases = [("Zen 5 VM", ["Zen 5"]), ("my zen+ box", ["Zen"]), ("Zen 2 and Zen 3", ["Zen 2", "Zen 3"]),
                 ("Zen5", []), ("", [])]
        for name, cores in cases:
            with self.subTest(name):
                self.assertEqual(sorted(c.name for c in self.p._named_cores(name, "AuthenticAMD")), cores)


class Figures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.p = published()
        cls.dumps = {d.file: d for d in cls.p.load()}

    def test_a_dumps_figure_stands_beside_the_case_that_measures_it_the_same_way(self):
        zen5, golden = self.dumps[ZEN5[1]].case_figures(), self.dumps[GOLDEN_COVE[1]].case_figures()
        cases = [
            (zen5, "window/movdqa_ld_tp/offset:0/window:64", 0.497),
            (zen5, "window/movdqu_st_tp/offset:4/window:64", 0.622),
            (zen5, "window/lddqu_ld_tp/offset:4/window:64", 0.622),
            (zen5, "movd_movd_lt", 8.95),  # its latency, not its throughput (0.995)
            (zen5, "chain/vmovd_vmovd_lt/steps:768", 6.97),
            (zen5, "window/ymm/vmovdqu_ld_tp/offset:4/window:64", 0.746),
            (zen5, "window/ymm/vlddqu_ld_tp/offset:4/window:64", 0.746),
            (zen5, "window/zmm/vmovdqa64_st_tp/offset:0/window:64", 0.995),
            (zen5, "forward/ymm/vmovdqu/store:8/load:+0", 8.96),  # VMOVDQU's unaligned pair
            (zen5, "forward/zmm/vmovdqu64/store:0/load:+0", 10.95),
            # MOVDQA's pair (7.22) and MOVDQU's (7.3) share a case: MOVDQU's.
            (golden, "forward/same/movdqu/store:0/load:+0", 7.3),
        ]
        for figures, case, cycles in cases:
            with self.subTest(case):
                self.assertEqual(figures[case], cycles)
        self.assertEqual(self.dumps[GOLDEN_COVE[1]].line_figures()["movdqa_ls"], 7.22)
        # The report's rows and the wide family's streams walk another layout:
        # no published figure stands beside them.
        self.assertFalse([c for c in zen5 if c.startswith(("movd", "lddqu", "wide/"))
                          and c != "movd_movd_lt"])
        # A dump of 128-bit lines only has no wider cases.
        self.assertFalse([c for c in self.dumps["GenuineIntel/GenuineIntel0000F43_P4_Prescott_InstLatX64.txt"]
                          .case_figures() if "mm/" in c or c.startswith("chain/")])

    def test_the_walk_is_the_kernels_window(self):
        with open(os.path.join(TOOLS, "..", "kernels", "kernel.h"), encoding="utf-8") as f:
            size = re.search(r"#define WINDOW_SIZE (\d+)", f.read()).group(1)
        self.assertEqual(int(size), self.p.WALK_BYTES)

    def test_nanoseconds_by_the_dumps_own_clock(self):
        self.assertAlmostEqual(self.dumps[ZEN5[1]].nanoseconds(0.497), 0.497 / 4.29996, places=9)
        self.assertIsNone(self.dumps[ROCKET_LAKE[0]].nanoseconds(0.5))  # no clock in that dump

    def test_the_nearest_dumps_by_a_machines_figures(self):
        golden = self.dumps[GOLDEN_COVE[1]].line_figures()
        everyone = list(self.dumps.values())
        (d, dump), *_ = self.p.nearest(everyone, golden)
        self.assertEqual((d, dump.file), (0.0, GOLDEN_COVE[0]))  # its twin, the first by file
        # 10% above it in every case: the two ratios of misaligned to aligned
        # stay, ln(1.1) * sqrt(3/5); the i3's Golden Cove, a little slower
        # than the i9's, is nearer.
        higher = {c: v * 1.1 for c, v in golden.items()}
        self.assertAlmostEqual(self.p.distance(higher, golden), 0.0738269, places=6)
        self.assertEqual(self.p.nearest(everyone, higher)[0][1].file, GOLDEN_COVE[2])
        only_two = {c: golden[c] for c in ("movdqa_ld", "movd_movd")}
        self.assertEqual(self.p.nearest(everyone, only_two), [])



def point(value, confirmed=True):
    return types.SimpleNamespace(value=value, confirmed=confirmed)


ST4, LD4 = "movdqu_st_tp/offset:4", "movdqu_ld_tp/offset:4"
ST4_LINE, ST4_WALK = "window/movdqu_st_tp/offset:4/window:64", "window/movdqu_st_tp/offset:4/window:2048"
LD4_LINE, LD4_WALK = "window/movdqu_ld_tp/offset:4/window:64", "window/movdqu_ld_tp/offset:4/window:2048"
PAGE_ST, LINE_ST = "split/page/movdqu_st_tp/offset:52", "split/line/movdqu_st_tp/offset:52"


class LikeForLike(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.p = published()
        cls.dumps = {d.file: d for d in cls.p.load()}

    def rows(self, figures, files):
        """{case: Beside} of a machine's figures beside the dumps."""
        return {row.case: row for row in self.p.beside(figures, [self.dumps[f] for f in files])}

    def test_why_a_case_differs_by_more_than_1_percent(self):
        # A machine of Zen 5's dumps (0.622 misaligned, 0.497 aligned): its
        # walks a little apart from their windows, so that a share taken
        # from the wrong one shows.
        both = {ST4_LINE: point(0.624), ST4_WALK: point(0.627), ST4: point(0.709),
                PAGE_ST: point(22.5), LINE_ST: point(1.10)}
        loads = {LD4_LINE: point(0.626), LD4_WALK: point(0.648), LD4: point(0.649)}
        cases = [
            # what, the machine's figures, the dumps, the case, its why
            ("the window's two layouts and the split family's page split", both, ZEN5[1:], ST4,
             "measured here: the page splits +0.082 (0.709 against 0.627 walked inside one page, "
             f"{ST4_WALK}: 21.0 cycles a page split, one transfer in 256); the lines walked +0.003 (0.627 against "
             f"0.624 round one line, {ST4_LINE}); a store that splits a page costs 22.5 cycles here ({PAGE_ST}), one "
             f"that splits a line 1.10 ({LINE_ST}): 0.627 ({ST4_WALK}) + (22.5 - 1.10) / 256 = 0.711, against 0.709"),
            ("without a page split figure", {k: v for k, v in both.items() if not k.startswith("split/")},
             ZEN5[1:], ST4,
             "measured here: the page splits +0.082 (0.709 against 0.627 walked inside one page, "
             f"{ST4_WALK}: 21.0 cycles a page split, one transfer in 256); the lines walked +0.003 (0.627 against "
             f"0.624 round one line, {ST4_LINE})"),
            ("round one line only", {ST4_LINE: point(0.624), ST4: point(0.709)}, ZEN5[1:], ST4,
             f"measured here: the walk +0.085 (0.709 against 0.624 round one line, {ST4_LINE}; without {ST4_WALK} "
             "the lines walked are not told from the page splits)"),
            # No window run: the page split's arithmetic from the published figure.
            ("a page split figure and no window", {ST4: point(1.093), PAGE_ST: point(25.0), LINE_ST: point(2.3)},
             GOLDEN_COVE[1:2], ST4,
             f"a store that splits a page costs 25.0 cycles here ({PAGE_ST}), one that splits a line 2.30 "
             f"({LINE_ST}): 0.996 (the published) + (25.0 - 2.30) / 256 = 1.08, against 1.09"),
            # The loads pay for the lines: that share comes first.
            ("loads", loads, ZEN5[1:], LD4,
             f"measured here: the lines walked +0.022 (0.648 against 0.626 round one line, {LD4_LINE}); the page "
             f"splits +0.001 (0.649 against 0.648 walked inside one page, {LD4_WALK}: 0.256 cycles a page split, "
             "one transfer in 256)"),
            ("aligned loads", {"window/movdqa_ld_tp/offset:0/window:64": point(0.501),
                               "window/movdqa_ld_tp/offset:0/window:2048": point(0.507),
                               "movdqa_ld_tp/offset:0": point(0.508)}, ZEN5[1:], "movdqa_ld_tp/offset:0",
             "measured here: the lines walked +0.006 (0.507 against 0.501 round one line, "
             "window/movdqa_ld_tp/offset:0/window:64); the pages crossed +0.001 (0.508 against 0.507 walked inside "
             "one page, window/movdqa_ld_tp/offset:0/window:2048; aligned, no transfer splits a page)"),
            # Measured the same way: the dumps of one chip differ in their ZMM lines.
            ("the same way, one of the dumps", {"window/zmm/vmovdqa64_ld_tp/offset:0/window:64": point(0.501)}, ZEN5,
             "window/zmm/vmovdqa64_ld_tp/offset:0/window:64",
             "the same way, within 1% of AuthenticAMD0B40F40_K20_GraniteRidge_02_512b_InstLatX64.txt: the dumps "
             "differ among themselves on this line (0.994, 0.498)"),
            ("the same way, none of the dumps", {ST4_LINE: point(0.64)}, ZEN5, ST4_LINE,
             "the same way, yet more than 1% apart: no cause measured"),
            # MOVDQU's pair (7.30) in place of MOVDQA's (7.22): the row of the
            # MOVDQA line, the last of the case's.
            ("another line of the case", {"forward/same/movdqu/store:0/load:+0": point(7.3)}, GOLDEN_COVE[1:2],
             "forward/same/movdqu/store:0/load:+0",
             "MOVDQU's pair in its place, within 1% of the dumps' MOVDQU aligned LS pair (7.30), which this case "
             "measures: the dumps give the two lines apart"),
        ]
        for what, figures, files, case, said in cases:
            with self.subTest(what):
                self.assertEqual(self.rows(figures, files)[case].why, said)

    def test_without_its_own_figures_a_machine_is_told_what_was_measured_elsewhere(self):
        # Split figures not confirmed count for nothing.
        rows = self.rows({ST4: point(1.093), LD4: point(0.4335), PAGE_ST: point(25.0, confirmed=False),
                          LINE_ST: point(2.3, confirmed=False)}, GOLDEN_COVE[1:2])
        for case, direction in ((ST4, "st"), (LD4, "ld")):
            with self.subTest(case):
                kernel = case.split("/")[0]
                asked = [f"window/{kernel}/offset:4/window:64", f"window/{kernel}/offset:4/window:2048",
                         f"split/page/{kernel}/offset:52", f"split/line/{kernel}/offset:52"]
                self.assertEqual(rows[case].why, f"none of {', '.join(asked)} confirmed here; "
                                 + self.p.WALKED_ELSEWHERE[(direction, True)])
                self.assertTrue(rows[case].why.split("; ", 1)[1].startswith(
                    "measured on the build machine's Zen 5 (AMD EPYC, family 26 model 2; docs/published.md), not here"))

    def test_a_machine_whose_cases_agree_within_1_percent_is_given_no_cause(self):
        figures = {ST4_LINE: point(0.626), ST4: point(0.6275), "movdqa_st_tp/offset:0": point(0.501),
                   "movd_movd_lt": point(9.0), "forward/same/movdqu/store:0/load:+0": point(9.03),
                   # far apart, but not confirmed: not compared
                   LD4: point(0.70, confirmed=False)}
        rows = self.p.beside(figures, [self.dumps[f] for f in ZEN5])
        self.assertEqual([(row.case, row.why) for row in rows if row.figure is not None and row.why], [])
        by_case = {}
        for row in rows:
            by_case.setdefault(row.case, []).append(row)
        # Each line once beside the case that measures it the same way, run
        # or not; the report's case beside it where the machine has it.
        self.assertEqual([(row.line.key, row.same) for row in rows][:6],
                         [("movdqa_ld", True), ("movdqa_st", True), ("movdqa_st", False), ("movdqu_ld", True),
                          ("movdqu_st", True), ("movdqu_ld+4", True)])
        self.assertIsNone(by_case["window/movdqa_ld_tp/offset:0/window:64"][0].figure)
        self.assertEqual([row.line.key for row in by_case["forward/same/movdqu/store:0/load:+0"]],
                         ["movdqu_ls", "movdqa_ls"])
        self.assertTrue(by_case[ST4][0].how.startswith("another layout: xmmlab's stream walks 12 KiB, round 192 lines"))
        # A dump of 128-bit lines only: no wider line.
        p4 = self.p.beside(figures, [self.dumps["GenuineIntel/GenuineIntel0000F43_P4_Prescott_InstLatX64.txt"]])
        self.assertFalse([row for row in p4 if "mm/" in row.line.key])


def fake_dump(file, year, **figures):
    """A dump with its lines' figures, of a core first shipped in year."""
    return types.SimpleNamespace(file=file, core=types.SimpleNamespace(year=year, name=file.upper()), hybrid=None,
                                 line_figures=lambda: figures, label=lambda: file.upper(), brand=None)


class Standing(unittest.TestCase):
    """Where a machine's figure stands among the dumps that have it."""

    @classmethod
    def setUpClass(cls):
        cls.p = published()

    def test_how_many_pay_more_and_less_and_the_nearest(self):
        dumps = [fake_dump("a", 2010, movd_movd=8.0), fake_dump("b", 2001, movd_movd=9.05),
                 fake_dump("c", 2020, movd_movd=9.05), fake_dump("d", 2015, movd_movd=9.2),
                 fake_dump("e", 2019, movd_movd=3.0), fake_dump("f", 2024, movdqa_ld=0.5)]
        cases = [
            # value, (more, within 1%, less), the nearest: of two alike the later core first
            (9.0, (1, 2, 2), ["c", "b", "d"]),
            (9.12, (0, 3, 2), ["c", "b", "d"]),  # 9.2 is 0.9% above, 9.05 0.8% below
            (2.0, (5, 0, 0), ["e", "a", "c"]),
        ]
        # Two dumps of one core at one figure: the core named once.
        twin = fake_dump("c", 2020, movd_movd=9.05)
        twin.file = "c2"
        cases.append((9.0, (1, 3, 2), ["c", "b", "d"], [twin]))
        for value, counts, nearest, *more_dumps in cases:
            with self.subTest(value):
                more, alike, less, near = self.p.standing(dumps + sum(more_dumps, []), "round-trip", value)
                self.assertEqual((more, alike, less), counts)
                self.assertEqual([d.file for d, _ in near], nearest)

    def test_a_machines_standing_says_whether_it_is_like_for_like_and_confirmed(self):
        dumps = [fake_dump("a", 2010, movdqa_ld=0.5, movdqu_ld_4=0.5, movd_movd=4.0),
                 fake_dump("b", 2012, movdqa_ld=0.5, **{"movdqu_ld+4": 0.75}, movd_movd=9.0)]
        figures = {"window/movdqa_ld_tp/offset:0/window:64": point(0.5), "movdqa_ld_tp/offset:0": point(0.6),
                   "movdqu_ld_tp/offset:4": point(0.65, confirmed=False), "movd_movd_lt": point(6.0)}
        got = {e["key"]: e for e in self.p.standings(dumps, figures)}
        # The aligned load by the case measuring it the same way, the load 4
        # bytes off by the report's: 0.65 / 0.5, in another layout, not confirmed.
        self.assertAlmostEqual(got["misaligned"]["value"], 1.3)
        self.assertEqual([got["misaligned"][k] for k in ("confirmed", "like", "cases", "more", "alike", "less", "of")],
                         [False, False, ["movdqu_ld_tp/offset:4", "window/movdqa_ld_tp/offset:0/window:64"], 1, 0, 0,
                          1])
        self.assertEqual([got["round-trip"][k] for k in ("value", "confirmed", "like", "more", "less", "of")],
                         [6.0, True, True, 1, 1, 2])
        self.assertEqual((got["store-load"]["value"], got["store-load"]["cases"]),
                         (None, ["forward/same/movdqu/store:0/load:+0"]))
        self.assertIn("not measured (the cases that measure it the same way: forward/same/movdqu/store:0/load:+0)",
                      self.p.standing_words(got["store-load"]))
        self.assertTrue(self.p.standing_words(got["misaligned"]).startswith(
            "1.30 (not confirmed): 1 of 1 published dumps pay more, 0 within 1%, 0 less; nearest: "))


def published_tool(*args):
    return subprocess.run([os.path.join(TOOLS, "published"), *args], capture_output=True, text=True)


ZEN5_256 = "AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_02_256b_InstLatX64.txt"
ZEN5_512 = "AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_02_512b_InstLatX64.txt"
ADL_BC_AVX512 = "GenuineIntel/GenuineIntel0090672_AlderLake_01_BC_AVX512_InstLatX64.txt"
ADL_P = "GenuineIntel/GenuineIntel00906A4_AlderLakeP_00_BC_InstLatX64.txt"


class Listing(unittest.TestCase):
    """tools/published: the dumps a text finds, in JSON and CSV."""

    def test_dumps_found_by_text_with_their_five_figures(self):
        cases = [
            # text, the dumps found, the five figures of the first: MOVDQU 4 bytes off / MOVDQA loads,
            # 4 x (MOVDQU 4 bytes off - MOVDQA) stores, LDDQU / MOVDQU, the round trip, the store and load
            ("9950X", [ZEN5_256, ZEN5_512], [0.622 / 0.497, 4 * (0.622 - 0.497), 1.0, 8.95, 8.95]),
            ("i9-12900K", [ADL_BC_AVX512, ADL_BC, ADL_LC], [0.415 / 0.332, 4 * (0.996 - 0.498), 1.0, 3.98, 7.3]),
            # whatever its case and spacing; a core's name finds its dumps of every brand
            ("  golden   COVE ", [ADL_BC_AVX512, ADL_BC, ADL_P], [0.415 / 0.332, 4 * (0.996 - 0.498), 1.0, 3.98, 7.3]),
            ("0B40F40", [ZEN5_256, ZEN5_512], [0.622 / 0.497, 4 * (0.622 - 0.497), 1.0, 8.95, 8.95]),
        ]
        keys = ["misaligned", "line-split", "lddqu", "round-trip", "store-load"]
        for text, files, figures in cases:
            with self.subTest(text):
                done = published_tool("list", text, "--format=json")
                self.assertEqual(done.returncode, 0, done.stderr)
                rows = json.loads(done.stdout)
                self.assertEqual([r["file"] for r in rows], files)
                for key, value in zip(keys, figures):
                    self.assertAlmostEqual(rows[0][key], value, places=9, msg=key)
                parsed = list(csv.DictReader(io.StringIO(published_tool("list", "--format=csv", text).stdout)))
                self.assertEqual([r["file"] for r in parsed], files)
                self.assertEqual([[float(r[k]) for k in keys] for r in parsed], [[r[k] for k in keys] for r in rows])
                text_rows = published_tool("list", text).stdout.split("\n\n")[0].splitlines()[1:]
                self.assertEqual([line.split()[-1] for line in text_rows], files)
        brands = {r["brand"] for r in json.loads(published_tool("list", "Zen 5", "--format=json").stdout)}
        self.assertIn("AMD Ryzen 9 9950X 16-Core Processor", brands)
        self.assertEqual(len(json.loads(published_tool("list", "--format=json").stdout)), 207)

    def test_show_gives_each_line_of_a_dump_with_its_source(self):
        done = published_tool("show", "--format=json", "12900K")
        self.assertEqual(done.returncode, 0, done.stderr)
        dumps = {d["file"]: d for d in json.loads(done.stdout)}
        self.assertEqual(list(dumps), [ADL_BC_AVX512, ADL_BC, ADL_LC])
        big = dumps[ADL_BC]
        self.assertEqual(big["source"], f"{ADL_BC} (InstLatx64/InstLatx64 at 087af2c)")
        lines = {line["line"]: line for line in big["lines"]}
        self.assertEqual((lines["movd_movd"]["latency"], lines["movd_movd"]["case"]), (3.98, "movd_movd_lt"))
        self.assertEqual((lines["movdqu_st+4"]["throughput"], lines["movdqu_st+4"]["dump_line"]),
                         (0.996, "MOVDQU [m128 + 4], xmm"))
        parsed = list(csv.DictReader(io.StringIO(published_tool("show", "12900K", "--format=csv").stdout)))
        self.assertEqual(len(parsed), sum(len(d["lines"]) for d in dumps.values()))
        row = next(r for r in parsed if r["file"] == ADL_BC and r["line"] == "movd_movd")
        self.assertEqual((float(row["latency"]), row["source"]), (3.98, big["source"]))
        self.assertIn(f"source: {big['source']}", published_tool("show", "12900K").stdout)

    def test_a_text_that_finds_nothing_and_wrong_usage(self):
        cases = [
            (["list", "Zen 9"], 1, 'published: no published dump matches "Zen 9" (tools/published list shows them '
                                   'all)\n'),
            (["show", "--format=json", "nothing such"], 1, 'published: no published dump matches "nothing such" '
                                                          '(tools/published list shows them all)\n'),
            (["show"], 2, None),
            (["list", "--format=xml"], 2, None),
        ]
        for args, status, err in cases:
            with self.subTest(args):
                done = published_tool(*args)
                self.assertEqual((done.returncode, done.stdout), (status, ""))
                if err:
                    self.assertEqual(done.stderr, err)
                else:
                    self.assertIn("usage: tools/published list", done.stderr)


if __name__ == "__main__":
    TOOLS = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
