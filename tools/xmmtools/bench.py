"""What every bench/ script shares: the build it measures, one way to run
xmmlab and read its JSON, the spread of a row's figures across runs, and
the figures known of some processors. The bench scripts measure the
checkout they stand in: TOP is its root."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

STORE_ROW, LOAD_ROW = "movdqa_st_tp/offset:0", "movdqa_ld_tp/offset:0"


def _zen5():
    """AMD EPYC, Zen 5 (VM, 2 vCPUs, TSC 2.1 GHz): a long independent
    measurement of the default rows on that machine, in quiet stretches
    (issue #24; ../shared/traces/README.md)."""
    rows = {}
    for ins in ("movdqa", "movdqu", "lddqu"):
        rows[f"{ins}_ld_tp/offset:0"] = 0.507
        rows[f"movd_{ins}_ld_lt/forward/offset:0"] = 9.00
        rows[f"movd_{ins}_ld_lt/same/offset:0"] = 9.00
    for ins in ("movdqu", "lddqu"):
        rows.update({f"{ins}_ld_tp/offset:{off}": fig for off, fig in ((1, 0.667), (2, 0.667),
                                                                        (4, 0.6475), (8, 0.6475))})
        rows.update({f"movd_{ins}_ld_lt/forward/offset:{off}": 9.25 for off in (1, 2, 4, 8)})
    rows.update({"movdqa_st_tp/offset:0": 0.500, "movdqu_st_tp/offset:0": 0.500, "movd_movd_lt": 9.00})
    rows.update({f"movdqu_st_tp/offset:{off}": 0.7075 for off in (1, 2, 4, 8)})
    return rows


# (vendor, family, model): case -> quiet figure, cycles per operation,
# measured without the judgement on that processor.
QUIET_FIGURES = {
    ("AuthenticAMD", 26, 2): _zen5(),
    # Intel Xeon, Golden Cove class (VM; family 6, model 167 as the
    # hypervisor shows it): a long-window measurement read aligned stores at
    # 0.5004 (../shared/traces/README.md) and aligned loads at 0.343
    # (bench/precision). The other rows are estimated from the runs.
    ("GenuineIntel", 6, 167): {STORE_ROW: 0.5004, LOAD_ROW: 0.343},
}

# (vendor, family, model): case -> the bounds a confirmed figure of the
# aligned store and load rows must lie within, around QUIET_FIGURES': one
# store and two loads a cycle on Zen 5 (loads at 0.507, above their 0.500);
# Golden Cove's loads at 0.343.
BOUNDS = {
    ("AuthenticAMD", 26, 2): {STORE_ROW: (0.495, 0.505), LOAD_ROW: (0.500, 0.520)},
    ("GenuineIntel", 6, 167): {STORE_ROW: (0.495, 0.505), LOAD_ROW: (0.336, 0.350)},
}


def cpu_key(context):
    """(vendor, family, model) of a run's JSON context, as the tables above
    are keyed."""
    return context.get("cpu_vendor"), int(context.get("cpu_family", -1)), int(context.get("cpu_model", -1))


def built(targets=("xmmlab",), results=None, args=None):
    """Configures BUILD_DIR (the first of `args`, default the command's
    arguments; default build/) for Release and builds `targets` in it.
    Returns the build directory and, with `results`, the directory for the
    runs' JSON (the second of `args`; default BUILD_DIR/`results`),
    created."""
    args = sys.argv[1:] if args is None else args
    build = os.path.abspath(args[0] if args else os.path.join(TOP, "build"))
    out_dir = None
    if results:
        out_dir = os.path.abspath(args[1] if len(args) > 1 else os.path.join(build, results))
        os.makedirs(out_dir, exist_ok=True)
    subprocess.run(["cmake", "-S", TOP, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", *targets], check=True,
                   stdout=subprocess.DEVNULL)
    return build, out_dir


def command_line(doc, targets=("xmmlab",), results=None):
    """A bench script's arguments, read by argparse (-h prints its
    docstring, `doc`): BUILD_DIR, and with `results` OUT_DIR, both
    optional; then built() with them: (build directory, output directory or
    None)."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", metavar="BUILD_DIR", help="default: build/ in the checkout")
    if results:
        parser.add_argument("out", nargs="?", metavar="OUT_DIR", help=f"default: BUILD_DIR/{results}")
    args = parser.parse_args()
    given = [args.build or os.path.join(TOP, "build")] + ([args.out] if results and args.out else [])
    return built(targets, results, given)


def xmmlab_in(build):
    return os.path.join(build, "lab", "xmmlab")


class Run:
    """One run of xmmlab: its JSON (`data`), its wall time in seconds, its
    peak resident memory in bytes, and with a trace, the trace's lines after
    its header (`trace`)."""

    def __init__(self, data, wall, peak, trace=None):
        self.data, self.wall, self.peak, self.trace = data, wall, peak, trace

    @property
    def context(self):
        return self.data["context"]

    @property
    def benchmarks(self):
        return self.data["benchmarks"]

    def repetitions(self):
        """The entries of the cases' repetitions (no aggregates), in order."""
        return [b for b in self.benchmarks if b.get("run_type", "iteration") == "iteration"]


def run_xmmlab(command, *flags, keep=None, trace=None, env=None, failed=None):
    """Runs xmmlab (`command`: the program, or a list such as [wine,
    xmmlab.exe]) with --benchmark_format=json, --lab_trace=`trace` where
    given, and `flags`; its JSON goes to the file `keep` where given. A Run.
    xmmlab failing raises `failed` (an exception class; by default
    RuntimeError) with its last line of standard error."""
    cmd = (list(command) if isinstance(command, (list, tuple)) else [command]) + ["--benchmark_format=json"]
    cmd += [f"--lab_trace={trace}"] if trace else []
    cmd += list(flags)
    with (open(keep, "w+", encoding="utf-8") if keep else tempfile.TemporaryFile("w+")) as out, \
            tempfile.TemporaryFile("w+") as err:
        start = time.monotonic()
        child = subprocess.Popen(cmd, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        code = os.waitstatus_to_exitcode(status)
        if code:
            err.seek(0)
            last = (err.read().strip().splitlines() or ["no message"])[-1]
            raise (failed or RuntimeError)(f"xmmlab failed ({code}): {last}")
        out.seek(0)
        data = json.load(out)
    lines = None
    if trace:
        with open(trace) as f:
            lines = [json.loads(line) for line in list(f)[1:]]
    return Run(data, wall, usage.ru_maxrss * 1024, lines)


def spread(values):
    """max/min - 1; NaN for fewer than two values."""
    return max(values) / min(values) - 1 if len(values) > 1 else float("nan")
