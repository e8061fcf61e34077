"""One run of exprcalc recorded instruction by instruction, inside gdb:
gdb -nx -batch -x gdb_recorder.py STRIPPED_PROGRAM, with the environment
(EXPRCALC_*) that trace.py sets. The program is the stripped one; its
symbols and lines come from the unstripped build of the same bytes.

Every instruction of the code (EXPRCALC_CODE), run or not: its address,
bytes and disassembly, the function and line it came from (with the
routines it was inlined into). Then each instruction that runs, in order,
and once it has run, the registers it changed, and the bytes of x and of
the top of the stack that changed. At a trap, the call's registers before
it and the result after it. Written as JSON to EXPRCALC_RECORD.

Under the emulator the recorder steps with the gdb stub's own packets, so
that a step is one instruction as the emulator runs it: gdb's stepi on MIPS
places its own breakpoints past a branch's delay slot, and would run the
two as one. Over a trap it runs to the next address instead of stepping:
the stub's step goes on through the instruction after the trap.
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
REMOTE = env.get("EXPRCALC_REMOTE")  # the emulator's gdb stub, host:port; natively, none
CODE = [tuple(int(end, 16) for end in part.split("-")) for part in env["EXPRCALC_CODE"].split()]
# The one answer the debugger gives in the kernel's place, in strace's
# -e inject= words: "write:retval=10:when=1" (the first write takes 10
# bytes), "read:error=EINTR:when=1" (the first read is interrupted).
ANSWER = env.get("EXPRCALC_ANSWER")
# Where the gdb stub takes no register write (qemu-sh4's), strace gives
# that answer to the emulator instead, and the recorder only marks it.
BY_TRACER = env.get("EXPRCALC_ANSWERED_BY") == "strace"
EINTR, EBADF = 4, 9  # the same on every Linux ABI
# Where the ABI marks a failure apart from the result: the register and the
# bits set (MIPS' and alpha's a3, PowerPC's cr0.SO, SPARC's carry).
ERROR_MARK = env.get("EXPRCALC_ERROR_MARK", "").split() or None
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
    return int(frame.read_register(register)) % span(frame, register)


def span(frame, register):
    """How many values the register holds: 2 to the power of its bits."""
    return 1 << (8 * frame.read_register(register).type.sizeof)


def stack_pointer():
    return int(gdb.parse_and_eval("$sp").cast(gdb.lookup_type("unsigned long")))


def memory(address, size):
    return bytes(gdb.selected_inferior().read_memory(address, size)) if size else b""  # gdb 16 refuses 0


def where(pc):
    """The function, its file and line, and the routines it is inlined into,
    innermost first; code with no line (_start, what the linker writes) by
    its symbol alone."""
    line = gdb.find_pc_line(pc)
    chain = []
    try:
        block = gdb.block_for_pc(pc)
    except RuntimeError:
        block = None
    while block is not None:
        if block.function is not None:
            chain.append(re.sub(r"\(.*\)( const)?$", "", block.function.print_name))
        block = block.superblock
    if not chain:
        symbol = gdb.execute(f"info symbol {pc:#x}", to_string=True)
        chain = [symbol.split()[0] if " in section " in symbol else None]
    return {"file": line.symtab.filename if line.symtab else None, "line": line.line or None, "functions": chain}


def described(address, length, asm):
    """An instruction as the record keeps it."""
    return {"bytes": memory(address, length).hex(), "asm": re.sub(r"\s+", " ", asm).strip(), **where(address)}


def packet(text):
    """One packet to the emulator's gdb stub, and its reply."""
    said = gdb.execute(f"maint packet {text}", to_string=True)
    return re.search(r'received: "(.*)"', said, re.S)[1]


def remote_step(then=None):
    """One instruction on the gdb stub, by its own step ("s"); or, where
    THEN is an address, a run to it (over a trap: the kernel runs the call
    between). Gives whether the process is still there; a stop by any
    signal but the step's own is an error."""
    if then is None:
        reply = packet("s")
    else:
        packet(f"Z0,{then:x},1")
        reply = packet("c")
    if reply[:1] in ("W", "X"):
        return False
    if reply[:3] not in ("T05", "S05"):
        raise gdb.error(f"the program stopped by signal {int(reply[1:3], 16)}, not by the step")
    if then is not None:
        packet(f"z0,{then:x},1")
    gdb.execute("maint flush register-cache", to_string=True)  # gdb did not see the stub step
    return True


def failed(frame, result):
    """Whether the call that just came back failed, by the ABI's own mark."""
    if ERROR_MARK:
        return read(frame, ERROR_MARK[0]) & int(ERROR_MARK[1], 16) != 0
    return result >= span(frame, RESULT) - 4095


def answer_wanted():
    """The call the debugger answers, (number, which of its calls from 1,
    "retval" or "error", the value); None where the kernel answers all."""
    if not ANSWER:
        return None
    name, given, when = ANSWER.split(":")
    kind, value = given.split("=")
    number = int(env["EXPRCALC_READ" if name == "read" else "EXPRCALC_WRITE"])
    return number, int(when.split("=")[1]), kind, EINTR if value == "EINTR" else int(value)


