#!/usr/bin/env python3
"""exprcalc end to end: run_test.py GROUP PROGRAM [EMULATOR ARGS...]

Natively strace traces the calls and injects faults; under an emulator, its
-strace log traces them, and strace injects faults into the emulator (see
emulated). The rows and the trace shorthand are in rows.py.
"""
import errno
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import common
from common import execute
from rows import ROWS, model, out, trace, word
from view.trace import INPUTS
from view import build, page
from view import trace as recorder
from view.elf import Elf

PROGRAM, EMULATOR = sys.argv[2], sys.argv[3:]
CASES = {case.name: case for case in INPUTS}  # the page's inputs, by name
# Why strace cannot trace here, where the configure found it cannot (ptrace
# denied, by a container's seccomp profile, say).
UNTRACEABLE = os.environ.get("EXPRCALC_UNTRACEABLE")
CALL = re.compile(r"(?:\d+ )?(read|write|exit)\((\d+)(?:, ?\S+, ?(\d+))?\)"
                  r"(?: += (-?\d+)(?: errno=(\d+)| (E[A-Z]+))?)?")


def parse(log):
    calls = []
    for line in log.splitlines():
        if "execve(" in line:
            calls = []
        elif m := CALL.match(line):
            name, first, size, result, errno_number, errno_name = m.groups()
            if result is None:  # no result logged: the process ended inside the call
                result = "?"
            elif int(result) < 0:
                result = errno_name or errno.errorcode[int(errno_number)]
            calls.append(word(name, int(first), size and int(size), result))
    return " ".join(calls)


def emulated(command, stdin, inject, env=None):
    """Runs the program under its emulator with a fault; gives what run() gives.

    strace makes the emulator's call fail or fall short, and qemu hands the
    fault on to the program as its processor reports it, retrying nothing.
    -P limits strace, and its when=N, to the calls on the input and output
    files: the program's, not the emulator's own (its libraries, its log).
    """
    with tempfile.NamedTemporaryFile() as given, tempfile.NamedTemporaryFile() as taken:
        given.write(stdin)
        given.seek(0)  # the program reads and writes through these same file positions
        done = execute(["strace", "-f", "-qq", "-o", "/dev/null", "-P", given.name, "-P", taken.name,
                        f"-einject={inject}", *command], stdin=given, stdout=taken, stderr=subprocess.PIPE, env=env)
        taken.seek(0)
        return taken.read(), done.returncode, parse(done.stderr.decode())


def run(stdin=b"", redirect="", inject=None, stdout=subprocess.PIPE):
    """Runs the program once; gives its output, exit status and trace."""
    with tempfile.NamedTemporaryFile() as log:
        command = [*EMULATOR, "-strace", PROGRAM] if EMULATOR else [PROGRAM]
        if redirect:  # sh applies it, then execs: the trace starts at the last execve
            command = ["sh", "-c", f'exec "$@" {redirect}', "sh", *command]
        if EMULATOR and inject:
            return emulated(command, stdin, inject)
        if not EMULATOR:
            command = ["strace", "-qq", "-s0", "-esignal=none", "-o", log.name,
                       *([f"-einject={inject}"] if inject else []), *command]
        done = execute(command, input=stdin, stdout=stdout, stderr=subprocess.PIPE)
        return done.stdout or b"", done.returncode, parse((done.stderr if EMULATOR else log.read()).decode())


def traced(case, inject=False):
    """Skips a case that needs strace where strace cannot trace: natively
    every run is traced by it; under the emulator, only one with a fault."""
    if UNTRACEABLE and (not EMULATOR or inject):
        case.skipTest(UNTRACEABLE)


class Conformance(unittest.TestCase):
    faults = False

    def test_rows(self):
        traced(self, inject=self.faults)
        for row in ROWS:
            if bool(row.inject) == self.faults and not row.leftover:
                with self.subTest(stdin=row.given, redirect=row.redirect, inject=row.inject):
                    self.assertEqual(run(row.given or b"", row.redirect, row.inject),
                                     (row.output, row.status, row.calls))


