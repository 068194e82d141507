"""The judgement's policy a run was judged by, and the xmmlab that made it,
as the run's JSON context says.

xmmlab writes its policy into the context as `policy`: space-separated
name=value pairs, each name a constant of the harness in lower case
(AGREEMENT: agreement), each value a plain decimal number. The tools read
the tolerances they judge by from there. A run without it was made before
xmmlab wrote it down: UNRECORDED says how the tools judge such a run."""

import re

KEY = "policy"
VERSION_KEY = "xmmlab_version"

# The policy the tools take for a run whose context holds none: the
# harness's agreements as they stood when these tools first compared runs
# (lab/harness/judge.h from 2026-12-14, 10:21 UTC; docs/runs' Zen 5 runs).
# Runs older than that (docs/runs' Golden Cove VM runs, 02:20 UTC that day)
# were judged by an earlier judgement that this table does not describe;
# the tools judge them by it all the same, and say that their policy was
# not recorded.
UNRECORDED = {
    # Two quiet measurements of a case within this of each other confirm it.
    "agreement": 0.004,
    # The same for a case beyond the core's own caches.
    "shared_agreement": 0.01,
}

# What the tools need of a policy.
NEEDED = tuple(UNRECORDED)

_PAIR = re.compile(r"([a-z][a-z0-9_]*)=([0-9]+(?:\.[0-9]+)?)")


def parse(text):
    """{name: value} of a policy's text; ValueError saying why where it is
    not name=value pairs of plain decimal numbers, names a value twice or
    lacks one the tools need."""
    policy = {}
    for pair in text.split():
        m = _PAIR.fullmatch(pair)
        if not m:
            raise ValueError(f"{pair!r} is not name=value with a plain decimal number")
        if m.group(1) in policy:
            raise ValueError(f"{m.group(1)} given twice")
        policy[m.group(1)] = float(m.group(2))
    missing = [name for name in NEEDED if name not in policy]
    if missing:
        raise ValueError(f"no {', '.join(missing)}")
    return policy


def recorded(context):
    """Whether the run's context holds the policy it was judged by."""
    return KEY in context


def of(context):
    """{name: value}: the policy a run was judged by, as the tools take it."""
    return parse(context[KEY]) if recorded(context) else dict(UNRECORDED)


def why_not(context):
    """Why a context's policy cannot be read, or None."""
    if not recorded(context):
        return None
    if not isinstance(context[KEY], str):
        return "its policy is not text"
    try:
        parse(context[KEY])
    except ValueError as e:
        return f"its policy: {e}"
    return None


def text(policy):
    """A policy as name=value pairs, in its order: the numbers as written."""
    return " ".join(f"{name}={value:g}" for name, value in policy.items())


def words(context):
    """What a list of runs says of a run's policy."""
    if recorded(context):
        return text(of(context))
    return f"not recorded (judged as {text(UNRECORDED)})"


def version(context):
    """The xmmlab that made the run, as its context names it, or "unknown"."""
    return str(context.get(VERSION_KEY) or "unknown")


def differences(a, b):
    """The names whose values differ between two runs' policies (contexts),
    a policy not recorded taken as UNRECORDED: ["agreement 0.004 against
    0.003", "min_kept in B only"]; empty where they are alike."""
    pa, pb = of(a), of(b)
    said = []
    for name in list(pa) + [n for n in pb if n not in pa]:
        if name not in pb:
            said.append(f"{name} in A only")
        elif name not in pa:
            said.append(f"{name} in B only")
        elif pa[name] != pb[name]:
            said.append(f"{name} {pa[name]:g} against {pb[name]:g}")
    return said


def by_policy(contexts):
    """Runs ({run: context}) grouped by the policy they were judged by, as
    words() says it: [(words, [run, ...])], in the runs' order."""
    groups = {}
    for run, context in contexts.items():
        groups.setdefault(words(context), []).append(run)
    return list(groups.items())


def mixed(contexts, tag=lambda run: f"run {run}"):
    """One line where runs ({run: context}) were not all judged by one
    policy as their contexts say it (a policy not recorded counts as its
    own), naming each policy's runs; None where they were."""
    groups = by_policy(contexts)
    if len(groups) < 2:
        return None
    return "not judged by one policy: " + "; ".join(
        f"{', '.join(tag(run) for run in runs)}: {said}" for said, runs in groups)
