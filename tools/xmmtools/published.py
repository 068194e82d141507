"""Published figures and the machines they belong to.

tools/xmmtools/published-figures.json (written by tools/published-import, whose
docstring says what each field is) holds, for each dump of AIDA64's
instruction timings, the figures of the transfers xmmlab measures. Here:

- load(): every published dump (Dump: CPUID's vendor, family, model and
  stepping, brand, which core of a hybrid, clock, figures, source) and the
  core it belongs to (CORES);
- match(): the dumps that belong to a machine, with how, by the rule that
  RULE states;
- CASES: each published line beside the xmmlab case that measures the same
  transfer the same way, and the case of another layout that a run without
  that case's family has; Dump.line_figures() gives a dump's figures by
  line, Dump.case_figures() by the cases that measure them the same way,
  Dump.nanoseconds() one of them in time by the dump's own clock;
- beside(): the lines of a machine's dumps beside its cases, and why() they
  differ, where by more than AGREE: from the machine's own figures where it
  has them, else as measured on the build machine's Zen 5;
- nearest(): the published dumps nearest a machine by its figures
  (NEAREST says how)."""

import collections
import json
import math
import os
import re
import types

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "published-figures.json")

KIB = 1024
MIB = 1024 * KIB

# A core: its name, its CPUID vendor, the year it first shipped, the
# families and models of its parts ((family, first model, last model,
# half): half "big" or "little" where the part is a hybrid of two kinds of
# core, None where it has one), the L1D and L2 sizes of one core of its
# parts as CPUID gives them ((L1D, L2) bytes; () where not recorded here:
# such a core neither contradicts a machine's caches nor is found by them),
# and where the models come from.
Core = collections.namedtuple("Core", "name vendor year ranges caches source")

INTEL = "Linux's arch/x86/include/asm/intel-family.h: its models and the cores named beside them"
ZEN = "Linux's arch/x86/kernel/cpu/amd.c: its Zen generations by family and model"


def bkdg(family):
    return f"AMD's BIOS and Kernel Developer's Guide for family {family}"