class Faults(Conformance):
    faults = True

    def test_closed_pipe_ends_the_run_by_sigpipe(self):
        traced(self)
        reader, writer = os.pipe()
        os.close(reader)
        _, status, calls = run(b"3\n", stdout=writer)
        os.close(writer)
        # The one write fails, and the signal ends the run in it: qemu 7.2
        # logs the write's EPIPE, qemu 10 the call with no result.
        self.assertEqual(status, -13)
        self.assertIn(calls, ("w56=EPIPE", "w56=?"))


class Leftover(unittest.TestCase):
    def test_bytes_after_the_first_80_stay_for_the_next_reader(self):
        """The program's own calls are those of its row without a reader after it."""
        for row in ROWS:
            if row.leftover:
                done = execute(["sh", "-c", '"$@"; cat', "sh", *EMULATOR, PROGRAM], input=row.given,
                               capture_output=True)
                self.assertEqual((done.stdout, done.returncode), (row.output, row.status))


class Random(unittest.TestCase):
    def test_random_lines_match_the_model(self):
        """Each build its own lines, the same each run (docs/testing.md)."""
        rng = random.Random(f"2026 {os.path.basename(os.path.dirname(os.path.abspath(PROGRAM)))}")
        pieces = [lambda: bytes(rng.choices(b"0123456789", k=rng.randint(1, 12))),
                  lambda: bytes([rng.choice(b"\0\r\n\t -+x")]),
                  lambda: bytes(rng.randrange(0x80, 0x100) for _ in range(rng.randint(1, 3))),
                  lambda: b"0" * rng.randint(60, 90) + b"12345"]
        for _ in range(200 if EMULATOR else 3000):
            line = b"".join(rng.choice(pieces)() for _ in range(rng.randint(0, 5))) + b"\n" * rng.randint(0, 1)
            done = execute([*EMULATOR, PROGRAM], input=line, capture_output=True)
            self.assertEqual((done.stdout, done.returncode), (model(line), 0), line)


