"""Sentinel readings recorded as text, read as the runs of a trace
(tests/lab/traces/from-sentinel-text says the format)."""

import json


def numbers(words):
    return [None if w == "nan" else float(w) for w in words]


def case_line(name, words, measurements):
    """A case's result from the 'key=value' words of its console or figure
    line."""
    values = dict(w.split("=", 1) for w in words if "=" in w)
    return {"case": name, "result": True, "cycles": float(values["cycles_per_op"]),
            "verdict": "unstable" if values.get("unstable") == "1" else "confirmed", "rule": None,
            "measurements": measurements}


def runs(text):
    """The runs of TEXT, each a list of its measurement lines in order, every
    case's line after its measurements."""
    found, pending = [], []
    with open(text) as f:
        lines = list(f)
    for line in lines:
        if line.startswith("## run"):
            found.append([])
        elif line.startswith("reading"):
            fields = {}
            for part in line[len("reading"):].split("|"):
                words = part.split()
                fields[words[0]] = words[1:]
            pending.append({"stores": numbers(fields["stores"]), "loads": numbers(fields["loads"]),
                            "round_trips": numbers(fields["rt"])})
        elif line.startswith("figure") and found:
            words = line.split()
            found[-1].append(case_line(words[1], words[2:], None))
        elif found and line.strip() and not line.startswith(("#", "xmmlab:")):
            words = line.split()
            for attempt, m in enumerate(pending, 1):
                found[-1].append({"case": words[0], "attempt": attempt, **m})
            found[-1].append(case_line(words[0], words[1:], len(pending)))
            pending = []
        elif line.startswith("xmmlab:") and pending:
            for m in pending:
                found[-1].append({"case": None, "attempt": None, **m})
            pending = []
    for m in pending:
        found[-1].append({"case": None, "attempt": None, **m})
    return found


def write_traces(text, prefix, vendor, family, model, brand):
    """Writes PREFIX-run1.jsonl, ... of the runs of TEXT."""
    header = {"trace": "xmmlab", "version": 1,
              "cpu": {"vendor": vendor, "brand": brand, "family": int(family), "model": int(model),
                      "stepping": None, "hypervisor": True},
              "cycles_source": "calibrated", "converted_from": text.split("/")[-1]}
    for i, run in enumerate(runs(text), 1):
        with open(f"{prefix}-run{i}.jsonl", "w") as out:
            out.write(json.dumps(header, separators=(",", ":")) + "\n")
            for m in run:
                if "result" not in m:
                    out.write(json.dumps(m, separators=(",", ":")) + "\n")

