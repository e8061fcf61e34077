"""The page: every recorded run in one self-contained HTML file,
docs/replay.html, replayed instruction by instruction in a browser. Its
markup, style and scripts are files of their own in replay/ beside this one
(page.html names the others); template() joins them into the one page.

The page's data are made from the records by data() alone: the same record
gives the same data, so a test can record again and compare.
"""
import base64
import concurrent.futures
import gzip
import json
import os
import re
from pathlib import Path

from . import trace
from .build import ROOT, build_folder

TEMPLATE = Path(__file__).with_name("replay") / "page.html"
# The GCC -Os presets the page holds, in the menu's order.
PRESETS = ["x86_64", "aarch64", "armhf", "riscv64", "i386", "x32", "armel", "mipsel", "mips64el", "ppc64el", "s390x",
           "powerpc", "ppc64", "mips", "mips64", "mipsn32", "mipsn32el", "sparc64", "sparc", "m68k", "sh4", "sh4eb",
           "hppa", "alpha", "aarch64_be", "armeb", "riscv32", "loongarch64"]
# Those it leaves out, and why.
LEFT_OUT = {"hexagon": "gdb-multiarch does not know Hexagon, and Debian has no GCC for it, so no program that ships "
                       "to record"}


# Registers that gdb names otherwise than the processor's ABI, syscall(2)
# and the guides: the page shows the ABI's name, gdb's beside it.
ALIASES = {"hppa": {"ret0": "r28", "ret1": "r29"},
           "loongarch64": {f"r{n}": name for n, name in enumerate(
               ["zero", "ra", "tp", "sp", *(f"a{i}" for i in range(8)), *(f"t{i}" for i in range(9)), "r21", "fp",
                *(f"s{i}" for i in range(9))])}}
START = ("_start", "._start")  # ppc64's ELFv1 code symbol has a dot
PSEUDO = {"ldgp", "la", "lla", "li", "dla"}  # the assembler makes more than one instruction of them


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


def asm_lines(header):
    """The instruction lines of the header's _start, as blocks of (line
    number, mnemonic): each asm() statement that opens with START."""
    lines = (ROOT / header).read_text(encoding="utf-8").split("\n")
    blocks, block, opens = [], None, False
    for number, line in enumerate(lines, 1):
        if re.match(r"asm\(", line):
            block, opens = [], False
        if block is not None:
            if m := re.match(r'\s*(?:START\w*\(\d+\)\s*)?"\s*(?:\w+:\s*)?([a-z][\w.]*)[^"]*\\n"', line):
                block.append((number, m[1]))
            opens = opens or "START" in line
            if line.rstrip().endswith(");"):
                if opens:
                    blocks.append(block)
                block = None
    return blocks


def start_lines(header, instructions):
    """_start is assembly in the processor's header, with no line
    information: each of its instructions is given the line of the header
    that holds it. The lines are matched with the disassembly in order, each
    line making one instruction or more (ldgp makes two) or none (a line
    for another ABI), as many mnemonics alike as can be."""
    ours = [i for i, (_, _, _, file, _, functions) in enumerate(instructions) if not file and functions[-1] in START]
    if not ours or not (blocks := asm_lines(header)):
        return
    mnemonics = [instructions[i][2].split()[0] for i in ours]

    def aligned(block):
        """(likeness, the line of each instruction): a line's first
        instruction scores 2 where its mnemonic is the line's; each further
        one (but for a pseudo-instruction's), and each line left out,
        costs 1."""
        lines = block
        best = {(0, 0, False): (0, ())}
        for i in range(len(mnemonics) + 1):
            for j in range(len(lines) + 1):
                for open_ in (False, True):
                    if (i, j, open_) not in best:
                        continue
                    score, given = best[(i, j, open_)]
                    moves = []
                    if j < len(lines):
                        moves.append(((i, j + 1, False), score - 1, given))
                        if i < len(mnemonics):
                            alike = 2 if mnemonics[i] == lines[j][1] else 0
                            moves.append(((i + 1, j + 1, True), score + alike, given + (lines[j][0],)))
                    if open_ and i < len(mnemonics):
                        cost = 0 if lines[j - 1][1] in PSEUDO else 1
                        moves.append(((i + 1, j, True), score - cost, given + (lines[j - 1][0],)))
                    for state, value, line in moves:
                        if state not in best or best[state][0] < value:
                            best[state] = (value, line)
        ends = [best[k] for k in best if k[0] == len(mnemonics) and k[1] == len(lines)]
        return max(ends) if ends else (float("-inf"), ())
    _, lines = max((aligned(block) for block in blocks), key=lambda found: found[0])
    for i, line in zip(ours, lines):
        instructions[i][3:5] = [header, line]


