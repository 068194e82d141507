"""Output written whole or not at all, for the tools that write files.

A tool builds its files in a temporary folder inside the output folder
(staged: on the same file system, so that moving a file into place is a
rename) and moves them into place once all are written (move_into_place).
A refusal, a failure or a Ctrl-C before then leaves every file that was
there as it was, and the temporary folder goes. The moves run with SIGINT
and SIGTERM held back: a signal that comes during them takes effect once
they are done; a move the system refuses undoes those before it.

For the tests, XMMLAB_TOOLS_PAUSE: the path of a file which, once a tool
has built its output and before it moves any of it into place, the tool
creates and then waits up to a minute for a signal, so that a test can
interrupt it there."""

import contextlib
import os
import shutil
import signal
import tempfile
import time

PAUSE = "XMMLAB_TOOLS_PAUSE"
HELD = {signal.SIGINT, signal.SIGTERM}


@contextlib.contextmanager
def staged(outdir, tool):
    """A temporary folder inside outdir (an existing folder), removed on the
    way out however the tool leaves."""
    folder = tempfile.mkdtemp(prefix=f".{tool}-", dir=outdir)
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@contextlib.contextmanager
def signals_held():
    before = signal.pthread_sigmask(signal.SIG_BLOCK, HELD)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)


def move_into_place(folder, outdir, gone=()):
    """Moves everything in `folder` (made by staged) into outdir, in place
    of what outdir holds by those names; `gone`: names in outdir to take
    away as well. What is replaced or taken away is moved into `folder`,
    and goes with it."""
    names = sorted(os.listdir(folder))
    if not names and not gone:
        return
    pause = os.environ.get(PAUSE)
    if pause and names:
        open(pause, "w").close()
        for _ in range(600):  # short sleeps: a signal between two is seen at once
            time.sleep(0.1)
    old = tempfile.mkdtemp(prefix="replaced-", dir=folder)
    done = []  # (from, to) of every rename, to undo them
    with signals_held():
        try:
            for name in names + [g for g in gone if g not in names]:
                target, new = os.path.join(outdir, name), os.path.join(folder, name)
                # What is there moves aside first (a folder cannot replace
                # one), and can be moved back.
                if os.path.lexists(target):
                    os.rename(target, os.path.join(old, name))
                    done.append((target, os.path.join(old, name)))
                if name in names:
                    os.rename(new, target)
                    done.append((new, target))
        except OSError:
            for source, moved in reversed(done):
                os.replace(moved, source)
            raise
