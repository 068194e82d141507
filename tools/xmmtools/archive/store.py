"""tools/archive's store: the tables of the archive and what it keeps of
a run, and what `machines`, `runs` and `show` print (tools/archive says
how)."""

import csv
import datetime
import hashlib
import json
import os
import re
import statistics
import sys

import sqlalchemy as sa

from .. import policy
from .. import results as lab_results
from .. import whole_output

# Raise it with every change of the tables below, and say in MIGRATIONS
# how an archive of the version before becomes one of this: an archive
# carries the version that wrote it, an older one is brought up to date as
# it is opened, one from a newer tools/archive is refused.
SCHEMA_VERSION = 2
MIGRATIONS = {
    # from version: the statements that make it the next
    1: ["ALTER TABLE machines ADD COLUMN name TEXT"],
}

META = sa.MetaData()
sa.Table("archive_meta", META,
         sa.Column("key", sa.String(64), primary_key=True),
         sa.Column("value", sa.String(200), nullable=False))
# A machine is its processor as CPUID shows it and its caches: the runs of
# one machine are pooled. What is measured afresh in each run (the TSC's
# rate, where the cycles come from) is kept with the run.
MACHINES = sa.Table(
    "machines", META,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("identity", sa.String(500), nullable=False, unique=True),
    sa.Column("vendor", sa.String(64)),
    sa.Column("family", sa.Integer),
    sa.Column("model", sa.Integer),
    sa.Column("stepping", sa.Integer),
    sa.Column("brand", sa.Text),
    sa.Column("hypervisor", sa.String(16)),
    sa.Column("cache_l1d", sa.BigInteger),
    sa.Column("cache_l2", sa.BigInteger),
    sa.Column("cache_l3", sa.BigInteger),
    # What a person calls the machine (`name`): CPUID's words may be a
    # hypervisor's, the person knows the host. Not part of its identity.
    sa.Column("name", sa.Text))
RUNS = sa.Table(
    "runs", META,
    sa.Column("id", sa.Integer, primary_key=True),
    # sha256 of the run's context and entries: the same run, whatever its
    # file is called or however compressed, is stored once.
    sa.Column("digest", sa.String(64), nullable=False, unique=True),
    sa.Column("machine_id", sa.Integer, sa.ForeignKey("machines.id"), nullable=False, index=True),
    sa.Column("date", sa.String(64)),
    sa.Column("host", sa.Text),
    sa.Column("version", sa.Text),
    sa.Column("flags", sa.Text),          # JSON: how the run was made, as far as the file says
    sa.Column("tsc_hz", sa.BigInteger),
    sa.Column("cycles_source", sa.String(64)),
    sa.Column("cycles_source_note", sa.Text),
    sa.Column("cache_source", sa.Text),
    sa.Column("context", sa.Text, nullable=False),  # JSON: the file's whole context
    sa.Column("file", sa.Text),
    sa.Column("added", sa.String(64), nullable=False))
RESULTS = sa.Table(
    "results", META,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("run_id", sa.Integer, sa.ForeignKey("runs.id"), nullable=False, index=True),
    sa.Column("case_name", sa.Text, nullable=False),
    sa.Column("family", sa.String(64)),       # None: the default rows
    sa.Column("repetition", sa.Integer),      # a repetition's index; None for an aggregate
    sa.Column("aggregate", sa.String(64)),    # mean, median, stddev, ...; None for a repetition
    sa.Column("cycles", sa.Float),
    sa.Column("ticks", sa.Float),
    sa.Column("ns", sa.Float),
    sa.Column("unstable", sa.Float),          # 0 or 1; an aggregate mean: the share flagged
    sa.Column("params", sa.Text),             # JSON: the entry's other counters (offset, size, ...)
    sa.Column("label", sa.Text),              # the entry's label (`unstable`)
    sa.Column("skipped", sa.Text))            # the harness's message where the case did not run

