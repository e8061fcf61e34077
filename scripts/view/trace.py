"""One run of a preset's program, instruction by instruction.

The program recorded is the one that ships: the GCC -Os build, stripped.
Its symbols and source lines come from a second build of the preset with
line information (-g), taken only where the two stripped programs are the
same bytes. gdb steps it natively; on another processor gdb-multiarch steps
it through the emulator's gdb stub (gdb_recorder.py does the stepping).
"""
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
from pathlib import Path
from typing import NamedTuple, Optional

from . import build
from .elf import Elf

# Each processor's trap as gdb shows it; the registers its header puts the
# call's number and three arguments in; the register the result comes back
# in. "gateway": the trap is a branch into a page the gdb stub cannot read.
PROCESSORS = {
    "x86_64 x32": (r"syscall", "rax rdi rsi rdx", "rax"),
    "i386": (r"int\s+\$0x80", "eax ebx ecx edx", "eax"),
    "aarch64 aarch64_be": (r"svc\s+#0x0", "x8 x0 x1 x2", "x0"),
    "armhf armel armeb": (r"svc\s+(0x0+|0)$", "r7 r0 r1 r2", "r0"),
    "riscv64 riscv32": (r"ecall", "a7 a0 a1 a2", "a0"),
    "mips mipsel mips64 mips64el mipsn32 mipsn32el": (r"syscall", "v0 a0 a1 a2", "v0"),
    "powerpc ppc64 ppc64el": (r"sc$", "r0 r3 r4 r5", "r3"),
    "s390x": (r"svc\s+0", "r1 r2 r3 r4", "r2"),
    "sparc sparc64": (r"ta?\s+0x(6d|10)", "g1 o0 o1 o2", "o0"),
    "m68k": (r"trap #0", "d0 d1 d2 d3", "d0"),
    "sh4 sh4eb": (r"trapa\s+#31", "r3 r4 r5 r6", "r0"),
    "hppa": (r"be,l\s+100\(sr2,r0\)", "r20 r26 r25 r24", "ret0", "gateway"),  # gdb names r28 ret0
    "alpha": (r"callsys", "v0 a0 a1 a2", "v0"),
    "loongarch64": (r"syscall\s+0x0", "r11 r4 r5 r6", "r4"),  # a7, a0, a1, a2, by gdb's names
}
# Where an ABI marks a failed call apart from its result, which then holds
# the errno itself (positive): the register gdb shows the mark in, the bits
# set on failure, and the mark as the page says it. Elsewhere a failure is
# a negated errno, -4095 to -1.
ERROR_MARKS = {
    "mips mipsel mips64 mips64el mipsn32 mipsn32el alpha": ("a3", (1 << 64) - 1, "a3 = 1"),
    "powerpc ppc64 ppc64el": ("cr", 0x10000000, "cr0's summary-overflow bit set"),
    "sparc64": ("ccr", 0x10, "the carry of xcc set"),
    "sparc": ("psr", 0x100000, "the carry of icc set"),
}


def error_mark(processor):
    """(register, bits, words) where the ABI marks a failure apart; None
    where a failure is a negated errno."""
    return next((mark for names, mark in ERROR_MARKS.items() if processor in names.split()), None)


# What the gdb stub leaves out, told to the learner where it happens.
GATEWAY = ("This branch goes to the kernel's gateway page at 0x100, after the nop in its delay slot (the next "
           "step). The emulator's gdb stub cannot read that page: from the delay slot the recorder ran to the "
           "instruction after it, and the kernel ran the call in between.")
LONGEST = 80  # the program reads at most this many bytes


class Input(NamedTuple):
    """One run the page holds: what standard input gives, or where the
    shell's redirection points the program's input or output, and the one
    answer the debugger gives in the kernel's place, where a real kernel
    cannot be made to give it (in strace's -e inject= words)."""
    name: str  # in the page's links: #x86_64/empty:12
    given: Optional[bytes]  # None: standard input is the redirection's
    what: str  # the page's words for it
    redirect: str = ""  # "</" (a directory to read) or ">/dev/full" (a full device to write)
    answer: Optional[str] = None


