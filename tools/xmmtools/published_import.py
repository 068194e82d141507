"""The published timings' table turned into the package's
published-figures.json: tools/published-import says how."""

import csv
import io
import json
import lzma
import os
import re
import sys

from . import whole_output
from .published import PATH as OUT
REPOSITORY = "InstLatx64/InstLatx64"
# The commit the shared table (instlatx64-xmm.csv.xz) was drawn from, as its
# README says: a figure's source is its file at this commit.
SOURCE_COMMIT = "087af2c7d72c9a6af85a3a079e8fdb878db23ba1"

COLUMNS = ["file", "vendor", "signature", "family", "model", "stepping", "brand", "mode", "mhz", "extension",
           "encoding", "instruction", "latency_cycles", "latency_note", "throughput_cycles"]

# The dump lines kept, by key: the 128-bit loads and stores aligned and
# misaligned by 4, LDDQU misaligned by 4, the round trip through a general
# register, the store-load pairs of one address, and their 256-bit (VEX)
# and 512-bit (EVEX, the 64-bit-element forms xmmlab runs) forms. A key
# whose line is a pair without a register ("VMOVDQA LS pair") is the pair
# of the width the dump's lines of that mnemonic last named (the dumps
# print the 128- and the 256-bit pair alike).
KEYS = {
    "movdqa_ld": "MOVDQA xmm, [m128]",
    "movdqa_st": "MOVDQA [m128], xmm",
    "movdqu_ld": "MOVDQU xmm, [m128]",
    "movdqu_st": "MOVDQU [m128], xmm",
    "movdqu_ld+4": "MOVDQU xmm, [m128 + 4]",
    "movdqu_st+4": "MOVDQU [m128 + 4], xmm",
    "lddqu_ld+4": "LDDQU xmm, [m128 + 4]",
    "movd_movd": "MOVD r32, xmm+MOVD xmm, r32",
    "vmovd_vmovd": "VMOVD r32,xmm+VMOVD xmm,r32",
    "movdqa_ls": "MOVDQA LS pair",
    "movdqu_ls": "MOVDQU aligned LS pair",
    "movdqu_ls+4": "MOVDQU unaligned LS pair",
    "ymm/vmovdqa_ld": "VMOVDQA ymm, [m256]",
    "ymm/vmovdqa_st": "VMOVDQA [m256], ymm",
    "ymm/vmovdqu_ld": "VMOVDQU ymm, [m256]",
    "ymm/vmovdqu_st": "VMOVDQU [m256], ymm",
    "ymm/vmovdqu_ld+4": "VMOVDQU ymm, [m256 + 4]",
    "ymm/vmovdqu_st+4": "VMOVDQU [m256 + 4], ymm",
    "ymm/vlddqu_ld+4": "VLDDQU ymm, [m256 + 4]",
    "ymm/vmovdqa_ls": "VMOVDQA LS pair",
    "ymm/vmovdqu_ls": "VMOVDQU aligned LS pair",
    "ymm/vmovdqu_ls+4": "VMOVDQU unaligned LS pair",
    "zmm/vmovdqa64_ld": "VMOVDQA64 zmm, [m512]",
    "zmm/vmovdqa64_st": "VMOVDQA64 [m512], zmm",
    "zmm/vmovdqu64_ld": "VMOVDQU64 zmm, [m512]",
    "zmm/vmovdqu64_st": "VMOVDQU64 [m512], zmm",
    "zmm/vmovdqu64_ld+4": "VMOVDQU64 zmm, [m512 + 4]",
    "zmm/vmovdqu64_st+4": "VMOVDQU64 [m512 + 4], zmm",
    "zmm/vmovdqa64_ls": "VMOVDQA64 zmm LS pair",
    "zmm/vmovdqu64_ls": "VMOVDQU64 zmm LS pair",
    "zmm/vmovdqu64_ls+4": "VMOVDQU64 zmm + 4 LS pair",
}
# Older dumps print the aligned MOVDQU pair without "aligned".
OLDER = {"MOVDQU LS pair": "MOVDQU aligned LS pair"}
# The pairs whose width the line before tells: their mnemonic, and the
# key's prefix for each width (xmm: the VEX 128-bit pairs, not kept).
UNSIZED_PAIRS = {"VMOVDQA LS pair": "VMOVDQA", "VMOVDQU aligned LS pair": "VMOVDQU",
                 "VMOVDQU unaligned LS pair": "VMOVDQU"}
