"""Published figures (tools/published.json) and the machines they belong
to: a set of figures is matched to a machine by CPUID (vendor, family, a
model within one of its ranges) or by the name a person gave the machine."""

import json
import os

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "published.json")


def load(path=PATH):
    """The sets of published figures: dicts with core, source, match, why
    and figures ({case: cycles})."""
    with open(path, encoding="utf-8") as f:
        return json.load(f)["sets"]


def match(published, machine):
    """How a set matches a machine (a row of the archive's machines), in
    words, or None where it does not."""
    rule = published["match"]
    if (machine.vendor == rule["vendor"] and machine.family == rule["family"]
            and any(first <= (machine.model if machine.model is not None else -1) <= last
                    for first, last in rule["models"])):
        return f"by CPUID: {machine.vendor}, family {machine.family}, model {machine.model}"
    if machine.name and rule.get("name") and rule["name"].lower() in machine.name.lower():
        return f'by the name given, "{machine.name}"'
    return None


def rule_words(published):
    """The rule, as the page states it."""
    rule = published["match"]
    models = ", ".join(str(a) if a == b else f"{a}-{b}" for a, b in rule["models"])
    named = f', or a machine named "...{rule["name"]}..."' if rule.get("name") else ""
    return f"CPUID {rule['vendor']}, family {rule['family']}, model {models}{named}"
