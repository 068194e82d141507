"""What the tools do alike at their command line: their arguments and
--help, a closed pipe, a Ctrl-C or SIGTERM, an output folder."""

import argparse
import os
import signal
import sys


class Parser(argparse.ArgumentParser):
    """A tool's arguments: -h or --help, anywhere, prints the tool's whole
    docstring (exit status 0); arguments it does not take print `usage` on
    standard error (exit status 2)."""

    def __init__(self, prog, doc, usage, **kwargs):
        super().__init__(prog=prog, add_help=False, usage=usage, **kwargs)
        self.doc, self.usage_lines = doc, usage
        self.add_argument("-h", "--help", action="store_true")

    def parse_args(self, args=None, namespace=None):
        args = sys.argv[1:] if args is None else args
        if {"-h", "--help"} & set(args):
            print(self.doc.strip())
            raise SystemExit(0)
        return super().parse_args(args, namespace)

    def error(self, message):
        print(self.usage_lines, file=sys.stderr)
        raise SystemExit(2)


def run_tool(main, usage=None):
    """Runs a tool's main(argv) and exits with its status. usage: what -h or
    --help prints (exit status 0), for a tool whose parser does not say it.
    A reader that stops early (`| head`) ends the tool quietly, with the
    status a shell gives a program a closed pipe ends, 141 (128 + SIGPIPE).
    A Ctrl-C ends it as end_on_signals says."""
    end_on_signals()
    try:
        if usage and {"-h", "--help"} & set(sys.argv[1:]):
            print(usage.strip())
            status = 0
        else:
            status = main(sys.argv)
        sys.stdout.flush()
    except BrokenPipeError:
        # Python's own flush on the way out would fail again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        status = 128 + signal.SIGPIPE
    sys.exit(status)


class Terminated(KeyboardInterrupt):
    """SIGTERM, raised as a Ctrl-C is, so that it unwinds the tool the same
    way."""


def _terminated(signum, frame):
    raise Terminated()


def end_on_signals():
    """From here on, a Ctrl-C (SIGINT) or a SIGTERM ends the tool with one
    line on standard error and the status a shell gives a program the
    signal ended, 130 (128 + SIGINT) or 143 (128 + SIGTERM), never a
    traceback. Called first thing, before the slow imports. The signal is
    an exception: on its way out it removes every temporary file (see
    whole_output) and rolls back every transaction; only then is the line
    written, where Python would write the traceback."""
    signal.signal(signal.SIGTERM, _terminated)
    sys.excepthook = _on_signal


def _on_signal(kind, value, traceback):
    if not issubclass(kind, KeyboardInterrupt):
        return sys.__excepthook__(kind, value, traceback)
    terminated = issubclass(kind, Terminated)
    try:
        sys.stdout.flush()
    except (OSError, ValueError):
        pass
    print(f"{os.path.basename(sys.argv[0])}: {'terminated' if terminated else 'interrupted'}", file=sys.stderr,
          flush=True)
    # Not sys.exit: once this returns, Python ends the program by the signal.
    os._exit(128 + (signal.SIGTERM if terminated else signal.SIGINT))


def output_folder(path):
    """Makes the folder path, with its parents; None, or why files cannot
    be written there."""
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        return f"{path}: cannot make the folder ({e.strerror})"
    if not os.access(path, os.W_OK):
        return f"{path}: cannot write into the folder"
    return None
