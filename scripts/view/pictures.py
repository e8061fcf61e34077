"""The pictures: the memory at _start beside the file (memory.svg), and the
calls of one run (run.svg), as SVG."""
import html
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from .build import stripped, toolchain
from .elf import Elf, MACHINES, rights


FONT = "font-family=\"DejaVu Sans Mono, monospace\""


def svg(width, height, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}" {FONT} font-size="13">\n'
            f'<rect width="{width}" height="{height}" fill="white"/>\n{body}</svg>\n')


def text(x, y, words, anchor="start", size=13, weight="normal", fill="#222"):
    return (f'<text x="{x}" y="{y}" text-anchor="{anchor}" font-size="{size}" font-weight="{weight}" '
            f'fill="{fill}">{html.escape(words)}</text>\n')


def box(x, y, w, h, fill, stroke="#444"):
    return f'<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="{fill}" stroke="{stroke}"/>\n'


def memory_picture(elf):
    """The file on the left, the memory the kernel makes of it on the right,
    both drawn from the lowest offset and address down, as gdb's map lists
    them: the segments to scale, the kernel's own regions not."""
    code, data = [s for s in elf.segments if s["kind"] == 1]
    text_s, rodata, bss = elf.named(".text"), elf.named(".rodata"), elf.named(".bss")
    scale, top, file_x, memory_x, width = 0.5, 80, 60, 420, 180
    y_of = lambda offset: top + offset * scale  # noqa: E731 -- the file's bytes and the code segment's alike
    body = text(380, 26, f"exprcalc on {MACHINES.get(elf.machine)}: the file, and the memory made of it",
                "middle", 15, "bold")
    body += text(file_x + width / 2, 60, f"the file, {len(elf.data)} bytes", "middle", weight="bold")
    body += text(memory_x + width / 2, 60, "memory at _start", "middle", weight="bold")
    loaded = [(0, elf.ehsize, "ELF header", "#cfe2f3"),
              (elf.phoff, elf.phnum * elf.phentsize, "program headers", "#cfe2f3"),
              (text_s["offset"], text_s["size"], f"code, {text_s['size']} bytes", "#d9ead3"),
              (rodata["offset"], rodata["size"], f"messages, {rodata['size']} bytes", "#fff2cc")]
    kept = [(rodata["offset"] + rodata["size"], elf.shoff - rodata["offset"] - rodata["size"], "section names",
             "#eeeeee"), (elf.shoff, elf.shnum * elf.shentsize, "section headers", "#eeeeee")]
    # The code segment maps the file's first bytes as they are: the same
    # parts, side by side, joined by a band.
    body += (f'<polygon points="{file_x + width},{y_of(0)} {memory_x},{y_of(0)} {memory_x},{y_of(code["filesz"])} '
             f'{file_x + width},{y_of(code["filesz"])}" fill="#d9ead3" fill-opacity="0.4"/>\n')
    body += text((file_x + width + memory_x) / 2, y_of(code["filesz"] / 2) - 8, "first LOAD:", "middle", 11)
    body += text((file_x + width + memory_x) / 2, y_of(code["filesz"] / 2) + 8,
                 f"{code['filesz']} bytes, mapped", "middle", 11)
    for offset, size, label, fill in loaded + kept:
        small = 11 if size * scale < 24 else 13
        body += box(file_x, y_of(offset), width, size * scale, fill)
        body += text(file_x + width / 2, y_of(offset + size / 2) + 4, label, "middle", small)
        body += text(file_x - 4, y_of(offset) + 4, f"0x{offset:x}", "end", 10, fill="#666")
    body += text(file_x - 4, y_of(len(elf.data)) + 4, f"0x{len(elf.data):x}", "end", 10, fill="#666")
    body += text(file_x + width / 2, y_of(len(elf.data)) + 18, "(the last two: for tools, in no segment)",
                 "middle", 11, fill="#666")
    for offset, size, label, fill in loaded:
        body += box(memory_x, y_of(offset), width, size * scale, fill)
        body += text(memory_x + width / 2, y_of(offset + size / 2) + 4, label, "middle", 13)
    note_x = memory_x + width + 6
    body += text(note_x, y_of(0) + 4, f"0x{code['vaddr']:x}  {rights(code['flags'])}", size=11, fill="#444")
    body += text(note_x, y_of(elf.entry - code["vaddr"]) + 4, f"0x{elf.entry:x}  _start", size=11, fill="#444")
    body += text(note_x, y_of(code["memsz"]) + 4, f"0x{code['vaddr'] + code['memsz']:x}", size=11, fill="#444")
    # The data segment: memory only, in the next page.
    y = y_of(code["memsz"]) + 36
    body += text(memory_x + width / 2, y - 12, "⋮  the next page", "middle", 11, fill="#666")
    height = max(data["memsz"] * scale, 36)
    body += box(memory_x, y, width, height, "#fce5cd")
    body += text(memory_x + width / 2, y + height / 2 - 3, f".bss, {bss['size']} bytes: x and", "middle", 11)
    body += text(memory_x + width / 2, y + height / 2 + 11, "a flag, zeroed", "middle", 11)
    body += text(note_x, y + 4, f"0x{data['vaddr']:x}  {rights(data['flags'])}", size=11, fill="#444")
    body += text(note_x, y + height + 4, f"0x{data['vaddr'] + data['memsz']:x}", size=11, fill="#444")
    # Its offset only agrees with its address: it is drawn from beside the
    # file, at that offset, with no band, and its words below the line.
    start_x = file_x + width + 14
    body += (f'<line x1="{start_x}" y1="{y_of(data["offset"])}" x2="{memory_x}" y2="{y}" stroke="#e69138" '
             f'stroke-dasharray="4 3"/>\n')
    body += f'<circle cx="{start_x}" cy="{y_of(data["offset"])}" r="3" fill="#e69138"/>\n'
    for i, words in enumerate((f"second LOAD, 0x{data['offset']:x}:", "0 bytes of the file")):
        body += text(start_x - 6, y_of(data["offset"]) + 52 + 14 * i, words, size=11, fill="#b45f06")
    # What the kernel adds, at addresses it picks anew for each run.
    y += height + 36
    for label, perms, fill in (("vvar: the kernel's data", "R", "#ead1dc"),
                               ("vdso: the kernel's code", "R E", "#ead1dc"),
                               ("stack: argc, argv, envp…", "RW", "#f4cccc")):
        body += text(memory_x + width / 2, y - 10, "⋮", "middle", 11, fill="#666")
        body += box(memory_x, y, width, 34, fill)
        body += text(memory_x + width / 2, y + 21, label, "middle", 11)
        body += text(note_x, y + 21, f"{perms}, at random", size=11, fill="#444")
        y += 34 + 28
    body += text(memory_x + width / 2, y - 6, "(higher addresses further down)", "middle", 11, fill="#666")
    return svg(760, int(max(y, y_of(len(elf.data)) + 30) + 10), body)


