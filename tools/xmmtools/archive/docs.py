"""The pages the repository commits, made from its runs: docs/cpus (the
archive's page of docs/runs/*.json.xz) and docs/plots (one machine's figures
of that page, which the docs show). docs/runs/pages.json names the machines
and says which figures go to docs/plots."""

import contextlib
import glob
import io
import json
import os
import shutil
import tempfile

import sqlalchemy as sa

from .. import whole_output
from . import page, store

SETTINGS = "pages.json"


def make(runs_dir, out_dir):
    """Writes out_dir/cpus (the page) and out_dir/plots (the figures) from
    the runs in runs_dir, each folder whole or not at all; their paths."""
    with open(os.path.join(runs_dir, SETTINGS), encoding="utf-8") as f:
        settings = json.load(f)
    runs = sorted(glob.glob(os.path.join(runs_dir, "*.json.xz")))
    if not runs:
        raise store.Refused(f"{runs_dir}: no runs (*.json.xz)")
    cpus, plots = os.path.join(out_dir, "cpus"), os.path.join(out_dir, "plots")
    with tempfile.TemporaryDirectory() as scratch:
        engine = store.open_archive("sqlite:///" + os.path.join(scratch, "docs.sqlite"), create=True)
        with contextlib.redirect_stdout(io.StringIO()):
            store.add(engine, runs)
            machines = named(engine, settings["names"])
        page.write(engine, cpus)
        engine.dispose()
    shown = settings["plots"]
    if shown["machine"] not in machines:
        raise store.Refused(f"{SETTINGS}: no runs of {shown['machine']} to draw docs/plots from")
    os.makedirs(plots, exist_ok=True)
    with whole_output.staged(plots, "plots") as folder:
        for figure in shown["figures"]:
            shutil.copyfile(os.path.join(cpus, f"m{machines[shown['machine']]}", figure + ".svg"),
                            os.path.join(folder, figure + ".svg"))
        whole_output.move_into_place(folder, plots)
    return [cpus, plots]


def named(engine, names):
    """Gives each machine the name of the start of its runs' file names
    ({start: name}): {start: machine id}."""
    with engine.connect() as conn:
        files = conn.execute(sa.select(store.RUNS.c.file, store.RUNS.c.machine_id)).all()
    found = {}
    for start, name in names.items():
        ids = {machine for file, machine in files if file.startswith(start + "-")}
        if len(ids) != 1:
            raise store.Refused(f"{SETTINGS}: the runs {start}-* are of {len(ids)} machines, not one")
        found[start] = ids.pop()
        store.set_name(engine, str(found[start]), name)
    return found