def data(made):
    """One record as the page keeps it: numbers in hex (JavaScript's numbers
    cannot hold 64 bits), each instruction of the code once, run or not,
    each step as what changed."""
    addresses = sorted(made["instructions"], key=int)
    instructions = [made["instructions"][a] for a in addresses]
    index = {address: i for i, address in enumerate(addresses)}
    aliases = ALIASES.get(made["processor"], {})
    steps, written = [], bytes.fromhex(made["output"])
    for step in made["steps"]:
        kept = [index[str(step["pc"])], {name: hexed(value) for name, value in step.get("changed", {}).items()
                                         if general(name)}]
        extra = {}
        if "call" in step:
            call = step["call"]
            extra["call"] = {"number": call["number"], "args": [hexed(a) for a in call["args"]],
                             "sent": call.get("sent"), "received": call.get("received"),
                             "result": None if call.get("result") is None else hexed(call["result"])}
            if call.get("failed"):
                extra["call"]["failed"] = True
            if "sent" in call:  # how many of its bytes reached the output: the output goes on with them
                sent = bytes.fromhex(call["sent"])
                took = 0 if call.get("answered") or call.get("failed") else min(call.get("result", 0), len(sent))
                took = took if written.startswith(sent[:took]) else 0
                extra["call"]["wrote"], written = took, written[took:]
            if answered := call.get("answered"):  # the debugger's answer, the kernel's beside it
                extra["call"]["answered"] = ({"by": "strace"} if answered.get("by") == "strace" else
                                             {"kernel": hexed(answered["kernel"]), "asked": answered["asked"],
                                              "register": aliases.get(answered["register"], answered["register"])})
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
    listed = [[hexed(int(a)), i["bytes"], i["asm"], i["file"], i["line"], i["functions"]]
              for a, i in zip(addresses, instructions)]
    start_lines(made["header"], listed)
    return {
        "preset": made["preset"], "processor": made["processor"], "debian_arch": made["debian_arch"],
        "compiler": made["compiler"], "gdb": made["gdb"], "cpu": made["cpu"], "aliases": aliases,
        "header": made["header"], "recorder": made["recorder"], "input": made["input"], "output": made["output"],
        "case": made.get("case") or "3", "status": made.get("status"), "redirect": made.get("redirect", ""),
        "answer": made.get("answer"),
        "names": made["names"], "call_registers": [aliases.get(r, r) for r in made["call_registers"]],
        "result_register": aliases.get(made["result_register"], made["result_register"]),
        "gateway": made["gateway"], "word": made["word"], "x": hexed(made["x"]),
        "error_mark": made.get("error_mark"),
        "registers": {name: hexed(value) for name, value in made["registers"].items() if general(name)},
        "program": made["program"],
        "x_bytes": made["x_bytes"], "stack": [hexed(made["sp"]), made["stack"]],
        "instructions": listed,
        "delay_slots": delay_slots({"processor": made["processor"], "instructions": listed}),
        "steps": steps,
    }


# The branches after which the next instruction, the delay slot, runs
# before the branch takes effect: by mnemonic, less what follows a comma
# (SPARC's annul ,a and prediction ,pt, PA-RISC's conditions and nullify ,n;
# either may skip the slot, which is its own step where it runs).
DELAYED = {"mips": r"b|bal|beqz?|bnez?|bgez|bgtz|blez|bltz|bgezal|bltzal|beql|bnel|j|jal|jalr|jr(?:\.hb)?",
           "sparc": r"b[a-z]*|fb[a-z]*|call|jmpl?|retl?|rett|return",
           "sh4": r"bra|bsr|braf|bsrf|jmp|jsr|rts|rte|b[tf][./]s",
           "hppa": r"b|bl|be|ble|bv|bve|blr|bb|cmpb|cmpib|comb|comib|addb|addib|movb|movib"}


def delay_slots(run):
    """The instructions of a run that sit in a branch's delay slot, by
    index: each one after a delayed branch."""
    family = next((name for name in DELAYED if run["processor"].startswith(name)), None)
    if family is None:
        return []
    branch = re.compile(f"(?:{DELAYED[family]})$")
    return [i + 1 for i, instruction in enumerate(run["instructions"][:-1])
            if branch.match(instruction[2].split()[0].split(",")[0])]


