"""One run of exprcalc recorded instruction by instruction, inside gdb:
gdb -nx -batch -x gdb_recorder.py STRIPPED_PROGRAM, with the environment
(EXPRCALC_*) that trace.py sets. The program is the stripped one; its
symbols and lines come from the unstripped build of the same bytes.

At each instruction: its address, bytes and disassembly, the function and
line it came from (with the routines it was inlined into), then, once it has
run, the registers it changed, and the bytes of x and of the top of the
stack that changed. At a trap, the call's registers before it and the
result after it. Written as JSON to EXPRCALC_RECORD.
"""
import json
import os
import re

import gdb

env = os.environ
TRAP = re.compile(env["EXPRCALC_TRAP"])
CALL_REGISTERS = env["EXPRCALC_CALL_REGISTERS"].split()  # the number, then three arguments
RESULT = env["EXPRCALC_RESULT"]
GATEWAY = env.get("EXPRCALC_GATEWAY")  # hppa: the kernel's entry, which the gdb stub cannot read
STACK_WORDS = 8
# The program counter by each processor's names: where the step is, not a change it made.
PROGRAM_COUNTERS = {"rip", "eip", "pc", "npc", "nip", "pcoqh", "pcoqt", "pcsqh", "pcsqt", "pswa", "iaoq_f", "iaoq_b"}
LIMIT = 20000  # instructions: a run takes well under a thousand


def registers(frame):
    """The general registers (the stack pointer and the flags among them),
    by name, as unsigned numbers: not the vector banks, nor pc."""
    values = {}
    for register in frame.architecture().registers("general"):
        if register.name in PROGRAM_COUNTERS or re.fullmatch(r"k[0-7]", register.name):  # x86's mask bank
            continue
        try:
            values[register.name] = read(frame, register)
        except (gdb.error, ValueError, OverflowError):
            pass
    return values


def read(frame, register):
    """A register (or any name gdb knows it by) as an unsigned number."""
    value = frame.read_register(register)
    return int(value) % (1 << (8 * value.type.sizeof))


def stack_pointer():
    return int(gdb.parse_and_eval("$sp").cast(gdb.lookup_type("unsigned long")))


def memory(address, size):
    return bytes(gdb.selected_inferior().read_memory(address, size))


def where(frame):
    """The function, its file and line, and the routines it is inlined into,
    innermost first."""
    line = gdb.find_pc_line(frame.pc())
    chain, outer = [], frame
    while outer is not None and outer.type() == gdb.INLINE_FRAME:
        chain.append(outer.name())
        outer = outer.older()
    chain.append(outer.name() if outer is not None else None)
    return {"file": line.symtab.filename if line.symtab else None, "line": line.line or None, "functions": chain}


def main():
    for setting in ("pagination off", "confirm off", "print symbol off", "width 0"):
        try:
            gdb.execute(f"set {setting}", to_string=True)
        except gdb.error:
            pass
    gdb.execute(f"symbol-file {env['EXPRCALC_SYMBOLS']}", to_string=True)
    if remote := env.get("EXPRCALC_REMOTE"):
        gdb.execute(f"target remote {remote}", to_string=True)
    else:
        # An empty environment, as the emulator is given: the stack's
        # addresses, and what they set the flags to, do not depend on the
        # recorder's environment (the kernel still places the stack).
        gdb.execute("unset environment", to_string=True)
        gdb.execute(f"starti <{env['EXPRCALC_STDIN']} >{env['EXPRCALC_STDOUT']}", to_string=True)
    x = int(gdb.parse_and_eval("&'(anonymous namespace)::x'").cast(gdb.lookup_type("unsigned long")))
    frame = gdb.selected_frame()
    word = gdb.lookup_type("void").pointer().sizeof
    before = registers(frame)
    x_before = memory(x, 80)
    stack_at = stack_pointer()
    stack_before = memory(stack_at, STACK_WORDS * word)
    record = {"x": x, "word": word, "sp": stack_at, "registers": before, "x_bytes": x_before.hex(),
              "stack": stack_before.hex(), "steps": [], "instructions": {}}
    for _ in range(LIMIT):
        frame = gdb.selected_frame()
        pc = frame.pc()
        found = frame.architecture().disassemble(pc)[0]
        if pc not in record["instructions"]:
            record["instructions"][pc] = {"bytes": memory(pc, found["length"]).hex(),
                                          "asm": re.sub(r"\s+", " ", found["asm"]).strip(), **where(frame)}
        step = {"pc": pc}
        call = None
        if TRAP.match(found["asm"]):
            values = [read(frame, name) for name in CALL_REGISTERS]
            call = step["call"] = {"number": values[0], "args": values[1:]}
            if values[0] == int(env["EXPRCALC_WRITE"]):
                call["sent"] = memory(values[2], min(values[3], 4096)).hex()
        try:
            if GATEWAY and call is not None:
                # The branch and its delay slot go into the gateway page, and
                # come back two instructions on.
                gdb.execute(f"tbreak *{pc + 8:#x}", to_string=True)
                gdb.execute("continue", to_string=True)
                step["gateway"] = True
            else:
                gdb.execute("stepi", to_string=True)
        except gdb.error as error:
            step["ended"] = str(error)
        inferior = gdb.selected_inferior()
        if not inferior.pid or not gdb.selected_thread():
            step["exited"] = True
            record["steps"].append(step)
            break
        frame = gdb.selected_frame()
        after = registers(frame)
        step["changed"] = {name: value for name, value in after.items() if before.get(name) != value}
        if call is not None:
            call["result"] = read(frame, RESULT)
            if call["number"] == int(env["EXPRCALC_READ"]):
                got = call["result"] if call["result"] < 1 << 31 else 0
                call["received"] = memory(call["args"][1], min(got, 80)).hex()
        x_after = memory(x, 80)
        if x_after != x_before:
            step["x"] = {i: b for i, (a, b) in enumerate(zip(x_before, x_after)) if a != b}
        top = stack_pointer()
        stack_after = memory(top, STACK_WORDS * word)
        if top != stack_at or stack_after != stack_before:
            step["stack"] = {"at": top, "words": stack_after.hex()}
        before, x_before, stack_at, stack_before = after, x_after, top, stack_after
        record["steps"].append(step)
    with open(env["EXPRCALC_RECORD"], "w") as out:
        json.dump(record, out)


try:
    main()
except gdb.error as error:
    with open(os.environ["EXPRCALC_RECORD"], "w") as out:
        json.dump({"error": str(error)}, out)