class Trace(unittest.TestCase):
    def test_show_run_gives_the_calls_and_the_numbers_of_the_guides_table(self):
        """scripts/show.py run: the program's calls given 3, and before each
        the number docs/kernel.md gives it on this processor. The script
        compiles the number from the header, so the table is held to the
        header; natively, strace -n holds both to the kernel's own."""
        traced(self)
        done = subprocess.run([sys.executable, os.path.join(common.ROOT, "scripts", "show.py"), "run", "--build",
                               os.path.dirname(os.path.abspath(PROGRAM))], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        guide = Path(common.ROOT, "docs", "kernel.md").read_text(encoding="utf-8")
        number = r"(0x[0-9a-f]+|\d+)"
        table = {name: dict(zip(("read", "write", "exit"), (int(n, 0) for n in numbers))) for name, *numbers in
                 re.findall(rf"^\| `(\w+)` \| [^|]* \| {number} \| {number} \| {number} \|$", guide, re.M)}
        numbers = table[os.environ["EXPRCALC_PROCESSOR"]]
        calls, shown = [], {}
        for line in done.stdout.splitlines()[2:]:
            if m := re.match(r"\s*(\S+)\s+(read|write|exit)\((\d+)(?:,.*?,\s*(\d+))?\)(?:\s*= (\S+))?", line):
                number, name, fd, size, result = m.groups()
                calls.append(word(name, int(fd), size and int(size), result))
                shown.setdefault(name, set()).add(int(number, 0))
        self.assertEqual(" ".join(calls), trace(2, 625))
        self.assertEqual(shown, {name: {number} for name, number in numbers.items()})
        if not EMULATOR:
            with tempfile.NamedTemporaryFile() as log:
                execute(["strace", "-n", "-qq", "-o", log.name, PROGRAM], input=b"3\n", capture_output=True)
                kernels = set(re.findall(r"^\[\s*(\d+)\] (read|write|exit)\(", log.read().decode(), re.M))
            self.assertEqual(kernels, {(str(number), name) for name, number in numbers.items()})


class Replay(unittest.TestCase):
    """docs/replay.html, held to this build where it is the program the page
    recorded for this processor (the same stripped bytes)."""

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(PROGRAM).resolve().parent
        held = Path(common.ROOT, "docs", "replay.html")
        runs = {run["processor"]: run for run in page.embedded(held)["runs"]}
        cls.recorded = runs.get(os.environ["EXPRCALC_PROCESSOR"])
        # The runs given each of the page's inputs, "3" first, each whole.
        given = page.embedded_inputs(held).get(os.environ["EXPRCALC_PROCESSOR"], [])
        cls.inputs = [cls.recorded] + [{**cls.recorded, **run} for run in given] if cls.recorded else []
        cls.program = Elf(Path(PROGRAM).read_bytes())
        with tempfile.TemporaryDirectory() as scratch:
            cls.digest = common.digest(build.stripped(cls.folder, scratch))

    def setUp(self):
        if self.recorded is None:
            self.skipTest(f"docs/replay.html has no {os.environ['EXPRCALC_PROCESSOR']}")
        if self.recorded["program"] != self.digest:
            self.skipTest(f"docs/replay.html recorded another program for {self.recorded['processor']}: its GCC -Os "
                          f"build by {self.recorded['compiler']}")

    def test_the_pages_calls_are_the_kernels(self):
        """Each call of the page's run, its name, arguments and result, as
        strace (natively, raw) or the emulator's -strace logs it for the
        same input."""
        traced(self)
        given = bytes.fromhex(self.recorded["input"])
        with tempfile.NamedTemporaryFile() as log:
            if EMULATOR:
                logged = execute([*EMULATOR, "-strace", PROGRAM], input=given, capture_output=True).stderr.decode()
            else:
                execute(["strace", "-qq", "-e", "raw=all", "-o", log.name, PROGRAM], input=given, capture_output=True)
                logged = log.read().decode()
        kernel = [(m[1], [int(a, 0) for a in m[2].split(",")][:3], m[3] and int(m[3], 0))
                  for m in re.finditer(r"^(?:\d+ )?(read|write|exit)\(([^)]*)\)\s*(?:= (-?\w+))?", logged, re.M)]
        shown = []
        for step in self.recorded["steps"]:
            if call := page.extras(step).get("call"):
                name = self.recorded["names"][str(call["number"])]
                arguments = [int(a, 16) for a in call["args"]][:1 if name == "exit" else 3]
                shown.append((name, arguments, None if call["result"] is None else int(call["result"], 16)))
        # A buffer on the stack (iprint's digits) is wherever the kernel put
        # the stack for that run: compared as "on the stack".
        def where(arguments):
            return [a if i != 1 or any(s["kind"] == 1 and s["vaddr"] <= a < s["vaddr"] + s["memsz"]
                                       for s in self.program.segments) else "on the stack"
                    for i, a in enumerate(arguments)]

        self.assertEqual([(name, where(arguments), result) for name, arguments, result in shown],
                         [(name, where(arguments[:1] if name == "exit" else arguments), result)
                          for name, arguments, result in kernel])
        self.assertEqual(bytes.fromhex(self.recorded["output"]), out(625) if given == b"3\n" else None)

    def test_each_inputs_calls_output_and_status_are_its_rows(self):
        """Each input's run on the page, its calls (their sizes and what
        each answered: a count, or the error), its output and its status, as
        the run test's table has them for the same input and conditions; the
        debugger's answer, where it gave one, as strace's injected fault."""
        self.assertEqual([run["case"] for run in self.inputs], list(CASES))
        for run in self.inputs:
            case = CASES[run["case"]]
            with self.subTest(input=case.name):
                row = next((row for row in ROWS if (row.given, row.redirect, row.inject) ==
                            (case.given, case.redirect, case.answer) and not row.leftover), None)
                self.assertIsNotNone(row, f"rows.py has no row for the input {case.name}")
                self.assertEqual((bytes.fromhex(run["output"]), run["status"]), (row.output, row.status))
                self.assertEqual(answered(run), row.calls)

    def test_every_instruction_is_one_the_emulator_ran(self):
        """Each input's run on the page, address by address, is what the
        emulator ran given the same input and conditions: qemu-user logging
        every instruction as it runs it (one instruction to a block, blocks
        not chained), the instruction after each trap and every delay slot
        its own; natively, what qemu-x86_64 ran. Where the debugger answered
        a call, strace gives the emulator's program the same answer. Left
        out of the log: what runs outside the program's code (hppa's gateway
        page at 0x100, where qemu makes the call)."""
        emulator = EMULATOR or [f"qemu-{os.uname().machine}"]
        # (a cross build's emulator is one of its build dependencies)
        if why := common.missing_tool(emulator[0], "qemu-user", build_dependency=bool(EMULATOR)):
            self.skipTest(why)
        helped = subprocess.run([emulator[0], "--help"], capture_output=True, text=True).stdout
        one = "-one-insn-per-tb" if "-one-insn-per-tb" in helped else "-singlestep"  # qemu 8.1 renamed it
        code = [(s["vaddr"], s["vaddr"] + s["memsz"]) for s in self.program.segments
                if s["kind"] == 1 and s["flags"] & 1]
        addresses = [int(a[0], 16) for a in self.recorded["instructions"]]
        for run in self.inputs:
            case = CASES[run["case"]]
            with self.subTest(input=case.name), tempfile.TemporaryDirectory() as scratch:
                log = Path(scratch, "exec.log")
                # (by its path: strace and sh look for it with no PATH, in the program's empty environment)
                command = [shutil.which(emulator[0]) or emulator[0], one, "-d", "exec,nochain", "-D", log,
                           *emulator[1:], PROGRAM]
                if case.redirect:
                    command = ["sh", "-c", f'exec "$@" {case.redirect}', "sh", *command]
                if case.answer:
                    traced(self, inject=True)
                    emulated(command, case.given, case.answer, env={})
                else:
                    execute(command, input=case.given, capture_output=True, env={})
                ran = [int(pc, 16) for pc in re.findall(r"^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/",
                                                        log.read_text(), re.M)]
                shown = [addresses[step[0]] for step in run["steps"]]
                self.assertEqual(shown, [pc for pc in ran if any(start <= pc < end for start, end in code)])

    def test_recorded_again_the_same_run(self):
        """x86_64 and aarch64 recorded anew from this build: the page's data,
        but for what the kernel, the emulator or the CPU chooses: the
        addresses on the stack (its top, and every value that points into
        it), x86's parity flag (which such an address sets) and the flags an
        instruction leaves undefined, the words above the first stack
        pointer (argc, argv, the environment and the auxiliary vector, with
        the vdso's address), and the name of what ran it."""
        if self.recorded["processor"] not in ("x86_64", "aarch64"):
            self.skipTest("recorded anew for x86_64 and aarch64 alone")
        debugger = "gdb-multiarch" if EMULATOR else "gdb"
        if why := common.missing_tool(debugger, debugger):
            self.skipTest(why)
        mine = recorder.debugger_version(debugger)
        # Another gdb shows the same instructions and registers in other words.
        if mine != self.recorded["gdb"]:
            self.skipTest(f"the page was recorded by gdb {self.recorded['gdb']}; this is GNU gdb {mine}")
        try:
            made = recorder.record(self.folder, self.recorded["preset"], case=INPUTS[0])
        except recorder.CannotRecord as why:
            self.fail(f"cannot record here: {why}")
        order = self.program.order
        # (What ran it, this machine's CPU or its emulator, is this machine's.)
        kept = {key: value for key, value in self.recorded.items() if key not in page.COVERAGE_KEYS}
        again, recorded = (normalized({**run, "cpu": None}, order) for run in (page.data(made), kept))
        for number, (step, kept) in enumerate(zip(again.pop("steps"), recorded.pop("steps"))):
            self.assertEqual(step, kept, f"instruction {number + 1}")
        for key in sorted(again.keys() | recorded.keys()):
            self.assertEqual(again.get(key), recorded.get(key), key)

    def test_a_flag_left_undefined_may_differ_and_a_defined_one_not(self):
        """The comparison above, given the page's x86 run with one flag set
        otherwise from one instruction on, as another CPU would set it:
        imul's ZF, which it leaves undefined, passes; cmp's CF fails."""
        if "eflags" not in self.recorded["registers"]:
            self.skipTest("x86 alone leaves flags undefined")
        order = self.program.order
        kept = normalized(self.recorded, order)
        for mnemonic, flag, equal in (("imul", ZF, True), ("cmp", CF, False)):
            with self.subTest(mnemonic=mnemonic):
                at = next(s for s, step in enumerate(self.recorded["steps"])
                          if self.recorded["instructions"][step[0]][2].startswith(mnemonic))
                (self.assertEqual if equal else self.assertNotEqual)(
                    normalized(flipped(self.recorded, at, flag), order), kept)


def answered(run):
    """A page's run's calls in rows.py's shorthand: each answer a count, or
    where the recorder found the call failed (by the ABI's mark), the
    errno's name."""
    found = []
    for step in run["steps"]:
        if call := page.extras(step).get("call"):
            name, args = run["names"][str(call["number"])], [int(a, 16) for a in call["args"]]
            value = abs(recorder.signed(int(call["result"], 16))) if call["result"] is not None else None
            found.append(word(name, args[0], args[2], errno.errorcode[value] if call.get("failed") else value))
    return " ".join(found)


# x86's status flags, and what each instruction that the program runs does
# to them, by the architecture manual's table (Intel SDM vol. 1, appendix A):
# the flags it defines, and those it leaves undefined, which one CPU sets
# otherwise than another (imul's ZF on Intel and AMD, say).
CF, PF, AF, ZF, SF, OF = 0x1, 0x4, 0x10, 0x40, 0x80, 0x800
STATUS = CF | PF | AF | ZF | SF | OF
FLAGS = {("add", "sub", "cmp", "neg", "adc", "sbb"): (STATUS, 0), ("inc", "dec"): (STATUS & ~CF, 0),
         ("and", "or", "xor", "test"): (STATUS & ~AF, AF), ("imul", "mul"): (CF | OF, SF | ZF | AF | PF),
         ("div", "idiv"): (0, STATUS), ("bsf", "bsr"): (ZF, STATUS & ~ZF),
         ("bt", "bts", "btr", "btc"): (CF, STATUS & ~CF)}
SHIFTS = ("shl", "shr", "sal", "sar", "rol", "ror")


def flags_of(asm):
    """(defined, undefined): the status flags an x86 instruction sets, and
    those it leaves undefined; (0, 0) where it touches none."""
    mnemonic = asm.split()[0]
    bare = {mnemonic, mnemonic[:-1]} if mnemonic[-1] in "bwlq" else {mnemonic}  # cmpb: cmp on a byte
    for names, effect in FLAGS.items():
        if bare & set(names):
            return effect
    if bare & set(SHIFTS):
        count = re.match(r"\S+ \$(0x[0-9a-f]+|\d+),", asm)
        if count and int(count[1], 0) == 0:
            return 0, 0
        # AF always undefined; OF defined for a shift by one alone.
        one = not count and "%cl" not in asm or count and int(count[1], 0) == 1
        return STATUS & ~AF & ~(0 if one else OF), AF | (0 if one else OF)
    return 0, 0


def normalized(run, order):
    """A run's data with the stack's addresses as offsets from the first
    stack pointer, and the kernel's words above it left out; the stack's
    words read in the program's byte order ("<" or ">", as Elf gives it).
    On x86, eflags (and r11, where syscall keeps it) less the flags that
    the instructions run so far leave undefined, and less the parity flag:
    it counts the bits of a result's low byte, and after an instruction that
    makes a stack address (and $-16,%rsp; sub $0x10,%rsp) it falls as the
    kernel placed the stack. A step that changed only those changed nothing
    here."""
    top, word = int(run["stack"][0], 16), run["word"]
    order = "little" if order == "<" else "big"

    def value(hexed):
        number = int(hexed, 16)
        return f"sp{number - top:+#x}" if abs(number - top) < 1 << 20 else hexed

    def words(at, text):
        data, at = bytes.fromhex(text), int(at, 16)
        return [value(f"{int.from_bytes(data[i:i + word], order):x}") for i in range(0, len(data), word)
                if at + i < top]

    x86 = "eflags" in run["registers"]
    flags = {name: int(run["registers"][name], 16) for name in ("eflags", "r11") if x86 and name in run["registers"]}
    registers = {n: value(v) for n, v in run["registers"].items()}
    registers.update({name: f"{number & ~PF:x}, {PF:#x} left out" for name, number in flags.items()})
    undefined = 0
    steps = []
    for step in run["steps"]:
        extra = dict(page.extras(step))
        if "stack" in extra:
            extra["stack"] = words(*extra["stack"])
        if "call" in extra:
            extra["call"] = {**extra["call"], "args": [value(a) for a in extra["call"]["args"]]}
        changed = {name: value(v) for name, v in step[1].items()}
        if x86:
            defined, left = flags_of(run["instructions"][step[0]][2])
            undefined = (undefined & ~defined) | left
        hidden = undefined | PF
        for name in flags.keys() & changed.keys():
            new = int(step[1][name], 16)
            if new & ~hidden == flags[name] & ~hidden:
                del changed[name]
            else:
                changed[name] = f"{new & ~hidden:x}, {hidden:#x} left out"
            flags[name] = new
        steps.append([step[0], changed, extra])
    return {**run, "stack": words(*run["stack"]), "registers": registers, "steps": steps}


def flipped(run, at, flag):
    """The run with the flag in eflags set otherwise by step AT, and so until
    an instruction sets it again; syscall's copy in r11 with it."""
    steps = [[index, dict(changed), *rest] for index, changed, *rest in run["steps"]]
    value = int(run["registers"]["eflags"], 16)
    flipping = False
    for number, step in enumerate(steps):
        asm = run["instructions"][step[0]][2]
        before = value ^ (flag if flipping else 0)
        if flipping and asm.startswith("syscall"):
            step[1]["r11"] = f"{before:x}"
        value = int(step[1].get("eflags", f"{value:x}"), 16)
        if number == at:
            flipping = True
        elif flipping and flags_of(asm)[0] & flag:
            flipping = False
        if (shown := value ^ (flag if flipping else 0)) != before:
            step[1]["eflags"] = f"{shown:x}"
        else:
            step[1].pop("eflags", None)
    return {**run, "steps": steps}


class Binary(unittest.TestCase):
    def setUp(self):
        self.headers = execute(["readelf", "-hlW", PROGRAM], capture_output=True, text=True).stdout

    def test_static_with_nothing_executable_that_is_writable(self):
        self.assertRegex(self.headers, r"Type:\s+EXEC")
        segments = re.findall(r"^\s+([A-Z_]+)\s.*\s([R ][W ][E ])\s+(?:0x)?[0-9a-f]+$", self.headers, re.M)
        self.assertFalse({kind for kind, _ in segments} & {"INTERP", "DYNAMIC"})
        self.assertIn(("GNU_STACK", "RW "), segments)
        self.assertFalse([kind for kind, flags in segments if "W" in flags and "E" in flags])

    def test_no_two_segments_share_a_page(self):
        """Not even a page of the largest size a kernel that runs this
        processor's programs may use: the second mapping would replace the
        first (the code, with 16 KiB pages on arm64)."""
        page = int(os.environ.get("LARGEST_PAGE", "4096"))
        loads = re.findall(r"^\s+LOAD\s+0x\S+\s+(0x\S+)\s+0x\S+\s+0x\S+\s+(0x\S+)", self.headers, re.M)
        pages = [set(range(int(start, 16) // page, (int(start, 16) + int(size, 16) - 1) // page + 1))
                 for start, size in loads]
        self.assertEqual(len(pages), 2)
        self.assertFalse(pages[0] & pages[1], f"{loads} share a page of {page} bytes")


if __name__ == "__main__":
    group = sys.argv[1]
    cases = {"conformance": Conformance, "faults": Faults, "leftover": Leftover,
             "random": Random, "trace": [Trace, Replay], "binary": Binary}[group]
    common.main(group, os.path.dirname(os.path.abspath(PROGRAM)), cases,
                None if cases is Binary else common.unrunnable(PROGRAM, EMULATOR))
