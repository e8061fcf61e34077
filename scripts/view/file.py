"""The file: every byte of the stripped program, in order, and what it is."""
import re
import subprocess
import tempfile

from .build import ROOT, stripped
from .elf import Elf, MACHINES, SEGMENT_KINDS, PROCESSOR_SEGMENTS, SECTION_KINDS, rights


ELF_HEADER = [  # ELF64's field, its size; ELF32's words are 4 bytes where ELF64's are 8
    ("magic", 4), ("class", 1), ("data", 1), ("ident version", 1), ("OS/ABI", 1), ("ABI version", 1),
    ("ident padding", 7), ("e_type", 2), ("e_machine", 2), ("e_version", 4), ("e_entry", 8), ("e_phoff", 8),
    ("e_shoff", 8), ("e_flags", 4), ("e_ehsize", 2), ("e_phentsize", 2), ("e_phnum", 2), ("e_shentsize", 2),
    ("e_shnum", 2), ("e_shstrndx", 2)]


def header_values(elf):
    d = elf.data
    return {"magic": "7f 45 4c 46", "class": f"{d[4]} ({'64' if elf.wide else '32'}-bit)",
            "data": f"{d[5]} ({'little' if elf.order == '<' else 'big'}-endian)", "ident version": str(d[6]),
            "OS/ABI": f"{d[7]} (System V)" if d[7] == 0 else str(d[7]), "ABI version": str(d[8]),
            "ident padding": "0", "e_type": f"{elf.type} (EXEC)" if elf.type == 2 else str(elf.type),
            "e_machine": f"{elf.machine} ({MACHINES.get(elf.machine, '?')})", "e_version": str(elf.version),
            "e_entry": hex(elf.entry), "e_phoff": str(elf.phoff), "e_shoff": str(elf.shoff),
            "e_flags": hex(elf.flags), "e_ehsize": str(elf.ehsize), "e_phentsize": str(elf.phentsize),
            "e_phnum": str(elf.phnum), "e_shentsize": str(elf.shentsize), "e_shnum": str(elf.shnum),
            "e_shstrndx": str(elf.shstrndx)}


def messages():
    """The program's messages, by name, as its source has them."""
    source = (ROOT / "src/program/exprcalc.cpp").read_text(encoding="utf-8")
    return {text.encode(): name for name, text in re.findall(r'constexpr const char\* (\w+) = "(.*)";', source)}


def file_rows(elf, functions):
    """Every byte of the file, as (offset, size, part, what, value)."""
    rows = []
    at = 0
    for name, size in ELF_HEADER:
        size = size if elf.wide or size != 8 or name == "ident padding" else 4
        rows.append((at, size, "ELF header", name, header_values(elf)[name]))
        at += size
    for i, s in enumerate(elf.segments):
        kind = SEGMENT_KINDS.get(s["kind"]) or PROCESSOR_SEGMENTS.get((elf.machine, s["kind"]), hex(s["kind"]))
        if s["kind"] == 1:
            value = (f"{rights(s['flags'])}: file 0x{s['offset']:x}+{s['filesz']} at 0x{s['vaddr']:x},"
                     f" {s['memsz']} bytes in memory, align 0x{s['align']:x}")
        else:
            value = rights(s["flags"])
        rows.append((elf.phoff + i * elf.phentsize, elf.phentsize, f"program header {i}", kind, value))
    texts = messages()
    for s in elf.sections:
        if s["kind"] == 8 or not s["size"]:  # NOBITS: no bytes in the file
            continue
        if s["name"] == ".text" and functions:
            starts = [a for a, _, _ in functions if s["addr"] <= a < s["addr"] + s["size"]]
            at = s["addr"]
            for address, size, name in functions:
                if address in starts:
                    end = address + size if size else min([a for a in starts if a > address] + [s["addr"] + s["size"]])
                    if address > at:  # what no symbol covers: alignment, mostly
                        rows.append((s["offset"] + at - s["addr"], address - at, ".text", "(no symbol)", ""))
                    rows.append((s["offset"] + address - s["addr"], end - address, ".text", name, "code"))
                    at = end
            if at < s["addr"] + s["size"]:
                rows.append((s["offset"] + at - s["addr"], s["addr"] + s["size"] - at, ".text", "(no symbol)", ""))
        elif s["name"] == ".rodata":
            data, start = elf.bytes_of(s), 0
            for piece in re.finditer(rb"[^\0]+\0", data):
                if piece.group()[:-1] in texts:
                    if piece.start() > start:
                        rows.append((s["offset"] + start, piece.start() - start, ".rodata", "(other)",
                                     filler(data[start:piece.start()])))
                    name = texts[piece.group()[:-1]]
                    rows.append((s["offset"] + piece.start(), len(piece.group()), ".rodata", f"`{name}`",
                                 f"{len(piece.group()) - 1} bytes of text and a zero byte"))
                    start = piece.end()
            if start < len(data):
                rows.append((s["offset"] + start, len(data) - start, ".rodata", "(other)", filler(data[start:])))
        else:
            rows.append((s["offset"], s["size"], s["name"], "the whole section", ""))
    for i, s in enumerate(elf.sections):
        rows.append((elf.shoff + i * elf.shentsize, elf.shentsize, f"section header {i}",
                     s["name"] or "(none)", SECTION_KINDS.get(s["kind"], hex(s["kind"]))))
    rows.sort()
    filled, at = [], 0
    for row in rows + [(len(elf.data), 0)]:
        if row[0] > at:
            filled.append((at, row[0] - at, "padding", "alignment of what follows", filler(elf.data[at:row[0]])))
        filled.append(row)
        at = max(at, row[0] + row[1])
    return filled[:-1]


def filler(data):
    return "zero bytes" if not data.strip(b"\0") else "fill bytes"


def demangled(names):
    done = subprocess.run(["c++filt", "-p"], input="\n".join(names), capture_output=True, text=True)
    return done.stdout.splitlines() if done.returncode == 0 else names


def show_file(folder):
    with tempfile.TemporaryDirectory() as scratch:
        elf = Elf(stripped(folder, scratch).read_bytes())
    functions = Elf((folder / "exprcalc").read_bytes()).functions()
    functions = [(a, s, f"`{n}`") for (a, s, _), n in zip(functions, demangled([n for _, _, n in functions]))]
    rows = file_rows(elf, functions)
    print(f"{folder.name}: the stripped program, {len(elf.data)} bytes\n")
    print("| offset | bytes | part | what | value |\n|---:|---:|---|---|---|")
    for offset, size, part, what, value in rows:
        print(f"| 0x{offset:03x} | {size} | {part} | {what} | {value} |")
    print(f"\n{sum(r[1] for r in rows)} bytes in all")