# An entry's figures and the columns they go to.
MEASURED = (("cycles_per_op", "cycles"), ("ticks_per_op", "ticks"), ("ns_per_op", "ns"),
            ("unstable", "unstable"))
# Google Benchmark's own keys of an entry: not counters of the case.
HARNESS_KEYS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
                "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
                "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"}
# Context keys that say how the run was made (the command line itself is
# not in the file) and that may name the program's version.
FLAG_KEYS = ("pinned_cpu", "lab_passes", "library_build_type", "executable", "filter", "family_flags")
VERSION_KEYS = ("xmmlab_version", "version")
MACHINE_KEYS = (("vendor", "cpu_vendor", str), ("family", "cpu_family", int), ("model", "cpu_model", int),
                ("stepping", "cpu_stepping", int), ("brand", "cpu_brand", str),
                ("hypervisor", "hypervisor", str), ("cache_l1d", "cache_l1d", int),
                ("cache_l2", "cache_l2", int), ("cache_l3", "cache_l3", int))


class Refused(Exception):
    """Ends the call: one line, exit status 2."""


# The databases tools/archive is written for (and tested on).
SCHEMES = ("sqlite", "postgresql")


def db_url(given):
    """An SQLAlchemy URL: given as one, or the path of an SQLite file."""
    if given == "":
        raise Refused("--db: empty; give an SQLite file or a URL")
    given = given or os.environ.get("XMMLAB_DB") or "xmmlab-results.sqlite"
    url = given if "://" in given else "sqlite:///" + os.path.abspath(given)
    try:
        parsed = sa.engine.make_url(url)
        backend = parsed.get_backend_name()
    except sa.exc.ArgumentError:
        backend = None
    if backend == "sqlite" and parsed.database in (None, "", ":memory:"):
        raise Refused(f"{given}: an SQLite database in memory keeps nothing; give a file")
    if backend not in SCHEMES:
        raise Refused(f"{shown_url(url) if backend else given}: not a database tools/archive keeps runs in; "
                      "it takes an SQLite file (a path, or sqlite:///PATH) or postgresql://USER@HOST:PORT/DB")
    if backend == "sqlite":
        # SQLite keeps its journal beside the path it is given, and looks
        # for it there after a crash: given the file a link names, so that
        # the journal lies beside the database whichever way it is opened
        # next (SQLite follows a link itself where its build can).
        try:
            final = whole_output.destination(parsed.database)
        except OSError as e:
            raise Refused(f"{given}: {e.strerror}")
        if final is None:
            raise Refused(f"{given}: not a regular file; an SQLite archive is a file of its own")
        url = parsed.set(database=final).render_as_string(hide_password=False)
    return url


def shown_url(url):
    """The URL for messages, without its password."""
    return sa.engine.make_url(url).render_as_string(hide_password=True)


def open_archive(url, create=False):
    """The engine, with the schema checked; with `create` (add), made where
    the database holds none yet. Without it a database that holds no
    archive, or an SQLite file that is not there, is refused and left as
    it was: a command that only reads makes no archive of a mistyped
    name."""
    parsed = sa.engine.make_url(url)
    if not create and parsed.get_backend_name() == "sqlite" and not os.path.exists(parsed.database):
        raise Refused(f"{parsed.database}: no archive there (tools/archive add RUN.json makes one)")
    try:
        engine = sa.create_engine(url, future=True)
    except ImportError as e:
        raise Refused(f"{shown_url(url)}: Python cannot import the database's driver ({e}); "
                      "on Debian install python3-psycopg2 for PostgreSQL")
    try:
        with engine.begin() as conn:
            meta = META.tables["archive_meta"]
            if sa.inspect(conn).has_table("archive_meta"):
                version = conn.execute(sa.select(meta.c.value).where(meta.c.key == "schema_version")).scalar()
                version = _int(version)
                while version in MIGRATIONS:
                    for statement in MIGRATIONS[version]:
                        conn.execute(sa.text(statement))
                    version += 1
                    conn.execute(meta.update().where(meta.c.key == "schema_version").values(value=str(version)))
                if version != SCHEMA_VERSION:
                    newer = version is not None and version > SCHEMA_VERSION
                    raise Refused(f"{shown_url(url)}: schema version {version}, "
                                  + (f"newer than this tools/archive's ({SCHEMA_VERSION}): use a newer tools/archive"
                                     if newer else f"not this tools/archive's ({SCHEMA_VERSION})"))
            elif not create:
                raise Refused(f"{shown_url(url)}: no archive there (tools/archive add RUN.json makes one)")
            else:
                META.create_all(conn)
                conn.execute(meta.insert().values(key="schema_version", value=str(SCHEMA_VERSION)))
    except sa.exc.SQLAlchemyError as e:
        raise Refused(f"{shown_url(url)}: {_why(e)}")
    return engine


