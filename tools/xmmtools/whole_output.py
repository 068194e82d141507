"""Output written whole or not at all, to what the user named, for the
tools that write files.

Where a tool's file goes depends on what its path is (destination):
- a regular file, or a name not there yet: the new file is built beside it
  and moved into its place (a rename) once all the tool's output is built;
  a refusal, a failure or a Ctrl-C before then leaves what was there. A
  file that replaces another takes that one's permissions; a new one has
  those the user's umask gives, as after a shell's `>`.
- a symbolic link (or a chain of them): the same, beside the file the link
  finally names; the link stays a link. A link that names nothing yet
  makes that file.
- anything else (a named pipe, a device such as /dev/null, the path of a
  file descriptor such as /dev/stdout): written through, appending, once
  all the output is built and before any file is moved into place, since
  no rename can put a whole file there. A failure or a Ctrl-C while it is
  written leaves every file as it was, and the pipe or device with what it
  took.

A tool builds its files in a temporary folder inside the output folder
(staged: on the same file system, so that moving a file into place is a
rename) and moves them into place once all are written (move_into_place);
write_file does both for one file. The moves run with SIGINT and SIGTERM
held back: a signal that comes during them takes effect once they are
done; a move the system refuses undoes those before it, the last first.

For the tests, XMMLAB_TOOLS_PAUSE: the path of a file which, once a tool
has built its output and before it moves any of it into place, the tool
creates and then waits up to a minute for a signal, so that a test can
interrupt it there."""

import contextlib
import errno
import os
import re
import shutil
import signal
import stat
import tempfile
import time

PAUSE = "XMMLAB_TOOLS_PAUSE"
HELD = {signal.SIGINT, signal.SIGTERM}
# A file descriptor's path, once the folders on the way are resolved
# (/dev/stdout and /dev/fd/1 lead to /proc/self/fd/1, /proc/self to
# /proc/PID): the file an open descriptor holds, which may be a pipe's.
DESCRIPTOR = re.compile(r"/proc/[^/]+/fd/\d+")
# Links followed at most, as the system does (Linux's MAXSYMLINKS).
MOST_LINKS = 40


class Failed(Exception):
    """An output that could not be written: the path, why, and what became
    of the files."""


def destination(path):
    """The path a whole file goes to in place of `path`: path itself, or for
    a symbolic link the file it finally names (its folders resolved); None
    where the output is written through."""
    final = os.path.abspath(path)
    for _ in range(MOST_LINKS):
        # The folder resolved, the name kept: whether it is a link is asked.
        final = os.path.join(os.path.realpath(os.path.dirname(final)), os.path.basename(final))
        if DESCRIPTOR.fullmatch(final):
            return None
        if not os.path.islink(final):
            break
        final = os.path.join(os.path.dirname(final), os.readlink(final))
    else:
        raise OSError(errno.ELOOP, os.strerror(errno.ELOOP), path)
    if os.path.lexists(final) and not stat.S_ISREG(os.stat(final).st_mode) and not os.path.isdir(final):
        return None
    return final


@contextlib.contextmanager
def staged(outdir, tool):
    """A temporary folder inside outdir (an existing folder; None: the
    system's temporary folder), removed on the way out however the tool
    leaves."""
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


def write_file(path, text, tool):
    """Writes text (UTF-8) to path, whole or not at all. Raises Failed."""
    try:
        final = destination(path)
        # Built where it goes (written through: anywhere).
        with staged(os.path.dirname(final) if final else None, tool) as folder:
            with open(os.path.join(folder, os.path.basename(path)), "w", encoding="utf-8") as f:
                f.write(text)
            move_into_place(folder, os.path.dirname(os.path.abspath(path)))
    except OSError as e:
        raise Failed(f"{path}: {e.strerror or e}; it is left as it was") from None


def move_into_place(folder, outdir, gone=()):
    """Moves everything in `folder` (made by staged) to where its name in
    outdir leads (destination), in place of what is there; `gone`: names in
    outdir to take away as well (a link itself, not what it names). What is
    replaced or taken away is moved aside beside it, and goes with the
    temporary folders. Raises Failed."""
    names = sorted(os.listdir(folder))
    if not names and not gone:
        return
    pause = os.environ.get(PAUSE)
    if pause and names:
        open(pause, "w").close()
        for _ in range(600):  # short sleeps: a signal between two is seen at once
            time.sleep(0.1)
    with contextlib.ExitStack() as beside:
        try:
            moves, through = _planned(folder, outdir, names, beside)
        except OSError as e:
            raise Failed(f"{e.filename or outdir}: {e.strerror or e}; every file is left as it was") from None
        for built, target in through:
            try:
                with open(built, "rb") as source, open(os.open(target, os.O_WRONLY | os.O_APPEND), "wb") as sink:
                    shutil.copyfileobj(source, sink)
            except OSError as e:
                raise Failed(f"{target}: writing through failed ({e.strerror or e}): it holds what it took; every "
                             "file is left as it was") from None
        aside = tempfile.mkdtemp(prefix="replaced-", dir=folder)
        moves += [(None, os.path.join(outdir, name), os.path.join(aside, name)) for name in gone if name not in names]
        done = []  # (from, to) of every rename, to undo them
        with signals_held():
            try:
                for built, final, old in moves:
                    # What is there moves aside first (a folder cannot
                    # replace one), and can be moved back.
                    if os.path.lexists(final):
                        os.rename(final, old)
                        done.append((final, old))
                    if built:
                        os.rename(built, final)
                        done.append((built, final))
            except OSError as e:
                for source, moved in reversed(done):
                    os.replace(moved, source)
                raise Failed(f"{e.filename}: {e.strerror or e}; every file is left as it was") from None


def _planned(folder, outdir, names, beside):
    """The moves [(built, final, where what is there goes)] and the writes
    through [(built, target)] of the names built in folder. A name whose
    file lies in another folder (a link's target) is built again beside
    that file, in a folder that `beside` (an ExitStack) removes."""
    moves, through = [], []
    for name in names:
        built, target = os.path.join(folder, name), os.path.join(outdir, name)
        final = destination(target)
        if final is None:
            through.append((built, target))
            continue
        if os.path.isdir(final) and not os.path.isdir(built):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), final)
        scratch = folder
        if os.path.dirname(final) != os.path.dirname(os.path.realpath(folder)):
            scratch = tempfile.mkdtemp(prefix=os.path.basename(folder) + "-", dir=os.path.dirname(final))
            beside.callback(shutil.rmtree, scratch, ignore_errors=True)
            copy = os.path.join(scratch, name)
            (shutil.copytree if os.path.isdir(built) else shutil.copyfile)(built, copy)
            built = copy
        if os.path.isfile(final) and os.path.isfile(built):
            os.chmod(built, stat.S_IMODE(os.stat(final).st_mode))
        moves.append((built, final, os.path.join(tempfile.mkdtemp(prefix="replaced-", dir=scratch), name)))
    return moves, through
