"""What every bench/ script shares: the build it measures and the spread of
a row's figures across runs."""
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def built(targets=("xmmlab",), results=None):
    """Configures BUILD_DIR (the first argument; default build/) for Release
    and builds `targets` in it. Returns the build directory and, with
    `results`, the directory for the runs' JSON (the second argument;
    default BUILD_DIR/`results`), created."""
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build"))
    out_dir = None
    if results:
        out_dir = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, results))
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