def sources(runs):
    """The lines of every source file a run's lines name, and of each
    processor's header (where _start is)."""
    files = sorted({i[3] for run in runs for i in run["instructions"] if i[3]} | {run["header"] for run in runs})
    return {name: (ROOT / name).read_text(encoding="utf-8").split("\n") for name in files if (ROOT / name).exists()}


def template():
    """page.html with the style and the scripts it names written into it,
    each where page.html names it."""
    def inline(m):
        tag = "style" if m["style"] else "script"
        text = (TEMPLATE.parent / (m["style"] or m["script"])).read_text(encoding="utf-8").rstrip("\n")
        return f"<{tag}>\n{text}\n</{tag}>"
    return re.sub(r'<link rel="stylesheet" href="(?P<style>[\w.-]+)">|<script src="(?P<script>[\w.-]+)"></script>',
                  inline, TEMPLATE.read_text(encoding="utf-8"))


def page(runs, left_out, kernels=([], {}), held_sources=None, inputs=None):
    """The whole page: the template with the runs, the sources (those given,
    or the tree's) and what is left out written into it, a value to a line,
    so that every line of the page is short enough to read (and lintian
    takes none of it for a minified file with its source missing). Each run
    keeps its registers in gdb's order, as the page shows them; its delay
    slots are found again as it is written (delay_slots), so that a change
    there needs no recording, and so is what its other inputs (INPUTS, by
    processor: the runs given the page's other inputs) reach (coverage)."""
    inputs = inputs or {}
    held_sources = sources(runs) if held_sources is None else held_sources
    runs = [dict(run, delay_slots=delay_slots(run),
                 **coverage(run, inputs.get(run["processor"], []), held_sources, left_out)) for run in runs]
    payload = json.dumps({"runs": runs, "sources": held_sources,
                          "left_out": left_out}, ensure_ascii=False, indent=0, separators=(",", ":"))
    payload = payload.replace("</", "<\\/")  # no "</script>" inside the script
    kernels_text = "\n" + kernels_block(*kernels) + "\n"
    inputs_text = "\n" + packed({"inputs": inputs}) + "\n"
    return (template().replace("/*DATA*/null", payload).replace("/*KERNELS*/null", kernels_text)
            .replace("/*INPUTS*/null", inputs_text))


KERNELS_OPEN = '<script id="kernels" type="application/gzip+base64">'
INPUTS_OPEN = '<script id="inputs" type="application/gzip+base64">'
# What the page adds to each run given 3 from all its inputs' runs (coverage).
COVERAGE_KEYS = ("inputs", "reached", "never")
# What a run given another input keeps of its own: the rest (the
# instructions, the names, the registers' roles) is the run given 3's.
INPUT_KEYS = ("case", "input", "output", "status", "redirect", "answer", "registers", "x_bytes", "stack", "steps")


def packed(value):
    """VALUE as JSON, gzip'd (the page unpacks it with the browser's
    DecompressionStream) and in base64, 76 characters a line. gzip's header
    holds no time or name: the same value gives the same bytes."""
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    packed = base64.b64encode(gzip.compress(text.encode(), compresslevel=9, mtime=0)).decode()
    return "\n".join(packed[i:i + 76] for i in range(0, len(packed), 76))


def kernels_block(kept, left_out):
    """The kernels' graphs as the page holds them, packed. Each kernel is
    given its flavour's device functions as it is written
    (kernel.with_devices): no boot needed for them."""
    from . import kernel  # the kernels' own module; it reads the kernel test's boot code
    return packed({"kernels": [kernel.with_devices(k) for k in kept], "left_out": left_out})


def input_run(run):
    """What the page keeps of a run given another input (data() of its record)."""
    return {key: run[key] for key in INPUT_KEYS}


def coverage(run, others, sources, left_out):
    """Of a run given 3 and the runs given the page's other inputs: each
    input, said (inputs); for each instruction, which inputs ran it, one bit
    each in the inputs' order (reached); and why each instruction none ran
    never runs (never, by index)."""
    cases = [run, *sorted(others, key=lambda other: [i.name for i in trace.INPUTS].index(other["case"]))]
    said = {i.name: i.what for i in trace.INPUTS}
    summary = [{"case": case["case"], "what": said.get(case["case"], ""), "input": case["input"],
                "output": case["output"], "status": case["status"], "redirect": case["redirect"],
                "answer": case["answer"], "steps": len(case["steps"])} for case in cases]
    reached = [0] * len(run["instructions"])
    for bit, case in enumerate(cases):
        for step in case["steps"]:
            reached[step[0]] |= 1 << bit
    unrecorded = [why for name, why in left_out.items() if name.startswith(run["processor"] + "/")]
    return {"inputs": summary, "reached": reached,
            "never": never_run(run, reached, sources, unrecorded and unrecorded[0])}