# The cores the dumps cover, in the order they first shipped. The cache
# sizes are one core's, from the vendors' optimization manuals: Intel's
# cores of family 6 from Nehalem to Redwood Cove, AMD's from Zen to Zen 5.
CORES = [
    Core("NetBurst", "GenuineIntel", 2000, ((15, 0, 6, None),), (), "Intel's manuals: family 15 is NetBurst's"),
    Core("K8", "AuthenticAMD", 2003, ((15, 0, 255, None),), (), bkdg("0Fh")),
    Core("Yonah", "GenuineIntel", 2006, ((6, 14, 14, None),), (), INTEL),
    Core("Merom", "GenuineIntel", 2006, ((6, 15, 15, None), (6, 22, 22, None)), (), INTEL),
    Core("Penryn", "GenuineIntel", 2007, ((6, 23, 23, None), (6, 29, 29, None)), (), INTEL),
    Core("K10", "AuthenticAMD", 2007, ((16, 0, 255, None),), (), bkdg("10h")),
    Core("Bonnell", "GenuineIntel", 2008, ((6, 28, 28, None), (6, 38, 38, None)), (), INTEL),
    Core("Nehalem", "GenuineIntel", 2008, ((6, 26, 26, None), (6, 30, 31, None), (6, 46, 46, None)),
         ((32 * KIB, 256 * KIB),), INTEL),
    Core("Westmere", "GenuineIntel", 2010, ((6, 37, 37, None), (6, 44, 44, None), (6, 47, 47, None)),
         ((32 * KIB, 256 * KIB),), INTEL),
    Core("Bobcat", "AuthenticAMD", 2011, ((20, 0, 255, None),), (), bkdg("14h")),
    Core("Sandy Bridge", "GenuineIntel", 2011, ((6, 42, 42, None), (6, 45, 45, None)),
         ((32 * KIB, 256 * KIB),), INTEL),
    Core("Bulldozer", "AuthenticAMD", 2011, ((21, 1, 1, None),), (), bkdg("15h models 00h-0Fh")),
    Core("Piledriver", "AuthenticAMD", 2012, ((21, 2, 2, None), (21, 16, 31, None)), (),
         bkdg("15h models 00h-0Fh and 10h-1Fh")),
    Core("Ivy Bridge", "GenuineIntel", 2012, ((6, 58, 58, None), (6, 62, 62, None)),
         ((32 * KIB, 256 * KIB),), INTEL),
    Core("Haswell", "GenuineIntel", 2013, ((6, 60, 60, None), (6, 63, 63, None), (6, 69, 70, None)),
         ((32 * KIB, 256 * KIB),), INTEL),
    Core("Silvermont", "GenuineIntel", 2013, ((6, 55, 55, None), (6, 74, 74, None), (6, 77, 77, None)), (),
         INTEL),
    Core("Jaguar", "AuthenticAMD", 2013, ((22, 0, 15, None),), (), bkdg("16h models 00h-0Fh")),
    Core("Broadwell", "GenuineIntel", 2014,
         ((6, 61, 61, None), (6, 71, 71, None), (6, 79, 79, None), (6, 86, 86, None)),
         ((32 * KIB, 256 * KIB),), INTEL),
    Core("Steamroller", "AuthenticAMD", 2014, ((21, 48, 63, None),), (), bkdg("15h models 30h-3Fh")),
    Core("Puma", "AuthenticAMD", 2014, ((22, 48, 63, None),), (), bkdg("16h models 30h-3Fh")),
    Core("Skylake", "GenuineIntel", 2015,
         ((6, 78, 78, None), (6, 85, 85, None), (6, 94, 94, None), (6, 142, 142, None), (6, 158, 158, None),
          (6, 165, 166, None)),
         ((32 * KIB, 256 * KIB), (32 * KIB, MIB)), INTEL),
    Core("Airmont", "GenuineIntel", 2015, ((6, 76, 76, None), (6, 90, 90, None), (6, 117, 117, None)), (), INTEL),
    Core("Excavator", "AuthenticAMD", 2015, ((21, 96, 127, None),), (), bkdg("15h models 60h-6Fh and 70h-7Fh")),
    Core("Goldmont", "GenuineIntel", 2016, ((6, 92, 92, None), (6, 95, 95, None)), (), INTEL),
    Core("Zen", "AuthenticAMD", 2017, ((23, 0, 47, None), (23, 80, 95, None)), ((32 * KIB, 512 * KIB),),
         ZEN + ", Zen+ among them"),
    Core("Goldmont Plus", "GenuineIntel", 2017, ((6, 122, 122, None),), (), INTEL),
    Core("Palm Cove", "GenuineIntel", 2018, ((6, 102, 102, None),), ((32 * KIB, 256 * KIB),), INTEL),
    Core("Dhyana", "HygonGenuine", 2018, ((24, 0, 255, None),), ((32 * KIB, 512 * KIB),),
         "Linux's arch/x86/kernel/cpu/hygon.c: family 18h"),
    Core("Sunny Cove", "GenuineIntel", 2019,
         ((6, 106, 106, None), (6, 108, 108, None), (6, 125, 126, None), (6, 157, 157, None),
          (6, 138, 138, "big")),
         ((48 * KIB, 512 * KIB), (48 * KIB, 1280 * KIB)), INTEL),
    Core("Tremont", "GenuineIntel", 2019,
         ((6, 134, 134, None), (6, 150, 150, None), (6, 156, 156, None), (6, 138, 138, "little")), (), INTEL),
    Core("Zen 2", "AuthenticAMD", 2019,
         ((23, 48, 79, None), (23, 96, 127, None), (23, 144, 145, None), (23, 160, 175, None)),
         ((32 * KIB, 512 * KIB),), ZEN),
    Core("Willow Cove", "GenuineIntel", 2020, ((6, 140, 141, None),), ((48 * KIB, 1280 * KIB),), INTEL),
    Core("Zen 3", "AuthenticAMD", 2020, ((25, 0, 15, None), (25, 32, 95, None)), ((32 * KIB, 512 * KIB),), ZEN),
    Core("Cypress Cove", "GenuineIntel", 2021, ((6, 167, 167, None),), ((48 * KIB, 512 * KIB),), INTEL),
    Core("Golden Cove", "GenuineIntel", 2021, ((6, 143, 143, None), (6, 151, 151, "big"), (6, 154, 154, "big")),
         ((48 * KIB, 1280 * KIB), (48 * KIB, 2 * MIB)), INTEL),
    Core("Gracemont", "GenuineIntel", 2021,
         ((6, 190, 190, None), (6, 151, 151, "little"), (6, 154, 154, "little"), (6, 183, 183, "little"),
          (6, 186, 186, "little"), (6, 191, 191, "little")), (), INTEL),
    Core("Raptor Cove", "GenuineIntel", 2022,
         ((6, 183, 183, "big"), (6, 186, 186, "big"), (6, 191, 191, "big"), (6, 207, 207, None),
          (6, 215, 215, None)),
         ((48 * KIB, 2 * MIB),), INTEL),
    Core("Zen 4", "AuthenticAMD", 2022, ((25, 16, 31, None), (25, 96, 175, None)), ((32 * KIB, MIB),), ZEN),
    Core("Redwood Cove", "GenuineIntel", 2023,
         ((6, 170, 170, "big"), (6, 172, 172, "big"), (6, 173, 174, None)), ((48 * KIB, 2 * MIB),), INTEL),
    Core("Crestmont", "GenuineIntel", 2023,
         ((6, 175, 175, None), (6, 182, 182, None), (6, 170, 170, "little"), (6, 172, 172, "little")), (), INTEL),
    Core("Lion Cove", "GenuineIntel", 2024, ((6, 189, 189, "big"), (6, 197, 198, "big")), (), INTEL),
    Core("Skymont", "GenuineIntel", 2024, ((6, 189, 189, "little"), (6, 197, 198, "little")), (), INTEL),
    Core("Zen 5", "AuthenticAMD", 2024, ((26, 0, 47, None), (26, 64, 79, None), (26, 96, 127, None)),
         ((48 * KIB, MIB),), ZEN),
]

RULE = ("Published figures are matched to a machine within its own CPUID vendor only, by the first of these "
        "that finds a dump: a name given to the machine that names a known core of its vendor; CPUID's exact "
        "signature (family, model and stepping); its family and model; the family and model ranges of a known "
        "core (each with its source). Under a hypervisor, with a brand string that names no processor, CPUID's "
        "family and model are the hypervisor's choice: where the L1D and L2 sizes of the core they name "
        "contradict the machine's own, they are not used, and the machine is matched by those sizes among its "
        "vendor's known cores: the earliest core that has them and is not older than the core CPUID names (a "
        "hypervisor shows a model whose features its host has, so the host's core is no older).")

