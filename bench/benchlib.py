"""What every bench/ script shares: the build it measures and the spread of
a row's figures across runs."""
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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


def xmmlab_in(build):
    return os.path.join(build, "lab", "xmmlab")


def spread(values):
    """max/min - 1; NaN for fewer than two values."""
    return max(values) / min(values) - 1 if len(values) > 1 else float("nan")