WIDTH_PREFIX = {"ymm": "ymm/", "zmm": "zmm/"}


class Refused(Exception):
    pass


def decode(signature):
    """(family, model, stepping) of a CPUID leaf-1 signature."""
    eax = int(signature, 16)
    base_family, base_model = (eax >> 8) & 0xF, (eax >> 4) & 0xF
    family = base_family + ((eax >> 20) & 0xFF) if base_family == 0xF else base_family
    model = base_model + (((eax >> 16) & 0xF) << 4) if base_family in (0x6, 0xF) else base_model
    return family, model, eax & 0xF


def from_name(path):
    """(vendor, signature, hybrid) that a dump's file name gives, or None
    where it is not of the form VENDOR/VENDOR{7 hex digits}_..."""
    folder, _, name = path.partition("/")
    found = re.fullmatch(re.escape(folder) + r"([0-9A-Fa-f]{7})_(.+)", name) if folder else None
    if not found:
        return None
    parts = found.group(2).split("_")
    hybrid = "big" if "BC" in parts else "little" if "LC" in parts else None
    return folder, found.group(1).upper(), hybrid


def number(text, what, where):
    if text == "":
        return None
    try:
        value = float(text)
    except ValueError:
        raise Refused(f"{where}: {what} {text!r} is not a number") from None
    if not value >= 0 or value == float("inf"):
        raise Refused(f"{where}: {what} {text!r} is not a figure")
    return value


def key_of(instruction, last_width):
    """The key of a dump line, or None for a line not kept. last_width:
    {mnemonic: the register width its last line named}."""
    instruction = OLDER.get(instruction, instruction)
    if instruction in UNSIZED_PAIRS:
        width = last_width.get(UNSIZED_PAIRS[instruction])
        if width is None:
            raise ValueError(f"{instruction!r} follows no {UNSIZED_PAIRS[instruction]} line: its width is unknown")
        if width not in WIDTH_PREFIX:
            return None
        prefix = WIDTH_PREFIX[width]
        return next(k for k, line in KEYS.items() if line == instruction and k.startswith(prefix))
    return next((k for k, line in KEYS.items() if line == instruction), None)


def read_table(path):
    """The table's rows as dicts, with their line numbers."""
    try:
        raw = (lzma.open if path.endswith(".xz") else open)(path, "rb").read()
        text = raw.decode("utf-8")
    except OSError as e:
        raise Refused(f"{path}: {e.strerror or e}") from None
    except (lzma.LZMAError, EOFError) as e:
        raise Refused(f"{path}: not xz ({e})") from None
    except UnicodeDecodeError:
        raise Refused(f"{path}: not UTF-8 text") from None
    reader = csv.reader(io.StringIO(text, newline=""))
    header = next(reader, None)
    if header != COLUMNS:
        raise Refused(f"{path}: line 1: the columns are not {','.join(COLUMNS)}")
    rows = []
    for cells in reader:
        if len(cells) != len(COLUMNS):
            raise Refused(f"{path}: line {reader.line_num}: {len(cells)} columns, not {len(COLUMNS)}")
        rows.append((f"{path}: line {reader.line_num}", dict(zip(COLUMNS, cells))))
    if not rows:
        raise Refused(f"{path}: no rows")
    return rows