# Each published line that an xmmlab case measures (Line): its key in the
# data file; "tp" or "lat", the dump's throughput or latency; the case that
# measures the transfer the same way, and how (its words up to the first
# colon label it: "the same way"); and the case a run has
# without that case's family (the report's row or the wide family's
# stream), which measures it in another layout (WALKS), or None where the
# first is that case itself or there is none. Two lines may share a case
# (MOVDQA's pair and MOVDQU's); the MOVDQU line comes first, as
# Dump.case_figures() takes the first.
Line = collections.namedtuple("Line", "key kind case how default")

STREAM = ("the same way: an independent stream of the transfer round one line's worth of bytes (the window "
          "family's window:64), splitting lines as the dumps' do and no page")
CHAIN = "the same way: a dependent chain, register to register"
PAIR = ("the same way: a store and a load of one address, step after step, each load waiting for the store before "
        "it (store-to-load forwarding), in cycles a step")
PAIR_MOVDQA = ("MOVDQU's pair in its place: xmmlab's pairs of one address are MOVDQU both ways, and its aligned "
               "pair stands in for MOVDQA's; the dumps give the two pairs latencies within 2% of each other on Zen 5 "
               "and Golden Cove, 30-70% apart on Merom and Penryn")
PAIR_4 = ("taken to be the same way: the dumps do not say where their unaligned pair lies, taken to be 4 bytes into "
          "a line as their other unaligned lines; xmmlab's 16-byte store lies 4 bytes into its line, its 32- and "
          "64-byte ones 8 bytes (at 8 as at 4, a 32-byte transfer splits no line, a 64-byte one splits one)")
# The report's streams and the wide family's walk WINDOW_SIZE bytes
# (kernels/kernel.h) round and round; the dumps' stream goes round a few
# bytes in one place.
WALK_BYTES = 12 * KIB
LINE_BYTES = 64
PAGE_BYTES = 4 * KIB
WALKS = (f"another layout: xmmlab's stream walks {WALK_BYTES // KIB} KiB, round {WALK_BYTES // LINE_BYTES} lines, and "
         "off alignment one transfer in 4096 / its width splits a 4 KiB page (one in 256 at 16 bytes)")
CASES = [
    Line("movdqa_ld", "tp", "window/movdqa_ld_tp/offset:0/window:64", STREAM, "movdqa_ld_tp/offset:0"),
    Line("movdqa_st", "tp", "window/movdqa_st_tp/offset:0/window:64", STREAM, "movdqa_st_tp/offset:0"),
    Line("movdqu_ld", "tp", "window/movdqu_ld_tp/offset:0/window:64", STREAM, "movdqu_ld_tp/offset:0"),
    Line("movdqu_st", "tp", "window/movdqu_st_tp/offset:0/window:64", STREAM, "movdqu_st_tp/offset:0"),
    Line("movdqu_ld+4", "tp", "window/movdqu_ld_tp/offset:4/window:64", STREAM, "movdqu_ld_tp/offset:4"),
    Line("movdqu_st+4", "tp", "window/movdqu_st_tp/offset:4/window:64", STREAM, "movdqu_st_tp/offset:4"),
    Line("lddqu_ld+4", "tp", "window/lddqu_ld_tp/offset:4/window:64", STREAM, "lddqu_ld_tp/offset:4"),
    Line("movd_movd", "lat", "movd_movd_lt", CHAIN, None),
    Line("vmovd_vmovd", "lat", "chain/vmovd_vmovd_lt/steps:768", CHAIN, None),
    Line("movdqu_ls", "lat", "forward/same/movdqu/store:0/load:+0", PAIR, None),
    Line("movdqa_ls", "lat", "forward/same/movdqu/store:0/load:+0", PAIR_MOVDQA, None),
    Line("movdqu_ls+4", "lat", "forward/movdqu/store:4/load:+0", PAIR_4, None),
    Line("ymm/vmovdqa_ld", "tp", "window/ymm/vmovdqa_ld_tp/offset:0/window:64", STREAM,
         "wide/ymm/vmovdqa_ld_tp/offset:0"),
    Line("ymm/vmovdqa_st", "tp", "window/ymm/vmovdqa_st_tp/offset:0/window:64", STREAM,
         "wide/ymm/vmovdqa_st_tp/offset:0"),
    Line("ymm/vmovdqu_ld", "tp", "window/ymm/vmovdqu_ld_tp/offset:0/window:64", STREAM,
         "wide/ymm/vmovdqu_ld_tp/offset:0"),
    Line("ymm/vmovdqu_st", "tp", "window/ymm/vmovdqu_st_tp/offset:0/window:64", STREAM,
         "wide/ymm/vmovdqu_st_tp/offset:0"),
    Line("ymm/vmovdqu_ld+4", "tp", "window/ymm/vmovdqu_ld_tp/offset:4/window:64", STREAM,
         "wide/ymm/vmovdqu_ld_tp/offset:4"),
    Line("ymm/vmovdqu_st+4", "tp", "window/ymm/vmovdqu_st_tp/offset:4/window:64", STREAM,
         "wide/ymm/vmovdqu_st_tp/offset:4"),
    Line("ymm/vlddqu_ld+4", "tp", "window/ymm/vlddqu_ld_tp/offset:4/window:64", STREAM, None),
    Line("ymm/vmovdqu_ls", "lat", "forward/ymm/vmovdqu/store:0/load:+0", PAIR, None),
    Line("ymm/vmovdqa_ls", "lat", "forward/ymm/vmovdqu/store:0/load:+0", PAIR_MOVDQA, None),
    Line("ymm/vmovdqu_ls+4", "lat", "forward/ymm/vmovdqu/store:8/load:+0", PAIR_4, None),
    Line("zmm/vmovdqa64_ld", "tp", "window/zmm/vmovdqa64_ld_tp/offset:0/window:64", STREAM,
         "wide/zmm/vmovdqa64_ld_tp/offset:0"),
    Line("zmm/vmovdqa64_st", "tp", "window/zmm/vmovdqa64_st_tp/offset:0/window:64", STREAM,
         "wide/zmm/vmovdqa64_st_tp/offset:0"),
    Line("zmm/vmovdqu64_ld", "tp", "window/zmm/vmovdqu64_ld_tp/offset:0/window:64", STREAM,
         "wide/zmm/vmovdqu64_ld_tp/offset:0"),
    Line("zmm/vmovdqu64_st", "tp", "window/zmm/vmovdqu64_st_tp/offset:0/window:64", STREAM,
         "wide/zmm/vmovdqu64_st_tp/offset:0"),
    Line("zmm/vmovdqu64_ld+4", "tp", "window/zmm/vmovdqu64_ld_tp/offset:4/window:64", STREAM,
         "wide/zmm/vmovdqu64_ld_tp/offset:4"),
    Line("zmm/vmovdqu64_st+4", "tp", "window/zmm/vmovdqu64_st_tp/offset:4/window:64", STREAM,
         "wide/zmm/vmovdqu64_st_tp/offset:4"),
    Line("zmm/vmovdqu64_ls", "lat", "forward/zmm/vmovdqu64/store:0/load:+0", PAIR, None),
    Line("zmm/vmovdqa64_ls", "lat", "forward/zmm/vmovdqu64/store:0/load:+0", PAIR_MOVDQA, None),
    Line("zmm/vmovdqu64_ls+4", "lat", "forward/zmm/vmovdqu64/store:8/load:+0", PAIR_4, None),
]
LINES = {line.key: line for line in CASES}

