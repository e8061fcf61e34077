"""The page: every recorded run in one self-contained HTML file,
docs/replay.html, replayed instruction by instruction in a browser (the
page's own script is in replay.html beside this file).

The page's data are made from the records by data() alone: the same record
gives the same data, so a test can record again and compare.
"""
import json
from pathlib import Path

from . import trace
from .build import ROOT, build_folder

TEMPLATE = Path(__file__).with_name("replay.html")
# The GCC -Os presets the page holds, in the menu's order.
PRESETS = ["x86_64", "aarch64", "armhf", "riscv64", "i386", "x32", "armel", "mipsel", "mips64el", "ppc64el", "s390x",
           "powerpc", "ppc64", "mips", "mips64", "mipsn32", "mipsn32el", "sparc64", "sparc", "m68k", "sh4", "sh4eb",
           "hppa", "alpha", "aarch64_be", "armeb", "riscv32", "loongarch64"]
# Those it leaves out, and why.
LEFT_OUT = {"hexagon": "gdb-multiarch does not know Hexagon, and Debian has no GCC for it, so no program that ships "
                       "to record"}


def hexed(value):
    return f"{value:x}"


def general(name):
    """Whether the page shows a register: qemu's gdb stub adds the processor's
    system registers (aarch64's ACTLR_EL1, its counters) to the general
    group, by their upper-case names; they are not the program's."""
    return name == name.lower()


def extras(step):
    """What a step of the page's data holds besides the instruction and the
    registers: its call, x, the stack, where any changed."""
    return step[2] if len(step) > 2 else {}


def data(made):
    """One record as the page keeps it: numbers in hex (JavaScript's numbers
    cannot hold 64 bits), each instruction once, each step as what changed."""
    addresses = sorted(made["instructions"], key=int)
    instructions = [made["instructions"][a] for a in addresses]
    index = {address: i for i, address in enumerate(addresses)}
    steps = []
    for step in made["steps"]:
        kept = [index[str(step["pc"])], {name: hexed(value) for name, value in step.get("changed", {}).items()
                                         if general(name)}]
        extra = {}
        if "call" in step:
            call = step["call"]
            extra["call"] = {"number": call["number"], "args": [hexed(a) for a in call["args"]],
                             "sent": call.get("sent"), "received": call.get("received"),
                             "result": None if call.get("result") is None else hexed(call["result"])}
        if "x" in step:
            extra["x"] = {str(i): b for i, b in step["x"].items()}
        if "stack" in step:
            extra["stack"] = [hexed(step["stack"]["at"]), step["stack"]["words"]]
        if step.get("gateway"):
            extra["gateway"] = True
        if step.get("exited"):
            extra["exited"] = True
        if extra:
            kept.append(extra)
        steps.append(kept)
    return {
        "preset": made["preset"], "processor": made["processor"], "debian_arch": made["debian_arch"],
        "compiler": made["compiler"], "gdb": made["gdb"],
        "header": made["header"], "recorder": made["recorder"], "input": made["input"], "output": made["output"],
        "names": made["names"], "call_registers": made["call_registers"], "result_register": made["result_register"],
        "gateway": made["gateway"], "word": made["word"], "x": hexed(made["x"]),
        "registers": {name: hexed(value) for name, value in made["registers"].items() if general(name)},
        "program": made["program"],
        "x_bytes": made["x_bytes"], "stack": [hexed(made["sp"]), made["stack"]],
        "instructions": [[hexed(int(a)), i["bytes"], i["asm"], i["file"], i["line"], i["functions"]]
                         for a, i in zip(addresses, instructions)],
        "steps": steps,
    }


def sources(runs):
    """The lines of every source file a run's lines name, and of each
    processor's header (where _start is)."""
    files = sorted({i[3] for run in runs for i in run["instructions"] if i[3]} | {run["header"] for run in runs})
    return {name: (ROOT / name).read_text(encoding="utf-8").split("\n") for name in files if (ROOT / name).exists()}


def page(runs, left_out):
    """The whole page: the template with the runs, the sources and what is
    left out written into it, a value to a line, so that every line of the
    page is short enough to read (and lintian takes none of it for a
    minified file with its source missing). Each run keeps its registers in
    gdb's order, as the page shows them."""
    payload = json.dumps({"runs": runs, "sources": sources(runs), "left_out": left_out}, ensure_ascii=False,
                         indent=0, separators=(",", ":"))
    payload = payload.replace("</", "<\\/")  # no "</script>" inside the script
    return TEMPLATE.read_text(encoding="utf-8").replace("/*DATA*/null", payload)


def embedded(path):
    """The data a page holds."""
    text = Path(path).read_text(encoding="utf-8")
    start = text.index('<script id="data" type="application/json">') + len('<script id="data" type="application/json">')
    return json.loads(text[start:text.index("</script>", start)].replace("<\\/", "</"))


def make(presets, into):
    """Records each preset (all of PRESETS by default; a name ending in .json
    is a record made elsewhere, as by `show.py trace PRESET --json FILE` on
    another release) and writes the page; a preset this machine cannot
    build or record is left out with its reason."""
    records = {}
    for name in presets:
        if name.endswith(".json"):
            made = json.loads(Path(name).read_text())
            records[made["preset"]] = made
    runs, left_out = [], dict(LEFT_OUT)
    for preset in [p for p in presets if not p.endswith(".json")] or PRESETS:
        if preset in LEFT_OUT:
            continue
        try:
            made = records.get(preset) or trace.record(build_folder(preset).resolve(), preset)
        except (trace.CannotRecord, SystemExit) as why:
            left_out[preset] = str(why)
            print(f"{preset}: left out: {why}")
            continue
        runs.append(data(made))
        print(f"{preset}: {len(made['steps'])} instructions, recorded by {made['recorder']}, built by "
              f"{made['compiler']}")
    into.write_text(page(runs, left_out), encoding="utf-8")
    print(f"wrote {into}: {len(runs)} processors, {into.stat().st_size} bytes")