def _why(error):
    """A database error in one line."""
    return str(getattr(error, "orig", None) or error).strip().splitlines()[0]


def _int(value):
    try:
        return int(value)
    except (TypeError, ValueError):
        return None


def machine_of(context):
    """The machines row of a run's context."""
    row = {column: (kind(context[key]) if kind is str else _int(context[key])) if key in context else None
           for column, key, kind in MACHINE_KEYS}
    row["identity"] = "|".join(str(row[column]) for column, _, _ in MACHINE_KEYS)
    return row


def cpuid_words(machine):
    """The processor as CPUID names it, as tools/plot names the CPU of a run."""
    return lab_results.machine({key: str(getattr(machine, column)) for column, key, _ in MACHINE_KEYS
                                if key.startswith("cpu_") and getattr(machine, column) is not None})


def label(machine):
    """How a machine is named in lists, tables and legends: the name a
    person gave it, beside CPUID's own words."""
    return f"{machine.name}: {cpuid_words(machine)}" if machine.name else cpuid_words(machine)


def set_name(engine, machine, name):
    """Gives machine #N a name (an empty one takes it away)."""
    number = _int(machine.lstrip("#"))
    with engine.begin() as conn:
        done = conn.execute(MACHINES.update().where(MACHINES.c.id == number).values(name=name.strip() or None))
        if number is None or done.rowcount != 1:
            raise Refused(f"name: no machine {machine} (tools/archive machines lists them)")
        print(f"#{number}: {label(conn.execute(sa.select(MACHINES).where(MACHINES.c.id == number)).one())}")