# The quantities nearest() compares, from a machine's or a dump's figures
# by line (by_line(), Dump.line_figures()): the aligned load and store
# streams, the misaligned-by-4 streams against the aligned ones, and the
# round trip, all in core cycles.
QUANTITIES = [
    ("aligned load", "movdqa_ld", None),
    ("aligned store", "movdqa_st", None),
    ("load misaligned by 4 / aligned", "movdqu_ld+4", "movdqa_ld"),
    ("store misaligned by 4 / aligned", "movdqu_st+4", "movdqa_st"),
    ("MOVD round trip", "movd_movd", None),
]
# Fewer shared quantities than this rank nothing.
NEAREST_AT_LEAST = 3
NEAREST = ("distance: the root mean square of the natural logarithms of the ratios machine / published, over the "
           "quantities both have (at least 3 of: " + ", ".join(q[0] for q in QUANTITIES) + "); 0 is alike, 0.1 "
           "about 10% apart")


# The page's five questions, each as one figure of a set of figures by
# line (a machine's, by_line(); a dump's, Dump.line_figures()): its key,
# what it is, the lines it is made of and how. Misalignment by the loads,
# the line split by the stores, so that the five do not rest twice on one
# pair of lines (the loads' split cost is their misalignment's again).
Standing = collections.namedtuple("Standing", "key words lines of")
STANDINGS = [
    Standing("misaligned", "misaligned against aligned: MOVDQU loads 4 bytes off / MOVDQA loads",
             ("movdqu_ld+4", "movdqa_ld"), lambda off, aligned: off / aligned),
    Standing("line-split", "line split: cycles a store across a line adds, 4 x (MOVDQU stores 4 bytes off - MOVDQA "
             "stores)", ("movdqu_st+4", "movdqa_st"), lambda off, aligned: 4 * (off - aligned)),
    Standing("lddqu", "LDDQU against MOVDQU: loads 4 bytes off, LDDQU / MOVDQU",
             ("lddqu_ld+4", "movdqu_ld+4"), lambda lddqu, movdqu: lddqu / movdqu),
    Standing("round-trip", "round trip: MOVD general register to XMM and back, cycles", ("movd_movd",),
             lambda cycles: cycles),
    Standing("store-load", "store-to-load forwarding: a MOVDQU store and load of one address, cycles a step",
             ("movdqu_ls",), lambda cycles: cycles),
]
STANDING_NEAREST = 3


def standing_figures(figures):
    """{standing key: value} of a set of figures by line, for each of
    STANDINGS whose lines it has."""
    out = {}
    for s in STANDINGS:
        values = [figures.get(line) for line in s.lines]
        if None not in values and all(v > 0 for v in values):
            out[s.key] = s.of(*values)
    return out