def decoded(call):
    """strace's line with its \\xNN escapes made text again."""
    escaped = re.sub(r'"((?:\\x[0-9a-f]{2})*)"', lambda m: '"' + bytes.fromhex(m[1].replace("\\x", "")).decode(
        "utf-8", "replace").replace("\n", "\\n") + '"', call)
    return re.sub(r"\s+= ", " = ", escaped)


def run_picture(folder):
    """One run as a sequence of calls: the program on the left, the kernel on
    the right, each call an arrow across and its result an arrow back."""
    done = subprocess.run(["strace", "-e", "trace=read,write,exit", "-xx", "-s", "100", str(folder / "exprcalc")],
                          input=b"3\n", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    calls = [decoded(line) for line in done.stderr.decode().splitlines() if re.match(r"(read|write|exit)\(", line)]
    left, right, top, step = 60, 700, 80, 44
    height = top + step * len(calls) + 40
    body = text(380, 26, f'One run given "3\\n": {len(calls)} calls between the program and the kernel',
                "middle", 15, "bold")
    for x, label in ((left, "exprcalc"), (right, "kernel")):
        body += box(x - 50, 42, 100, 24, "#eeeeee")
        body += text(x, 59, label, "middle", weight="bold")
        body += f'<line x1="{x}" y1="66" x2="{x}" y2="{height - 20}" stroke="#888"/>\n'
    body += ('<defs><marker id="arrow" markerWidth="8" markerHeight="8" refX="7" refY="4" orient="auto">'
             '<path d="M0,0 L8,4 L0,8 z" fill="#444"/></marker></defs>\n')
    for i, call in enumerate(calls):
        y = top + step * i
        asked, _, result = call.rpartition(" = ")
        if asked.startswith("read("):  # the bytes come back with the result, into the buffer
            asked, _, rest = asked.partition(", ")
            data, _, size = rest.rpartition(", ")
            asked, result = f"{asked}, x, {size}", f"{result}: {data} in x"
        body += text(left + 8, y + 8, f"{i + 1:>2}", size=10, fill="#888")
        body += text((left + right) / 2, y + 6, asked, "middle", 12)
        body += (f'<line x1="{left}" y1="{y + 12}" x2="{right}" y2="{y + 12}" stroke="#444" '
                 f'marker-end="url(#arrow)"/>\n')
        if result != "?":
            body += (f'<line x1="{right}" y1="{y + 26}" x2="{left}" y2="{y + 26}" stroke="#6aa84f" '
                     f'stroke-dasharray="4 3" marker-end="url(#arrow)"/>\n')
            body += text(right - 8, y + 38, f"= {result}", "end", 11, fill="#38761d")
        else:
            body += text(right - 8, y + 30, "does not return: the process ends", "end", 11, fill="#990000")
    return svg(760, height, body)


def show_pictures(folder, into):
    """Both pictures, of a native build: the run is traced by strace."""
    said = toolchain(folder)
    if said["emulator"]:
        sys.exit(f"show.py pictures: {folder} is {said['processor']}'s build, which runs here under "
                 f"{said['emulator']}; the pictures are drawn from a native build, traced by strace")
    Path(into).mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        elf = Elf(stripped(folder, scratch).read_bytes())
    into = Path(into)
    (into / "memory.svg").write_text(memory_picture(elf), encoding="utf-8")
    (into / "run.svg").write_text(run_picture(folder), encoding="utf-8")
    print(f"wrote {into / 'memory.svg'} and {into / 'run.svg'}")