def ask_harmlessly(answer, frame):
    """Before the trap: the kernel is asked for what leaves nothing behind,
    and answers as it answers every such call, its ABI's marks of success or
    failure with it. A value is asked for with the count 0 (nothing is read
    or written, the answer is 0); an error with the descriptor -1 (EBADF).
    Gives the register changed, its value before and the value asked with."""
    register, value = (CALL_REGISTERS[3], 0) if answer[2] == "retval" else (CALL_REGISTERS[1], -1)
    before = read(frame, register)
    set_register(register, value)
    return register, before, value


def set_register(register, value):
    """A register set, and read back from the program: qemu-sh4's gdb stub
    answers OK to a register write and changes nothing."""
    gdb.execute(f"set ${register} = {value}", to_string=True)
    gdb.execute("maint flush register-cache", to_string=True)
    frame = gdb.selected_frame()
    if read(frame, register) != value % span(frame, register):
        # (trace.py knows this by its words, NO_REGISTER_WRITE, and asks strace instead)
        raise gdb.error(f"the debugger cannot set {register}: the gdb stub took the write and changed nothing")


def answer_instead(answer, asked, frame):
    """After the trap: the kernel's answer replaced by the debugger's, only
    its value; the register asked with given back where the kernel left it.
    Gives the kernel's own answer."""
    register, before, value = asked
    kernel = read(frame, RESULT)
    width = span(frame, RESULT)
    if answer[2] == "retval":
        if kernel != 0:
            raise gdb.error(f"the kernel answered the call asked for nothing with {kernel}, not 0")
        given = answer[3]
    elif kernel == width - EBADF:  # a negated errno
        given = width - answer[3]
    elif kernel == EBADF:  # alpha, MIPS, PowerPC, SPARC: the errno, failure marked apart
        given = answer[3]
    else:
        raise gdb.error(f"the kernel answered the call on descriptor -1 with {kernel}, not EBADF")
    set_register(RESULT, given)
    if register != RESULT and read(gdb.selected_frame(), register) == value % width:
        set_register(register, before)
    return kernel


def main():
    for setting in ("pagination off", "confirm off", "print symbol off", "width 0", "stack-cache off",
                    "code-cache off"):
        try:
            gdb.execute(f"set {setting}", to_string=True)
        except gdb.error:
            pass
    gdb.execute(f"symbol-file {env['EXPRCALC_SYMBOLS']}", to_string=True)
    if REMOTE:
        gdb.execute(f"target remote {REMOTE}", to_string=True)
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
    architecture = frame.architecture()
    for start, end in CODE:
        for found in architecture.disassemble(start, end - 1):
            record["instructions"][found["addr"]] = described(found["addr"], found["length"], found["asm"])
    pending = None  # a call whose result comes back with the step that returns from the kernel
    answer, made = answer_wanted(), {}  # the call the debugger answers; the calls made, by number
    for _ in range(LIMIT):
        frame = gdb.selected_frame()
        pc = frame.pc()
        found = architecture.disassemble(pc)[0]
        if pc not in record["instructions"]:  # outside the code's sections: none yet
            record["instructions"][pc] = described(pc, found["length"], found["asm"])
        step = {"pc": pc}
        # The step the kernel runs the call in: the trap's own; on hppa the
        # delay slot of the branch into the gateway page, from which the
        # recorder runs to the instruction after it.
        kernel = None
        if TRAP.match(found["asm"]):
            values = [read(frame, name) for name in CALL_REGISTERS]
            pending = step["call"] = {"number": values[0], "args": values[1:]}
            made[values[0]] = made.get(values[0], 0) + 1
            if answer and answer[:2] == (values[0], made[values[0]]):
                pending["answered"] = True
            if values[0] == int(env["EXPRCALC_WRITE"]):
                pending["sent"] = memory(values[2], min(values[3], 4096)).hex()
            if not GATEWAY:
                kernel = pc + found["length"]
        elif GATEWAY and pending is not None:
            kernel = pc + found["length"]
            step["gateway"] = True
        asked = None
        if kernel is not None and pending.get("answered") and not BY_TRACER:
            asked = ask_harmlessly(answer, frame)
        if REMOTE:
            there = remote_step(kernel)
        else:
            try:
                gdb.execute("stepi", to_string=True)
            except gdb.error as error:
                step["ended"] = str(error)
            there = gdb.selected_inferior().pid and gdb.selected_thread()
        if not there:
            step["exited"] = True
            record["steps"].append(step)
            break
        frame = gdb.selected_frame()
        if kernel is not None and pending.get("answered") and BY_TRACER:
            pending["answered"] = {"kernel": None, "register": None, "asked": None, "by": "strace"}
        if asked:
            pending["answered"] = {"kernel": answer_instead(answer, asked, frame), "register": asked[0],
                                   "asked": asked[2]}
            frame = gdb.selected_frame()
        after = registers(frame)
        step["changed"] = {name: value for name, value in after.items() if before.get(name) != value}
        if kernel is not None:
            pending["result"] = read(frame, RESULT)
            if failed(frame, pending["result"]):
                pending["failed"] = True
            elif pending["number"] == int(env["EXPRCALC_READ"]):
                pending["received"] = memory(pending["args"][1], min(pending["result"], 80)).hex()
            pending = None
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