def standing(dumps, key, value):
    """Where a value of one of STANDINGS stands among the dumps that have
    that figure: (more, alike, less, nearest): how many pay more than it by
    more than AGREE, how many lie within AGREE of it, how many pay less, and
    the STANDING_NEAREST dumps whose figure lies nearest (of those alike,
    the latest cores first; one of each core at one figure), [(dump,
    figure)]."""
    theirs = [(d, f[key]) for d in dumps for f in [standing_figures(d.line_figures())] if key in f]
    within = AGREE * abs(value)
    more = sum(1 for _, v in theirs if v > value + within)
    less = sum(1 for _, v in theirs if v < value - within)
    # Of the dumps alike, the latest cores first; a core named once at a
    # figure (the dumps of one part, or of parts alike).
    ranked = sorted(theirs, key=lambda pair: (abs(pair[1] - value), -(pair[0].core.year if pair[0].core else 0),
                                              pair[0].file))
    near, named = [], set()
    for d, v in ranked:
        if (d.label(), v) not in named and len(near) < STANDING_NEAREST:
            named.add((d.label(), v))
            near.append((d, v))
    return more, len(theirs) - more - less, less, near


def standings(dumps, figures):
    """Where a machine stands on each of STANDINGS, from its figures by
    case (anything with value and confirmed: lab_results.Point), each line
    by the case by_line() takes: [{key, words, value (None where the
    machine lacks a line), confirmed, like (every line measured the same
    way as the dumps), cases (those it rests on, or where it lacks a line
    the cases that would measure its lines the same way), more, alike,
    less, of (the dumps with that figure), nearest [(dump, figure)]}]."""
    chosen = by_line(figures)
    out = []
    for s in STANDINGS:
        have = [chosen.get(line) for line in s.lines]
        entry = {"key": s.key, "words": s.words, "value": None, "confirmed": False, "like": False,
                 "cases": [LINES[line].case for line in s.lines], "more": None, "alike": None, "less": None,
                 "of": None, "nearest": []}
        if None not in have and all(point.value > 0 for _, point in have):
            value = s.of(*(point.value for _, point in have))
            more, alike, less, near = standing(dumps, s.key, value)
            entry.update(value=value, confirmed=all(point.confirmed for _, point in have),
                         like=all(case == LINES[line].case for line, (case, _) in zip(s.lines, have)),
                         cases=[case for case, _ in have], more=more, alike=alike, less=less,
                         of=more + alike + less, nearest=near)
        out.append(entry)
    return out


def standing_words(entry):
    """One of standings() in a line: "1.30: 120 of 207 published dumps pay
    more, 5 within 1%, 82 less; nearest: ...; like for like"."""
    if entry["value"] is None:
        return f"not measured (the cases that measure it the same way: {', '.join(entry['cases'])})"
    near = ", ".join(f"{short_label(d)} {figure_words(v)} ({' '.join((d.brand or 'no brand').split())})"
                     for d, v in entry["nearest"])
    return (f"{figure_words(entry['value'])}{'' if entry['confirmed'] else ' (not confirmed)'}: "
            f"{entry['more']} of {entry['of']} published dumps pay more, {entry['alike']} within {AGREE:.0%}, "
            f"{entry['less']} less; nearest: {near}; "
            + ("like for like" if entry["like"] else
               f"not like for like (another layout: {', '.join(entry['cases'])})"))


def short_label(dump):
    """Its label with which core of a hybrid in brackets: "Golden Cove
    (big core)", so that a list of them reads."""
    what = dump.core.name if dump.core else " ".join((dump.brand or "no brand").split())
    return what + {"big": " (big core)", "little": " (little core)"}.get(dump.hybrid, "")


def dump_row(dump):
    """A dump as one row of the list of published cores: vendor, core,
    year, brand, signature, the five figures (None where the dump lacks a
    line) and its file."""
    figures = standing_figures(dump.line_figures())
    return {"vendor": dump.vendor, "core": dump.label(), "year": dump.core.year if dump.core else None,
            "brand": dump.brand, "signature": dump.signature, "family": dump.family, "model": dump.model,
            "stepping": dump.stepping, **{s.key: figures.get(s.key) for s in STANDINGS}, "file": dump.file}


def find(dumps, text):
    """The dumps a text names: found, whatever its case and spacing, in the
    brand, the core (with which core of a hybrid), the vendor, the CPUID
    signature or the file's name, from the start of a word ("Zen 9" is not
    in "Ryzen 9")."""
    wanted = re.compile(r"(?<![a-z0-9])" + re.escape(" ".join(text.split()).lower()))
    return [d for d in dumps if any(wanted.search(" ".join(str(field or "").split()).lower())
                                    for field in (d.brand, d.label(), d.vendor, d.signature, d.file))]


def _covers(rng, family, model, half=None):
    fam, first, last, its_half = rng
    return fam == family and first <= model <= last and (its_half is None or half is None or its_half == half)


def cores_of(vendor, family, model, half=None):
    """The known cores of a vendor's family and model (of one half of a
    hybrid, where half is given)."""
    if family is None or model is None:
        return []
    return [c for c in CORES if c.vendor == vendor and any(_covers(r, family, model, half) for r in c.ranges)]


def core_named(name):
    return next(c for c in CORES if c.name == name)