# Why an instruction that no input runs never runs, each found by what the
# instruction is (never_run).
NEVER = {
    "guard": "in _start after the call to start_program, which never returns: never reached (a guard that would "
             "end the process with a signal if it were, or padding or a slot the linker keeps after a call)",
    "pool": "not an instruction: data that the code loads from beside itself (a literal pool: an address or a "
            "constant)",
    "traceback": "not an instruction: the traceback table that GCC puts after each routine on 64-bit PowerPC, for "
                 "debuggers",
    "exit": "exit's loop: exit does not come back, so what would make the call again (the branch back, or "
            "reloading gp after it) never runs",
    "padding": "padding: a no-op that aligns the routine or the data after it",
    "entry": "the routine's entry for a call through a pointer or from another module, which first points {} at "
             "the program's data: every call here is direct, and enters after it",
    "restore": "the linker's routine that restores saved registers one after another: the program enters it "
               "further on, so this entry never runs",
    "unrecorded": "no input recorded here runs it: this processor's runs with the debugger's answers could not be "
                  "recorded ({})",
}
NOPS = {"nop", "nopr", "unop"}  # and sh4's "or r0,r0"


def never_run(run, reached, sources, unrecorded=None):
    """Why each instruction that no input runs never runs, by index: what
    it is (NEVER), by its place, its disassembly and its source line;
    "?" where none of those says. UNRECORDED: why the runs with the
    debugger's answers are missing, where they are."""
    instructions = run["instructions"]
    # Words the code loads from beside itself (ARM's ldr r0, [pc, #8] @ 0x...,
    # SuperH's mov.l 0x... <...>,r0): 4 bytes each, two of SuperH's 2-byte
    # instructions; SuperH's mov.w loads 2.
    pooled = set()
    for i in instructions:
        if m := re.search(r"@ \(?0x([0-9a-f]+)|^mov\.([lw]) 0x([0-9a-f]+) <", i[2]):
            start = int(m[1] or m[3], 16)
            pooled |= set(range(start, start + (2 if m[2] == "w" else 4)))
    # What follows exit's trap (past its delay slot, which runs) up to the
    # next instruction that runs: the loop around it, inlined.
    loop = set()
    exits = [s[0] for s in run["steps"] if run["names"].get(str(extras(s).get("call", {}).get("number"))) == "exit"]
    if exits:
        k = exits[-1] + 1
        if k in delay_slots(run) and reached[k]:
            k += 1
        while k < len(instructions) and not reached[k]:
            loop.add(k)
            k += 1
    why, table = {}, None
    for k, (address, _, asm, file, line, functions) in enumerate(instructions):
        if reached[k]:
            table = None
            continue
        lines = sources.get(file) or []
        text = lines[line - 1] if line and line <= len(lines) else ""
        after = instructions[k + 1][2] if k + 1 < len(instructions) else ""
        before = instructions[k - 1][2] if k else ""
        if int(address, 16) in pooled:
            reason = NEVER["pool"]
        elif functions[-1] in START:
            reason = NEVER["guard"]
        elif asm == ".long 0x0" and run["processor"].startswith("ppc64") or table == functions:
            reason, table = NEVER["traceback"], functions
        elif "sys::exit" in functions or "for (;;)" in text or (k in loop and functions[0] is not None):
            reason = NEVER["exit"]
        elif (functions[0] is None or k + 1 < len(instructions) and int(instructions[k + 1][0], 16) in pooled) \
                and (asm.split()[0] in NOPS or asm == "or r0,r0"):
            reason = NEVER["padding"]
        elif (re.match(r"lis r2,", asm) and after.startswith("addi r2,r2,")) or \
                (re.match(r"addi r2,r2,", asm) and before.startswith("lis r2,")):
            reason = NEVER["entry"].format("r2, the TOC pointer,")
        elif (re.match(r"ldah gp,\S+\(t12\)", asm) and after.startswith("lda gp,")) or \
                (asm.startswith("lda gp,") and re.match(r"ldah gp,\S+\(t12\)", before)):
            reason = NEVER["entry"].format("gp")
        elif functions[0] and functions[0].startswith("_restgpr"):
            reason = NEVER["restore"]
        elif unrecorded:
            reason = NEVER["unrecorded"].format(unrecorded)
        else:
            reason = "?"
        why[str(k)] = reason
    return why


def script(text, opening):
    """Where the text of the script that opens so begins and ends."""
    start = text.index(opening) + len(opening)
    return start, text.index("</script>", start)