# The runs the page holds for every processor, "3" first: together they
# run every instruction of the program that any input or answer reaches.
INPUTS = [
    Input("3", b"3\n", "the line 3"),
    Input("empty", b"", "nothing: the input ends at once, and the read gives 0"),
    Input("minus", b"-3\n", "the line -3: a sign, not a digit, so x is 0"),
    Input("wraps", b"4294967299\n", "the line 4294967299: its digits wrap past 2^32, to 3"),
    Input("full", b"1" * 80, "80 digits and no newline: the read fills the buffer"),
    Input("long", b"9" * 80 + b"123456\n", "87 bytes: the read takes the first 80, the rest is left unread"),
    Input("refused", b"3\n", "the line 3, standard output a full device (/dev/full): every write refused",
          redirect=">/dev/full"),
    Input("unreadable", None, "standard input a directory (/): the read refused", redirect="</"),
    Input("short", b"3\n", "the line 3; the first write takes only 10 bytes", answer="write:retval=10:when=1"),
    Input("nothing", b"3\n", "the line 3; the first write takes nothing", answer="write:retval=0:when=1"),
    Input("interrupted", b"3\n", "the line 3; the read answered EINTR, as a signal would interrupt it, and made again",
          answer="read:error=EINTR:when=1"),
]
ANSWERED = "answered by the debugger, not the kernel"
# What gdb_recorder.py says where the gdb stub took a register write and
# changed nothing (qemu-sh4's).
NO_REGISTER_WRITE = "the gdb stub took the write and changed nothing"


def named(name):
    """The page's input of that name."""
    found = next((i for i in INPUTS if i.name == name), None)
    if found is None:
        raise CannotRecord(f"no input is named {name}: the page's are {', '.join(i.name for i in INPUTS)}")
    return found


class CannotRecord(Exception):
    """Why this preset's run cannot be recorded here: one line."""