class Dump:
    """One published dump: file, vendor, signature, family, model,
    stepping, brand, hybrid ("big", "little" or None), mode, mhz (or None),
    figures ({key: {"lat": ..., "tp": ...}}), lines ({key: the dump's line,
    as its text says it}), core (the Core it belongs to, or None) and source
    (its file, repository and commit)."""

    def __init__(self, entry, source, lines):
        self.__dict__.update(entry)
        self.lines = lines
        # A hybrid's dump is of one kind of core; a part of one kind, of that.
        found = [c for c in cores_of(self.vendor, self.family, self.model)
                 if any(_covers(r, self.family, self.model) and r[3] == self.hybrid for r in c.ranges)]
        self.core = found[0] if found else None
        self.source = f"{self.file} ({source['repository']} at {source['commit'][:7]})"

    def label(self):
        """Its core (or, where the core is not known here, its brand) and
        which core of a hybrid: "Golden Cove, big core"."""
        what = self.core.name if self.core else self.brand or "no brand"
        return what + {"big": ", big core", "little": ", little core"}.get(self.hybrid, "")

    def title(self):
        """Its label and its file's own name."""
        return f"{self.label()}: {os.path.basename(self.file)}"

    def line_figures(self):
        """{line key: cycles} of the lines CASES maps, the latency or the
        throughput as the line's case measures."""
        return {line.key: value for line in CASES
                for value in [self.figures.get(line.key, {}).get(line.kind)] if value is not None}

    def case_figures(self):
        """{xmmlab case: cycles}: each line's figure beside the case that
        measures it the same way (of two lines of one case, the first)."""
        out = {}
        for line in CASES:
            value = self.figures.get(line.key, {}).get(line.kind)
            if value is not None:
                out.setdefault(line.case, value)
        return out

    def nanoseconds(self, cycles):
        """A figure of this dump in nanoseconds by the dump's own clock, or
        None where it reports none."""
        return cycles * 1e3 / self.mhz if self.mhz else None


def load(path=PATH):
    """Every published dump, as in the data file (sorted by file)."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    return [Dump(entry, data["source"], data["lines"]) for entry in data["dumps"]]


def _size(n):
    return f"{n // MIB} MiB" if n % MIB == 0 else f"{n // KIB} KiB"


def _sizes(pairs):
    return " or ".join(f"L1D {_size(a)}, L2 {_size(b)}" for a, b in pairs)


def generic_brand(brand):
    """Whether a brand string names no processor: empty, without a digit,
    or a hypervisor's own ("QEMU Virtual CPU version 2.5+")."""
    brand = (brand or "").strip()
    return not re.search(r"\d", brand) or re.search(r"\b(virtual|qemu|kvm)\b", brand, re.IGNORECASE) is not None


def _named_cores(name, vendor):
    """The known cores of the vendor that a name given names, as whole
    words, the longest names first ("Zen 5 VM" names Zen 5, not Zen)."""
    text, found = f" {name or ''} ", []
    for core in sorted(CORES, key=lambda c: -len(c.name)):
        pattern = r"(?<![\w+])" + re.escape(core.name) + r"(?![\w])"
        if re.search(pattern, text, re.IGNORECASE):
            text = re.sub(pattern, " ", text, flags=re.IGNORECASE)
            if core.vendor == vendor:
                found.append(core)
    return found


def _of_cores(dumps, cores):
    return [d for d in dumps if d.core in cores]


def _range_words(core, family):
    return ", ".join(f"{a:02X}h" if a == b else f"{a:02X}h-{b:02X}h" for fam, a, b, _ in core.ranges if fam == family)


def match(dumps, machine):
    """The dumps that belong to a machine (a row of the archive's machines,
    or anything with its fields: vendor, family, model, stepping, brand,
    hypervisor, cache_l1d, cache_l2, name), with how, in words: [(dump,
    how)], by RULE."""
    vendor = machine.vendor
    mine = [d for d in dumps if d.vendor == vendor]
    named = _named_cores(getattr(machine, "name", None), vendor)
    found = _of_cores(mine, named)
    if found:
        how = f'by the name given, "{machine.name}" ({", ".join(c.name for c in named)}, {vendor})'
        return [(d, how) for d in found]
    family, model, stepping = machine.family, machine.model, machine.stepping
    shown = cores_of(vendor, family, model)
    sizes = (machine.cache_l1d, machine.cache_l2)
    if (machine.hypervisor == "yes" and generic_brand(machine.brand) and all(sizes) and shown
            and all(c.caches for c in shown) and not any(sizes in c.caches for c in shown)):
        return _by_caches(mine, machine, shown, sizes)
    steps = [
        (lambda d: (d.family, d.model, d.stepping) == (family, model, stepping),
         f"by CPUID: family {family}, model {model}, stepping {stepping}, the dump's own"),
        (lambda d: (d.family, d.model) == (family, model),
         f"by CPUID: family {family}, model {model}, the dump's own (another stepping)"),
    ]
    for fits, how in steps:
        found = [d for d in mine if fits(d)]
        if found:
            return [(d, how) for d in found]
    found = _of_cores(mine, shown)
    words = "; ".join(f"{c.name}'s models of family {family:X}h are {_range_words(c, family)} ({c.source})"
                      for c in shown)
    return [(d, f"by CPUID: family {family}, model {model} ({model:02X}h): {words}") for d in found]


def _by_caches(mine, machine, shown, sizes):
    fitting = [c for c in CORES if c.vendor == machine.vendor and sizes in c.caches]
    since = min(c.year for c in shown)
    later = [c for c in fitting if c.year >= since]
    names = " and ".join(c.name for c in shown)
    why = (f"under a hypervisor, with a brand string that names no processor, CPUID's family {machine.family}, "
           f"model {machine.model} is {names}'s ({_sizes(sorted({p for c in shown for p in c.caches}))}), which "
           f"this machine's {_sizes([sizes])} contradict")
    if not later:
        return []
    chosen = later[0]
    others = [c.name for c in fitting if c is not chosen]
    how = (f"by its caches: {why}; of {machine.vendor}'s known cores with its sizes "
           f"({', '.join(c.name for c in fitting)}), {chosen.name} is the earliest not older than {names}"
           + (f" ({' and '.join(others)} also have them)" if others else ""))
    return [(d, how) for d in _of_cores(mine, [chosen])]