def embedded_block(path, opening):
    """The JSON a page's packed block packs (None where it has none)."""
    text = Path(path).read_text(encoding="utf-8") if Path(path).exists() else ""
    return unpacked(text[slice(*script(text, opening))]) if opening in text else None


def embedded_inputs(path):
    """The runs given the page's other inputs that a page holds, by processor."""
    return (embedded_block(path, INPUTS_OPEN) or {}).get("inputs", {})


def embedded_kernels(path):
    """The kernels a page holds, and those it leaves out: ([], {}) for none."""
    held = embedded_block(path, KERNELS_OPEN)
    return (held["kernels"], held["left_out"]) if held else ([], {})


def unpacked(block):
    """The kernels' block of a page as the JSON it packs (None for none).
    The same graphs pack to the same bytes under one Python, but gzip's
    header and zlib's output may differ under another (Debian 13's Python
    writes another OS byte): compare what it packs, not its bytes."""
    packed = "".join(block.split())
    return json.loads(gzip.decompress(base64.b64decode(packed))) if packed and packed != "null" else None


def write_kernels(path, kept, left_out):
    """The page with these kernels in it, the rest as it was."""
    text = Path(path).read_text(encoding="utf-8")
    start, end = script(text, KERNELS_OPEN)
    Path(path).write_text(text[:start] + "\n" + kernels_block(kept, left_out) + "\n" + text[end:], encoding="utf-8")


def embedded(path):
    """The data a page holds."""
    text = Path(path).read_text(encoding="utf-8")
    return json.loads(text[slice(*script(text, '<script id="data" type="application/json">'))].replace("<\\/", "</"))


def rewritten(path):
    """The page at path as its template makes it now, its runs, sources and
    kernels taken as it holds them: nothing recorded."""
    held = embedded(path)
    return page(held["runs"], held["left_out"], embedded_kernels(path), held["sources"], embedded_inputs(path))


def again(into):
    """The page written again from the template (show.py page --again)."""
    into.write_text(rewritten(into), encoding="utf-8")
    print(f"wrote {into} again: {len(embedded(into)['runs'])} processors, {into.stat().st_size} bytes")


def make(presets, into):
    """Records each preset given every one of the page's inputs (all of
    PRESETS by default; a name ending in .json is a record made elsewhere,
    as by `show.py trace PRESET --case all --json FILE` on another release:
    one run, or a list of them) and writes the page; a preset this machine
    cannot build or record is left out with its reason. Presets are
    recorded side by side, one to a processor of this machine."""
    records = {}
    for name in presets:
        if name.endswith(".json"):
            made = json.loads(Path(name).read_text())
            for one in made if isinstance(made, list) else [made]:
                records.setdefault(one["preset"], {})[one.get("case") or "3"] = one
    wanted = [p for p in presets if not p.endswith(".json")] or PRESETS
    wanted = [p for p in wanted if p not in LEFT_OUT]

    def recorded(preset):
        """The preset's runs by input; one whose recording failed, its
        reason; the whole preset's reason where the run given 3 failed."""
        made = dict(records.get(preset, {}))
        for case in trace.INPUTS:
            if case.name not in made:
                try:
                    made[case.name] = trace.record(build_folder(preset).resolve(), preset, case=case)
                except (trace.CannotRecord, SystemExit) as why:
                    if case.name == "3":
                        return preset, str(why)
                    made[case.name] = str(why)
        return preset, made

    runs, inputs, left_out = [], {}, dict(LEFT_OUT)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        done = dict(pool.map(recorded, wanted))
    for preset in wanted:
        made = done[preset]
        if isinstance(made, str):
            left_out[preset] = made
            print(f"{preset}: left out: {made}")
            continue
        processor = made["3"]["processor"]
        runs.append(data(made["3"]))
        inputs[processor] = [input_run(data(made[case.name])) for case in trace.INPUTS[1:]
                             if not isinstance(made[case.name], str)]
        for case in trace.INPUTS[1:]:
            if isinstance(made[case.name], str):  # a run of one input left out: said as processor/input
                left_out[f"{processor}/{case.name}"] = made[case.name]
        print(f"{preset}: " + ", ".join(f"{name} {len(one['steps']) if isinstance(one, dict) else 'left out'}"
                                        for name, one in made.items()) +
              f" instructions, recorded by {made['3']['recorder']}, built by {made['3']['compiler']}")
    into.write_text(page(runs, left_out, embedded_kernels(into), inputs=inputs), encoding="utf-8")  # the kernels kept
    print(f"wrote {into}: {len(runs)} processors, {into.stat().st_size} bytes")