def digest(results):
    entries = [b for row in results.rows.values() for b in row.entries]
    text = json.dumps([results.context, entries], sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()


def result_rows(results):
    """The results rows of one file's entries (without run_id)."""
    rows = []
    for row in results.rows.values():
        family = results.family_of(row.name)
        for b in row.entries:
            aggregate = b.get("aggregate_name") if b.get("run_type") == "aggregate" else None
            params = {k: v for k, v in b.items() if k not in HARNESS_KEYS
                      and k not in dict(MEASURED) and isinstance(v, (int, float)) and not isinstance(v, bool)}
            rows.append(dict(
                case_name=row.name, family=family, aggregate=aggregate,
                repetition=None if aggregate else b.get("repetition_index", 0),
                **{column: b.get(key) for key, column in MEASURED},
                params=json.dumps(params, sort_keys=True), label=b.get("label"),
                skipped=b.get("error_message", "skipped") if b.get("error_occurred") else None))
    return rows


def add(engine, paths):
    """Reads every file first, then stores the new runs in one transaction:
    a file the database refuses stores nothing of the call. Prints one line
    per file once all are stored: what was stored, or that it was there."""
    loaded = []
    for path in paths:
        try:
            results = lab_results.load(path)
        except lab_results.BadFile as e:
            raise Refused(str(e))
        if not any("cycles_per_op" in b for row in results.rows.values() for b in row.entries):
            raise Refused(f"{path}: no case measured (no entry with cycles_per_op), nothing to keep")
        loaded.append((path, results, digest(results)))
    now = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")
    said = []
    with engine.begin() as conn:
        for path, results, key in loaded:
            if conn.execute(sa.select(RUNS.c.id).where(RUNS.c.digest == key)).first():
                said.append((None, f"{path}: already in the archive"))
                continue
            context = results.context
            machine = machine_of(context)
            machine_id = conn.execute(sa.select(MACHINES.c.id)
                                      .where(MACHINES.c.identity == machine["identity"])).scalar()
            if machine_id is None:
                machine_id = conn.execute(MACHINES.insert().values(**machine)).inserted_primary_key[0]
            rows = result_rows(results)
            flags = {k: context[k] for k in FLAG_KEYS if k in context}
            flags["repetitions"] = max((int(b.get("repetitions", 1)) for row in results.rows.values()
                                        for b in row.entries), default=1)
            run_id = conn.execute(RUNS.insert().values(
                digest=key, machine_id=machine_id, date=context.get("date"), host=context.get("host_name"),
                version=next((context[k] for k in VERSION_KEYS if k in context), None),
                flags=json.dumps(flags, sort_keys=True), tsc_hz=_int(context.get("tsc_hz")),
                cycles_source=context.get("cycles_source"), cycles_source_note=context.get("cycles_source_note"),
                cache_source=context.get("cache_source"), context=json.dumps(context, sort_keys=True),
                file=os.path.basename(path), added=now)).inserted_primary_key[0]
            if rows:
                conn.execute(RESULTS.insert(), [dict(row, run_id=run_id) for row in rows])
            marks = lab_results.run_marks(context, [b for row in results.rows.values() for b in row.entries])
            said.append((run_id, f"{path}: run {run_id}, machine {machine_id}, {len(results.rows)} cases, "
                                 f"{len(rows)} entries" + "".join(f" ({mark})" for mark in marks)))
        later = superseded(conn)
    for run_id, line in said:
        went_on = sorted(earlier for earlier, by in later.items() if by == run_id)
        if went_on:
            line += f" (stands for run{'s' if len(went_on) > 1 else ''} {', '.join(map(str, went_on))}, which it " \
                    "went on from, in the figures)"
        if run_id in later:
            line += f" (continued in run {later[run_id]}, which stands for it in the figures)"
        print(line)


def entry_of(r):
    """A results row back as the file's entry, for results.Row."""
    b = {"name": r.case_name, "run_type": "aggregate" if r.aggregate else "iteration",
         **json.loads(r.params or "{}")}
    if r.aggregate:
        b["aggregate_name"] = r.aggregate
    else:
        b["repetition_index"] = r.repetition
    if r.label is not None:
        b["label"] = r.label
    for key, column in MEASURED:
        if getattr(r, column) is not None:
            b[key] = getattr(r, column)
    if r.skipped is not None:
        b.update(error_occurred=True, error_message=r.skipped)
    return b


def machines_of(conn):
    return conn.execute(sa.select(MACHINES).order_by(MACHINES.c.id)).all()


def superseded(conn):
    """{run id: the latest stored run that went on from it}. A run that went
    on from others (xmmlab --lab_resume) names their dates in its context
    (`earlier_runs`) and holds what they confirmed, as they measured it; what
    they left unconfirmed it measured again. A run is known by its
    machine, host and date."""
    runs = conn.execute(sa.select(RUNS.c.id, RUNS.c.machine_id, RUNS.c.host, RUNS.c.date, RUNS.c.context)).all()
    by_date = {}
    for r in runs:
        by_date.setdefault((r.machine_id, r.host, r.date), []).append(r)
    later = {}
    for r in sorted(runs, key=lambda r: (r.date or "", r.id)):
        for date in lab_results.run_dates(json.loads(r.context))[:-1]:
            for earlier in by_date.get((r.machine_id, r.host, date), []):
                if earlier.id != r.id:
                    later[earlier.id] = r.id
    return later


def entries(conn, machine_id, cases=None):
    """Every entry of the runs of one machine, in the order they were
    stored, as the file's entries; `cases` a regular expression on the case
    name. A run that a stored run went on from is left out (superseded),
    and a repetition that two stored runs carried from one earlier run is
    taken once."""
    later = superseded(conn)
    query = (sa.select(RESULTS, RUNS.c.context, RUNS.c.host).join(RUNS, RESULTS.c.run_id == RUNS.c.id)
             .where(RUNS.c.machine_id == machine_id).order_by(RESULTS.c.id))
    pattern = re.compile(cases) if cases else None
    contexts, carried, found = {}, set(), []
    for r in conn.execute(query):
        if r.run_id in later or (pattern is not None and not pattern.search(r.case_name)):
            continue
        b = entry_of(r)
        context = contexts.setdefault(r.run_id, json.loads(r.context))
        dates = lab_results.run_dates(context)
        index = lab_results.measured_in(b, context)
        if r.aggregate is None and index < len(dates):
            measured = (r.host, dates[index - 1], r.case_name, r.repetition)
            if measured in carried:
                continue
            carried.add(measured)
        found.append(b)
    return found


def pooled(conn, machine_id, cases=None):
    """{case: results.Row} over every run of one machine."""
    return lab_results.rows_of(entries(conn, machine_id, cases))


def summary(row):
    """What `show` and the page say of one machine's case: a dict with the
    figure (the median of the confirmed repetitions; of all of them where
    none was confirmed), its spread (beyond the core's caches, widened to
    the spread of their moments), the same in nanoseconds, and how many
    repetitions confirmed it; its status "moves" where the host's traffic
    moves it further than a confirmed figure's agreement."""
    point = row.drawn()
    if point is None:
        return {"status": "skipped", "median": None, "low": None, "high": None, "ns": None,
                "confirmed": 0, "repetitions": 0, "why": row.skipped}
    total = row.repetitions
    if row.samples:
        confirmed = sum(1 for _, unstable in row.samples if not unstable)
    else:  # aggregates only
        confirmed = total if point.confirmed else 0
    status = "moves" if point.confirmed and point.moves else "confirmed" if point.confirmed else "unconfirmed"
    in_ns = ns_spread(row, point)
    return {"status": status, "median": point.value, "low": point.low, "high": point.high,
            "ns": nanoseconds(row, point), "ns_low": in_ns[0], "ns_high": in_ns[1],
            "confirmed": confirmed, "repetitions": total}


def nanoseconds(row, point):
    """The figure in nanoseconds (ns_per_op), of the same repetitions as
    the cycles of `point`: the confirmed ones where there are any."""
    reps = [b for b in row.entries if b.get("run_type") != "aggregate" and "cycles_per_op" in b
            and "ns_per_op" in b]
    if reps:
        return lab_results.confirmed_median([(b["ns_per_op"], b.get("unstable")) for b in reps])[0]
    centres = {b.get("aggregate_name"): b["ns_per_op"] for b in row.entries if "ns_per_op" in b}
    return centres.get("median", centres.get("mean"))


def ns_spread(row, point):
    """The spread of a case in nanoseconds, over the same repetitions as
    `point`: the lowest and the highest of their ns_per_op and of the ends
    of their moments' spreads (ns_per_op_low, ns_per_op_high); (None, None)
    where none recorded a time."""
    reps = [b for b in row.entries if b.get("run_type") != "aggregate" and "ns_per_op" in b]
    if row.samples and point.confirmed:
        reps = [b for b in reps if not b.get("unstable")]
    if not reps:
        reps = [b for b in row.entries if b.get("aggregate_name") in ("median", "mean") and "ns_per_op" in b]
    lows = [b.get("ns_per_op" + lab_results.LOW, b["ns_per_op"]) for b in reps]
    highs = [b.get("ns_per_op" + lab_results.HIGH, b["ns_per_op"]) for b in reps]
    return (min(lows), max(highs)) if reps else (None, None)


def core_clocks(conn):
    """{run id: the core clock in Hz} measured in each run: the TSC's rate
    times the median of its repetitions' cycles per tick."""
    rates = {}
    query = (sa.select(RESULTS.c.run_id, RESULTS.c.cycles, RESULTS.c.ticks)
             .where(RESULTS.c.repetition.is_not(None), RESULTS.c.cycles > 0, RESULTS.c.ticks > 0))
    for run_id, cycles, ticks in conn.execute(query):
        rates.setdefault(run_id, []).append(cycles / ticks)
    tsc = dict(conn.execute(sa.select(RUNS.c.id, RUNS.c.tsc_hz)).all())
    return {run_id: tsc[run_id] * statistics.median(r) for run_id, r in rates.items() if tsc.get(run_id)}


# Cases of the wider registers, by the part of their name that says so,
# and the feature they need.
WIDTHS = (("/ymm/", "YMM (AVX)"), ("/zmm/", "ZMM (AVX-512)"))


def features(conn, machine_id):
    """What the runs of a machine show of its vector features: for each
    wider register, whether its cases ran or were skipped, and why."""
    query = (sa.select(RESULTS.c.case_name, RESULTS.c.skipped).join(RUNS, RESULTS.c.run_id == RUNS.c.id)
             .where(RUNS.c.machine_id == machine_id,
                    sa.or_(*(RESULTS.c.case_name.contains(part) for part, _ in WIDTHS))).distinct())
    found = conn.execute(query).all()
    words = []
    for part, what in WIDTHS:
        mine = [skipped for name, skipped in found if part in name]
        if any(s is None for s in mine):
            words.append(f"{what} cases ran")
        elif mine:
            words.append(f"{what} cases skipped ({mine[0]})")
    return words


def show(engine, cases, form):
    with engine.connect() as conn:
        machines = machines_of(conn)
        by_machine = {m.id: pooled(conn, m.id, cases) for m in machines}
        contexts = {r.id: json.loads(r.context) for r in conn.execute(sa.select(RUNS.c.id, RUNS.c.context)
                                                                       .order_by(RUNS.c.id))}
    names = list(dict.fromkeys(name for rows in by_machine.values() for name in rows))
    records = [dict(case=name, machine=m.id, label=label(m), **summary(by_machine[m.id][name]))
               for name in names for m in machines if name in by_machine[m.id]]
    if form == "json":
        json.dump(records, sys.stdout, indent=1)
        print()
        return
    if form == "csv":
        fields = ["case", "machine", "label", "status", "median", "confirmed", "repetitions", "low", "high"]
        out = csv.DictWriter(sys.stdout, fields, extrasaction="ignore", lineterminator="\n")
        out.writeheader()
        out.writerows(records)
        return
    for m in machines:
        print(f"#{m.id}: {label(m)}")
    mixed = policy.mixed(contexts)
    if mixed:
        print(f"the runs shown were {mixed}")
    print("cell: median of the confirmed repetitions, confirmed/all, their min..max (beyond the core's caches, "
          "widened to the spread of their moments); '?': none confirmed, the median of all; '~': the host's "
          "traffic moves it further than a confirmed figure's agreement")
    cells = {(r["case"], r["machine"]): cell(r) for r in records}
    width = max([4] + [len(n) for n in names])
    widths = {m.id: max([len(f"#{m.id}")] + [len(c) for (_, mid), c in cells.items() if mid == m.id])
              for m in machines}
    print((f"{'case':<{width}}" + "".join(f"  {'#' + str(m.id):<{widths[m.id]}}" for m in machines)).rstrip())
    for name in names:
        print((f"{name:<{width}}" + "".join(f"  {cells.get((name, m.id), ''):<{widths[m.id]}}"
                                            for m in machines)).rstrip())


def cell(record):
    if record["status"] == "skipped":
        return "skipped"
    mark = {"confirmed": "", "moves": "~"}.get(record["status"], "?")
    return (f"{record['median']:.3f}{mark} {record['confirmed']}/{record['repetitions']} "
            f"{record['low']:.3f}..{record['high']:.3f}")


def list_machines(engine):
    with engine.connect() as conn:
        runs = conn.execute(sa.select(RUNS.c.machine_id, RUNS.c.tsc_hz, RUNS.c.cycles_source)).all()
        for m in machines_of(conn):
            mine = [r for r in runs if r.machine_id == m.id]
            tsc = sorted(r.tsc_hz for r in mine if r.tsc_hz)
            caches = "/".join("?" if c is None else lab_results.size_words(c)
                              for c in (m.cache_l1d, m.cache_l2, m.cache_l3))
            print(f"#{m.id}  {label(m)}  hypervisor: {m.hypervisor}  L1D/L2/L3: {caches}  runs: {len(mine)}  "
                  f"TSC: {'..'.join(dict.fromkeys(_hz(hz) for hz in (tsc[0], tsc[-1]))) if tsc else '?'}  "
                  f"cycles: {', '.join(sorted({r.cycles_source or '?' for r in mine}))}")


def _hz(hz):
    return f"{hz / 1e9:.3f} GHz"


def run_notes(conn):
    """{run id: what a list of runs says of it beside its figures}: that it
    was interrupted (partial where cases were not measured), that it holds
    the measurements of runs it went on from, that a later stored run went
    on from it and so stands for it in every figure."""
    stored = {}
    for r in conn.execute(sa.select(RESULTS).order_by(RESULTS.c.id)):
        stored.setdefault(r.run_id, []).append(entry_of(r))
    later = superseded(conn)
    notes = {}
    for r in conn.execute(sa.select(RUNS.c.id, RUNS.c.context).order_by(RUNS.c.id)):
        notes[r.id] = lab_results.run_marks(json.loads(r.context), stored.get(r.id, []))
        if r.id in later:
            notes[r.id].append(f"continued in run {later[r.id]}, which stands for it in the figures")
    return notes


def list_runs(engine):
    with engine.connect() as conn:
        notes = run_notes(conn)
        counts = {r.run_id: r for r in conn.execute(
            sa.select(RESULTS.c.run_id, sa.func.count(sa.distinct(RESULTS.c.case_name)).label("cases"),
                      sa.func.count(RESULTS.c.repetition).label("repetitions"),
                      sa.func.sum(sa.case((sa.and_(RESULTS.c.repetition.is_not(None), RESULTS.c.unstable == 0), 1),
                                          else_=0)).label("confirmed"))
            .group_by(RESULTS.c.run_id))}
        families = {}
        for run_id, family in conn.execute(sa.select(RESULTS.c.run_id, RESULTS.c.family).distinct()):
            families.setdefault(run_id, set()).add(family or "report")
        contexts = {}
        for r in conn.execute(sa.select(RUNS).order_by(RUNS.c.id)):
            c = counts.get(r.id)
            context = contexts[r.id] = json.loads(r.context)
            print(f"run {r.id}  machine #{r.machine_id}  {r.date}  host {r.host}  "
                  f"{' '.join(sorted(families.get(r.id, ())))}  cases: {c.cases if c else 0}  "
                  f"repetitions: {c.confirmed if c else 0} of {c.repetitions if c else 0} confirmed  "
                  f"TSC: {_hz(r.tsc_hz) if r.tsc_hz else '?'}  cycles: {r.cycles_source}  "
                  f"xmmlab: {policy.version(context)}  policy: {policy.words(context)}  file: {r.file}"
                  + "".join(f"  ({note})" for note in notes[r.id]))
        mixed = policy.mixed(contexts)
        if mixed:
            print(f"the runs were {mixed}")