def machine_of(context):
    """What match() reads of a machine, from an xmmlab run's context."""
    def number(key):
        text = str(context.get(key, "")).strip()
        return int(text) if text.isdigit() else None
    return types.SimpleNamespace(name=None, vendor=context.get("cpu_vendor"), family=number("cpu_family"),
                                 model=number("cpu_model"), stepping=number("cpu_stepping"),
                                 brand=context.get("cpu_brand"), hypervisor=context.get("hypervisor"),
                                 cache_l1d=number("cache_l1d"), cache_l2=number("cache_l2"))


def quantities(figures):
    """{quantity: value} of figures by line (QUANTITIES)."""
    out = {}
    for name, case, against in QUANTITIES:
        value, base = figures.get(case), figures.get(against) if against else 1.0
        if value and base and value > 0 and base > 0:
            out[name] = value / base
    return out


def distance(a, b):
    """The distance between two sets of figures by line (NEAREST), or None
    where they share fewer than NEAREST_AT_LEAST quantities."""
    qa, qb = quantities(a), quantities(b)
    shared = [q for q in qa if q in qb]
    if len(shared) < NEAREST_AT_LEAST:
        return None
    return math.sqrt(sum(math.log(qa[q] / qb[q]) ** 2 for q in shared) / len(shared))


def nearest(dumps, figures, count=5):
    """The count dumps nearest a machine's figures by line (by_line()):
    [(distance, dump)], nearest first."""
    ranked = [(d, dump) for dump in dumps for d in [distance(figures, dump.line_figures())] if d is not None]
    return sorted(ranked, key=lambda pair: (pair[0], pair[1].file))[:count]


def by_line(figures):
    """{line key: (case, figure)} of a machine's figures by case: the case
    that measures the line the same way where the machine has it, else the
    case of another layout where it has that."""
    out = {}
    for line in CASES:
        case = next((c for c in (line.case, line.default) if c and c in figures), None)
        if case:
            out[line.key] = (case, figures[case])
    return out


# A machine's figure and a published one agree within this: measured the
# same way on the build machine's Zen 5, the cases read 0.4-0.9% above its
# dumps (SCALE).
AGREE = 0.01
ZEN5_HERE = "the build machine's Zen 5 (AMD EPYC, family 26 model 2; docs/published.md)"
SCALE = ("The dumps' figures sit 0.4-0.6% below whole fractions of a cycle (0.497 for 1/2, 8.95 for 9) on Zen 5, and "
         "so do the i9-12900K's simplest (0.332 for 1/3, 3.98 for 4): measured the same way, the cases read 0.4-0.9% "
         f"above the Zen 5 dumps on {ZEN5_HERE}. Within {AGREE:.0%} no cause is given.")

# What the walk was found to cost where it was measured, for a machine
# without the figures that tell its own: by direction and whether the
# stream is misaligned. Said as measured there, not as this machine's.
WALKED_ELSEWHERE = {
    ("st", True): (f"measured on {ZEN5_HERE}, not here: there the misaligned stores pay for the page splits and "
                   "nothing for the lines walked; a store that splits a page costs 22.0 cycles, one that splits a line "
                   "1.00, and 0.625 + (22.0 - 1.00) / 256 = 0.707 is the report's 0.708 (21.6 and 21.4 cycles a page "
                   "split at 32 and 64 bytes)"),
    ("st", False): f"measured on {ZEN5_HERE}, not here: there the walk costs aligned stores nothing (0.501 either way)",
    ("ld", True): (f"measured on {ZEN5_HERE}, not here: there the loads pay for the lines walked and nothing for the "
                   "page splits (a load that splits a page costs what one that splits a line does, 1.00); 16-byte "
                   "loads 4 bytes off read 0.626 round one line, 0.648 walked inside one page, 0.648 in the report's "
                   "walk"),
    ("ld", False): (f"measured on {ZEN5_HERE}, not here: there the loads pay for the lines walked; aligned 16-byte "
                    "loads read 0.501 round one line, 0.507 walked inside one page, 0.508 in the report's walk"),
}

# The report's streams and the wide family's: the kernel (with its
# register width's folder), its direction and offset.
STREAM_CASE = re.compile(r"^(?:wide/)?((ymm/|zmm/)?\w+_(ld|st)_tp)/offset:(\d+)$")
WIDTHS = {None: 16, "ymm/": 32, "zmm/": 64}

# One published line beside one case of a machine: the Line, the case
# (line.case where the machine has none: figure None), the machine's figure
# (anything with value and confirmed: lab_results.Point), the published
# figures [(dump, cycles)] and why the two differ (None where they agree
# within AGREE, or the figure was not confirmed).
class Beside(collections.namedtuple("Beside", "line case figure published why")):
    @property
    def same(self):
        """Whether the case measures the line the same way."""
        return self.case == self.line.case

    @property
    def how(self):
        return self.line.how if self.same else WALKS

    @property
    def label(self):
        """How, in its first words: "the same way", "another layout"."""
        return self.how.split(":")[0]