def convert(rows):
    """The dumps of the table's rows: {file: dump}."""
    dumps, first_seen, last_width = {}, {}, {}
    for line, row in rows:
        where = f"{line} ({row['file']})"
        named = from_name(row["file"])
        if named is None:
            raise Refused(f"{where}: the file name gives no vendor and signature (VENDOR/VENDOR1234567_...)")
        vendor, signature, hybrid = named
        family, model, stepping = decode(signature)
        for column, want in (("vendor", vendor), ("signature", signature), ("family", family), ("model", model),
                             ("stepping", stepping)):
            if row[column] != "" and row[column].upper() != str(want).upper():
                raise Refused(f"{where}: {column} {row[column]!r}, but the file name's {vendor} {signature} "
                              f"gives {want}")
        if row["mode"] not in ("x64", "x86"):
            raise Refused(f"{where}: mode {row['mode']!r} is neither x64 nor x86")
        identity = {"file": row["file"], "vendor": vendor, "signature": signature, "family": family,
                    "model": model, "stepping": stepping, "brand": row["brand"].strip(), "hybrid": hybrid,
                    "mode": row["mode"], "mhz": number(row["mhz"], "mhz", where)}
        dump = dumps.setdefault(row["file"], dict(identity, figures={}))
        for column in ("brand", "mode", "mhz"):
            if dump[column] != identity[column]:
                raise Refused(f"{where}: {column} {identity[column]!r}, but the dump's earlier rows say "
                              f"{dump[column]!r}")
        widths = last_width.setdefault(row["file"], {})
        instruction = " ".join(row["instruction"].split())
        try:
            key = key_of(instruction, widths)
        except ValueError as e:
            raise Refused(f"{where}: {e}") from None
        register = re.search(r"\b([xyz]mm)\b", instruction)
        if register and " " in instruction:
            widths[instruction.split(" ")[0]] = register.group(1)
        latency = number(row["latency_cycles"], "latency_cycles", where)
        throughput = number(row["throughput_cycles"], "throughput_cycles", where)
        if key is None or (latency is None and throughput is None):
            continue
        if key in dump["figures"]:
            raise Refused(f"{where}: a second {instruction!r} line in one dump (the first: "
                          f"{first_seen[(row['file'], key)]})")
        first_seen[(row["file"], key)] = line.rsplit(": ", 1)[1]
        dump["figures"][key] = {k: v for k, v in (("lat", latency), ("tp", throughput)) if v is not None}
    return dumps


def text_of(dumps, commit, table):
    """The data file's text: two lines a dump."""
    head = {
        "about": "Published figures, in core cycles, of the transfers xmmlab measures, one entry per dump of "
                 "the AIDA64 instruction timings kept in the repository below; written by "
                 "tools/published-import (whose docstring says what each field is), read by tools/published.py.",
        "source": {"repository": REPOSITORY, "commit": commit, "table": os.path.basename(table)},
        "lines": KEYS,
    }
    out = json.dumps(head, indent=1, ensure_ascii=False)[:-2] + ',\n "dumps": [\n'
    entries = []
    for file in sorted(dumps):
        dump = dict(dumps[file])
        figures = dump.pop("figures")
        entries.append("  " + json.dumps(dump, ensure_ascii=False)[:-1] + ',\n   "figures": '
                       + json.dumps(figures, ensure_ascii=False) + "}")
    return out + ",\n".join(entries) + "\n ]\n}\n"


def write(table, out=OUT, commit=SOURCE_COMMIT):
    """Converts TABLE into OUT (the package's published-figures.json by
    default), as tools/published-import says: its exit status."""
    try:
        dumps = convert(read_table(table))
        whole_output.write_file(out, text_of(dumps, commit, table), "published")
    except (Refused, whole_output.Failed) as e:
        print(f"published-import: {e}", file=sys.stderr)
        return 2
    print(f"{out}: {len(dumps)} dumps, {sum(len(d['figures']) for d in dumps.values())} figures")
    return 0