def facts(processor):
    for names, values in PROCESSORS.items():
        if processor in names.split():
            return values
    return None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def debugger_version(gdb):
    """The version of gdb (or gdb-multiarch) installed here, "13.1"; None
    where it is not installed."""
    if not shutil.which(gdb):
        return None
    said = subprocess.run([gdb, "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    return re.sub(r"^.*\) ", "", said)


def processor_model(emulator):
    """What ran the instructions: this machine's CPU, as the kernel names it,
    or the emulator and its version."""
    if emulator:
        said = subprocess.run([shutil.which(emulator) or emulator, "--version"], capture_output=True, text=True)
        return re.sub(r" \(.*", "", said.stdout.split("\n")[0]).replace(" version ", " ")
    with open("/proc/cpuinfo") as info:
        return next((line.split(":", 1)[1].strip() for line in info if line.startswith("model name")), "unknown")


def line_information_build(folder, preset):
    """The preset built again with -g beside the build, in FOLDER/lines;
    the two programs stripped must be the same bytes."""
    lines = folder / "lines"
    made = lines / "exprcalc"
    if not made.exists() or made.stat().st_mtime < (folder / "exprcalc").stat().st_mtime:
        for command in (["cmake", "--preset", preset, "-B", str(lines), "-DBUILD_TESTING=OFF", "-DCMAKE_CXX_FLAGS=-g"],
                        ["cmake", "--build", str(lines)]):
            done = subprocess.run(command, cwd=build.ROOT, capture_output=True, text=True)
            if done.returncode:
                raise CannotRecord(f"{' '.join(command)} failed: {(done.stdout + done.stderr).strip()[-300:]}")
    with tempfile.TemporaryDirectory() as scratch:
        shipped = build.stripped(folder, os.path.join(scratch, "shipped")).read_bytes()
        with_lines = build.stripped(lines, os.path.join(scratch, "lines")).read_bytes()
    if shipped != with_lines:
        raise CannotRecord(f"{preset}: with -g the compiler makes other code, so no line can be given for the "
                           f"program that ships")
    return made, shipped


def acceptable(given):
    """A line the recorder takes: one the program reads whole."""
    if len(given) > LONGEST:
        raise CannotRecord(f"the program reads at most {LONGEST} bytes, and this line with its newline is "
                           f"{len(given)}")


def recordable(preset):
    """Refuses, before anything is built, a preset whose program is not the
    one that ships: Clang's, or the -O0 build."""
    if preset and re.search(r"-(clang|debug)", preset):
        raise CannotRecord(f"{preset} is not a GCC -Os preset: the program recorded is the one that ships "
                           f"(try {re.sub(r'-(clang|debug).*', '', preset)})")


def record(folder, preset, given=b"3\n", case=None, by_tracer=False):
    """The run of the preset's program given the line, or the page's input
    CASE (an Input), as recorded: see gdb_recorder.py for what it holds, and
    calls() and described() below. The answer a case wants is given by gdb
    to the program; where the gdb stub takes no register write, by strace to
    the emulator (BY_TRACER)."""
    if case is None:
        acceptable(given)
        case = Input("", given, "")
    given = case.given or b""
    cache = build.cached(folder)
    if cache.get("EXPRCALC_COMPILER") == "clang" or cache.get("CMAKE_BUILD_TYPE") != "MinSizeRel":
        raise CannotRecord(f"{preset} is not a GCC -Os preset: the program recorded is the one that ships")
    said = build.toolchain(folder)
    processor = said["processor"]
    table = facts(processor)
    if table is None:
        raise CannotRecord(f"no trap is known for {processor}")
    trap, call_registers, result, *gateway = table
    emulator = said["emulator"]
    gdb = "gdb-multiarch" if emulator else "gdb"
    if (debugger := debugger_version(gdb)) is None:
        raise CannotRecord(f"{gdb} is not installed (Debian's package {gdb})")
    numbers, header = build.call_numbers(folder)
    symbols, shipped = line_information_build(folder, preset)
    if not emulator:
        try:
            subprocess.run([str(folder / "exprcalc")], input=given, capture_output=True, timeout=10)
        except OSError as error:
            raise CannotRecord(f"this machine's kernel cannot run {processor}'s program ({error.strerror}), and no "
                               f"emulator is named for it") from None
    code = " ".join(f"{s['addr']:x}-{s['addr'] + s['size']:x}" for s in Elf(symbols.read_bytes()).sections
                    if s["flags"] & 4 and s["size"])  # SHF_EXECINSTR
    compiler = json.loads((folder / "compile_commands.json").read_text())[0]["command"].split()[0]
    version = subprocess.run([compiler, "-dumpfullversion"], capture_output=True, text=True).stdout.strip()
    with tempfile.TemporaryDirectory() as scratch:
        program, stdin, stdout, out = (Path(scratch, name) for name in ("exprcalc", "stdin", "stdout", "record"))
        program.write_bytes(shipped)
        program.chmod(0o755)
        stdin.write_bytes(given)
        if case.redirect == "</":
            stdin = Path("/")
        refused = case.redirect == ">/dev/full"
        env = dict(os.environ, EXPRCALC_SYMBOLS=str(symbols), EXPRCALC_STDIN=str(stdin),
                   EXPRCALC_STDOUT="/dev/full" if refused else str(stdout),
                   EXPRCALC_RECORD=str(out), EXPRCALC_TRAP=trap, EXPRCALC_CALL_REGISTERS=call_registers,
                   EXPRCALC_RESULT=result, EXPRCALC_CODE=code, EXPRCALC_READ=str(numbers["read"]),
                   EXPRCALC_WRITE=str(numbers["write"]), LC_ALL="C.UTF-8")
        if gateway:
            env["EXPRCALC_GATEWAY"] = "1"
        if case.answer:
            env["EXPRCALC_ANSWER"] = case.answer
        if mark := error_mark(processor):
            env["EXPRCALC_ERROR_MARK"] = f"{mark[0]} {mark[1]:x}"
        tracer = []
        if case.answer and by_tracer:
            if not emulator:
                raise CannotRecord("strace gives an answer only to the emulator: natively gdb gives it")
            env["EXPRCALC_ANSWERED_BY"] = "strace"
            # -P: the program's input and output alone (when=N counts their calls), not the emulator's own.
            tracer = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", str(stdin), "-P", str(stdout),
                      f"-einject={case.answer}"]
        running = None
        if emulator:
            port = free_port()
            env["EXPRCALC_REMOTE"] = f"127.0.0.1:{port}"
            into = os.open(stdin, os.O_RDONLY)  # a directory too, as the shell opens one
            try:
                with open("/dev/full" if refused else stdout, "wb") as taken:
                    # Found by this PATH: the program's own environment is empty.
                    running = subprocess.Popen([*tracer, shutil.which(emulator) or emulator, "-g", str(port),
                                                str(program)],
                                               stdin=into, stdout=taken, stderr=subprocess.PIPE,
                                               env={})  # the program's environment: none
            finally:
                os.close(into)
        try:
            shown = subprocess.run([gdb, "-nx", "-batch", "-x", str(Path(__file__).with_name("gdb_recorder.py")),
                                    str(program)], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                   timeout=600, cwd=scratch)  # the shell gdb starts it with sets PWD
        finally:
            status = None
            if running:
                try:
                    status = running.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    running.kill()
        if status is not None and status < 0:
            raise CannotRecord(f"{emulator} died (signal {-status}) while gdb stepped the program")
        if not out.exists():
            raise CannotRecord(f"{gdb} ended without a record: {(shown.stdout + shown.stderr).strip()[-300:]}")
        made = json.loads(out.read_text())
        taken = b"" if refused else stdout.read_bytes()
    if "error" in made:
        if case.answer and not by_tracer and NO_REGISTER_WRITE in made["error"]:
            return record(folder, preset, given, case, by_tracer=True)
        raise CannotRecord(f"{gdb}: {made['error']}")
    if not made["steps"] or not made["steps"][-1].get("exited"):
        raise CannotRecord(f"{gdb} did not step the run to its end")
    names = {str(number): name for name, number in numbers.items()}
    made.update(preset=preset, processor=processor, program=hashlib.sha256(shipped).hexdigest(), header=header,
                input=given.hex(), output=taken.hex(), case=case.name, redirect=case.redirect, answer=case.answer,
                status=exit_status(made, numbers),
                names=names, call_registers=call_registers.split(), result_register=result,
                gateway=GATEWAY if gateway else None, debian_arch=said["debian_arch"],
                error_mark=mark and mark[2],
                compiler=f"{os.path.basename(compiler)} {version}", gdb=debugger, cpu=processor_model(emulator),
                recorder=(
                    f"gdb-multiarch on {emulator}'s gdb stub" if emulator else "gdb"))
    return made