def figure_words(value):
    """A figure to three significant digits (0.507, 9.00, 22.0)."""
    if not value or not math.isfinite(value):
        return f"{value:g}"
    return f"{value:.{max(0, 2 - math.floor(math.log10(abs(value))))}f}"


def agrees(value, published):
    return abs(value / published - 1) <= AGREE


def beside(figures, dumps):
    """The lines of the dumps that match one machine beside its figures by
    case: [Beside] in CASES' order, for each line a dump gives: the case that
    measures it the same way (figure None where the machine has not run it),
    then the case of another layout where the machine has it."""
    out = []
    for line in CASES:
        published = [(d, d.figures[line.key][line.kind]) for d in dumps
                     if d.figures.get(line.key, {}).get(line.kind)]
        if not published:
            continue
        for case in (line.case, line.default):
            figure = figures.get(case) if case else None
            if case == line.case or figure is not None:
                out.append(Beside(line, case, figure, published, why(line, case, figure, published, figures)))
    return out


def why(line, case, figure, published, figures):
    """Why a machine's figure of a case differs from a line's published
    figures by more than AGREE, in words, from its own confirmed figures
    where it has them; None where it agrees with each, or was not
    confirmed."""
    if figure is None or not figure.confirmed:
        return None
    apart = [(d, v) for d, v in published if not agrees(figure.value, v)]
    if not apart:
        return None
    if case != line.case:
        return walk_cause(line, case, figure.value, apart[0][1], figures)
    label = line.how.split(":")[0]
    near = [d for d, v in published if agrees(figure.value, v)]
    if near:
        return (f"{label}, within {AGREE:.0%} of {', '.join(os.path.basename(d.file) for d in near)}: the dumps "
                f"differ among themselves on this line ({', '.join(figure_words(v) for _, v in published)})")
    # Another line the same case measures, which the figure agrees with.
    for other in (o for o in CASES if o.case == case and o is not line):
        theirs = [(d, d.figures.get(other.key, {}).get(other.kind)) for d, _ in published]
        if any(v and agrees(figure.value, v) for _, v in theirs):
            return (f"{label}, within {AGREE:.0%} of the dumps' {apart[0][0].lines[other.key]} "
                    f"({', '.join(figure_words(v) for _, v in theirs if v)}), which this case measures: the dumps "
                    "give the two lines apart")
    return f"{label}, yet more than {AGREE:.0%} apart: no cause measured"


def walk_cause(line, case, value, published, figures):
    """What the walk of a stream of another layout (case, its figure value)
    costs on top of the layout of the dumps, from the machine's own
    confirmed figures: the same stream round one line (line.case), walked
    inside one page (window:2048), and for 16-byte transfers a page split
    against a line split (the split family at the place the report's stream
    splits them); else what was measured elsewhere."""
    kernel, wide, direction, offset = STREAM_CASE.match(case).groups()
    width, offset = WIDTHS[wide], int(offset)
    every = PAGE_BYTES // width

    def mine(name):
        found = figures.get(name)
        return found.value if found is not None and found.confirmed else None

    walk_case = f"window/{kernel}/offset:{offset}/window:2048"
    round_line, walked = mine(line.case), mine(walk_case)
    shares = []
    if walked is not None:
        pages = value - walked
        what, split = (("the page splits", f": {figure_words(pages * every)} cycles a page split, one transfer in "
                                            f"{every}") if offset else
                       ("the pages crossed", "; aligned, no transfer splits a page"))
        shares.append((pages, f"{what} {pages:+.3f} ({figure_words(value)} against {figure_words(walked)} walked "
                              f"inside one page, {walk_case}{split})"))
        if round_line is not None:
            lines = walked - round_line
            shares.append((lines, f"the lines walked {lines:+.3f} ({figure_words(walked)} against "
                                  f"{figure_words(round_line)} round one line, {line.case})"))
    elif round_line is not None:
        shares.append((value - round_line, f"the walk {value - round_line:+.3f} ({figure_words(value)} against "
                                           f"{figure_words(round_line)} round one line, {line.case}; without "
                                           f"{walk_case} the lines walked are not told from the page splits)"))
    # The larger share first: the cause.
    said = ["measured here: " + "; ".join(w for _, w in sorted(shares, key=lambda s: -abs(s[0])))] if shares else []
    asked = [line.case, walk_case]
    if offset and width == 16:
        # The transfer of the report's stream that splits a page lies this
        # far into the page's last line (4 bytes off: 4080 + 4 = 4032 + 52).
        at = LINE_BYTES - width + offset
        page_case, line_case = f"split/page/{kernel}/offset:{at}", f"split/line/{kernel}/offset:{at}"
        asked += [page_case, line_case]
        page, split_line = mine(page_case), mine(line_case)
        if page is not None and split_line is not None:
            base, its = next((v, c) for v, c in ((walked, walk_case), (round_line, line.case),
                                                 (published, "the published")) if v is not None)
            said.append(f"a {'store' if direction == 'st' else 'load'} that splits a page costs "
                        f"{figure_words(page)} cycles here ({page_case}), one that splits a line "
                        f"{figure_words(split_line)} ({line_case}): {figure_words(base)} ({its}) + "
                        f"({figure_words(page)} - {figure_words(split_line)}) / {every} = "
                        f"{figure_words(base + (page - split_line) / every)}, against {figure_words(value)}")
    if not said:
        said.append(f"none of {', '.join(asked)} confirmed here; {WALKED_ELSEWHERE[(direction, offset != 0)]}")
    return "; ".join(said)