def exit_status(made, numbers):
    """The status the run ended with: exit's argument, its low byte."""
    ended = [s["call"] for s in made["steps"] if s.get("call", {}).get("number") == numbers["exit"]]
    return ended[-1]["args"][0] & 0xFF if ended else None


def calls(made):
    """The calls of a record, in order: (step, name, number, args, the bytes
    sent or received, result); exit's result is None."""
    found = []
    for number, step in enumerate(made["steps"]):
        if call := step.get("call"):
            name = made["names"].get(str(call["number"]), "?")
            data = bytes.fromhex(call.get("sent", call.get("received", "")))
            found.append((number, name, call["number"], call["args"], data, call.get("result")))
    return found


def call_text(name, args, data, result):
    """A call as the learner reads it: write(1, "text", 56) = 56."""
    if name == "exit":
        return f"exit({args[0]})"
    text = json.dumps(data.decode(errors="replace"), ensure_ascii=False)
    return f"{name}({args[0]}, {text}, {args[2]})" + ("" if result is None else f" = {signed(result)}")


def signed(value):
    """A result as the kernel meant it: a failure is a small negative number."""
    if value >= 1 << 63:
        return value - (1 << 64)
    return value - (1 << 32) if (1 << 32) - 4096 <= value < 1 << 32 else value


def described(made):
    """The record in lines, for the terminal: the count, then each call."""
    given = json.dumps(bytes.fromhex(made["input"]).decode(errors="replace"), ensure_ascii=False)
    where = f" (standard {'input' if made['redirect'][0] == '<' else 'output'} {made['redirect'][1:]})" \
        if made.get("redirect") else ""
    lines = [f"{made['preset']}: {len(made['steps'])} instructions given {given}{where}, "
             f"recorded by {made['recorder']}"]
    for number, name, _, args, data, result in calls(made):
        lines.append(f"  step {number + 1:4}  {call_text(name, args, data, result)}")
        if answered := made["steps"][number]["call"].get("answered"):
            lines[-1] += f"  ({ANSWERED}: " + (
                "strace gave it to the emulator, which never asked the kernel)" if answered.get("by") else
                f"the kernel, asked with {answered['register']} = {answered['asked']}, answered "
                f"{signed(answered['kernel'])})")
    return lines
