#!/usr/bin/env python3
"""exprcalc in a debugger: debug_test.py PROCESSOR PROGRAM [EMULATOR ARGS...]

The -O0 program stepped through by gdb_session.py, given the line 3, as a
reader would: natively under gdb, or with gdb-multiarch on the emulator's
gdb stub.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import common
from common import execute
from rows import out
from view.trace import PROCESSORS, free_port

PROCESSOR, PROGRAM, EMULATOR = sys.argv[1], sys.argv[2], sys.argv[3:]
GDB = "gdb-multiarch" if EMULATOR else "gdb"  # gdb-multiarch, on the emulator's gdb stub

# What a debugger shows of the -O0 program given the line 3, stopping in each
# routine as the run calls it: NAME(ARGUMENTS) as gdb prints them, less
# addresses; NAME -> VALUE where the routine returns, as gdb's finish gives
# it; the step to the trap of the first newline's write; the exit status.
EXPR, PROMPT, RESULT = (f's="{text}"' for text in ("Вычисление выражения: y = (10x - 5)^2",
                                                   "Введите значение x: ", "Результат: "))
SESSION = [f"sprintLF({EXPR})", f"sprint({EXPR})", r'sprint(s="\n")', "trap", f"sprint({PROMPT})",
           'sread(buffer="", capacity=80)', r"""sread -> 2, x="3\n", '\000' <repeats 77 times>""",
           r'atoi(s="3\n", size=80)', "atoi -> 3", f"sprint({RESULT})", "iprintLF(n=625)", "iprint(n=625)",
           'sprint(s="6")', 'sprint(s="2")', 'sprint(s="5")', "iprint -> 625", r'sprint(s="\n")',
           "iprintLF -> 625", "quit()", "exit 0"]


# Each processor's kernel-call trap as gdb shows it, and the registers its
# header puts the call's number and three arguments in: the table the
# recorder of docs/replay.html steps by (scripts/view/trace.py).
TRAPS = {names: (trap, registers) for names, (trap, registers, *_) in PROCESSORS.items()}
# Where the emulator's gdb stub, not the program, keeps gdb from the truth:
# what the test leaves out there.
STUB_FAULTS = {"sparc sparc64": "finish and the backtrace past the first caller under qemu: its gdb stub does not "
                                "write SPARC's register windows to the stack, where gdb reads each caller's registers"}


def of_processor(table):
    return next((value for processors, value in table.items() if PROCESSOR in processors.split()), None)


def debug_session():
    """The session's events, the program's output and status (under the
    emulator), and what gdb printed; gdb starts from the repository's root."""
    with tempfile.TemporaryDirectory() as folder:
        stdin, stdout, events = (Path(folder, name) for name in ("stdin", "stdout", "events"))
        stdin.write_bytes(b"3\n")
        trap, registers = of_processor(TRAPS) or ("", "")
        env = dict(os.environ, EXPRCALC_EVENTS=str(events), EXPRCALC_STDIN=str(stdin), EXPRCALC_STDOUT=str(stdout),
                   EXPRCALC_TRAP=trap, EXPRCALC_REGISTERS=registers, LC_ALL="C.UTF-8")
        emulator, status = None, None
        if EMULATOR:
            port = free_port()
            env["EXPRCALC_REMOTE"] = f"127.0.0.1:{port}"
            with open(stdin, "rb") as given, open(stdout, "wb") as taken:
                emulator = subprocess.Popen([*EMULATOR, "-g", str(port), PROGRAM], stdin=given, stdout=taken,
                                            stderr=subprocess.PIPE)
        try:
            shown = subprocess.run([GDB, "-nx", "-batch", "-x", "tests/gdb_session.py", PROGRAM], cwd=common.ROOT,
                                   env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        finally:
            if emulator:
                try:
                    status = emulator.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    emulator.kill()
        session = [json.loads(line) for line in events.read_text().splitlines()]
        return session, stdout.read_bytes(), status, shown.stdout + shown.stderr


def summary(event):
    """An event in the shorthand of SESSION."""
    if "stop" in event:
        return f"{event['stop']}({re.sub(r'0x[0-9a-f]+ ', '', event['args'])})"
    if "finish" in event:
        return f"{event['finish']} -> {event['value']}" + (f", x={event['x']}" if "x" in event else "")
    if "trap" in event:
        return "trap" if event["trap"] else f"no trap: {event.get('why', 'not reached')}"
    return f"exit {event['exited']}" if "exited" in event else json.dumps(event)


class Debug(unittest.TestCase):
    """What a reader stepping through the -O0 program sees (see gdb_session.py)."""

    @classmethod
    def setUpClass(cls):
        cls.session, cls.output, cls.status, cls.shown = debug_session()
        print(cls.shown[-3000:] if any("error" in event for event in cls.session) else "", end="")
        for event in cls.session:
            if "trap" in event or "backtrace" in event:
                print("seen:", json.dumps(event, ensure_ascii=False))
        cls.stub_fault = EMULATOR and of_processor(STUB_FAULTS)

    def test_each_routine_stops_with_its_arguments_and_returns_its_value(self):
        kept = (lambda events: [e for e in events if " -> " not in e]) if self.stub_fault else list
        self.assertEqual(kept(map(summary, self.session)), kept(SESSION))
        self.assertEqual(self.output, out(625))
        if EMULATOR:
            self.assertEqual(self.status, 0)
        if self.stub_fault:  # all else checked: the returns were left out
            self.skipTest(self.stub_fault)

    def test_each_stop_shows_its_source_line(self):
        for event in self.session:
            if "stop" in event:
                lines = Path(common.ROOT, event["file"]).read_text(encoding="utf-8").split("\n")
                self.assertEqual(event["text"], lines[event["line"] - 1], event)

    def test_source_is_found_from_the_build_folder_too(self):
        listed = execute([GDB, "-nx", "-batch", "-ex", "list console::atoi",
                          "-ex", "list start_program", "-ex", "list console::sprint", os.path.abspath(PROGRAM)],
                         cwd=os.path.dirname(os.path.abspath(PROGRAM)), capture_output=True, text=True)
        for definition in ("uint32_t atoi(", "void start_program()", "long sprint("):
            self.assertIn(definition, listed.stdout, listed.stdout + listed.stderr)

    def test_backtrace_from_iprint_ends_at_start(self):
        """With no complaint: gdb stops at _start, the outermost frame, or at
        the entry point ("no reason"); ppc64's .NAME and SuperH's "start" are
        in docs/debugging.md."""
        if self.stub_fault:
            self.skipTest(self.stub_fault)
        backtrace = [event["backtrace"] for event in self.session if "backtrace" in event]
        self.assertEqual(len(backtrace), 1, self.session)
        frames = [name.removeprefix(".") for name in backtrace[0]["frames"]]
        self.assertEqual(frames[:-1], ["console::iprint", "console::iprintLF", "start_program"])
        self.assertIn(frames[-1], ("_start", "start"))
        self.assertIn(backtrace[0]["stopped"], ("outermost", "no reason"))

    def test_the_trap_holds_the_call_and_its_arguments(self):
        """At the write of the first newline: the number and the arguments of
        the kernel-call function are in the registers its header names, and
        they are write(1, the newline sprint was given, 1)."""
        newline = [event["args"] for event in self.session if event.get("stop") == "sprint"][1]
        traps = [event for event in self.session if event.get("trap")]
        self.assertEqual(len(traps), 1, self.session)
        number, fd, buffer, size = traps[0]["arguments"]
        self.assertEqual(traps[0]["registers"], [number, fd, buffer, size])
        self.assertEqual((fd, f"s={buffer:#x} \"\\n\"", size), (1, newline, 1))


def unknown_to_gdb():
    """Why gdb cannot read the program, if it cannot: it is not installed, or
    this is a package build, which has no gdb among its build dependencies;
    or gdb-multiarch knows most processors, not all."""
    if why := common.missing_tool(GDB, GDB):
        return why
    loaded = execute([GDB, "-nx", "-batch", "-ex", "info target", PROGRAM], capture_output=True, text=True)
    plain = re.search(r"file type (elf(32|64)-(little|big))\.", loaded.stdout)
    return plain and f"{GDB} does not know this processor: it reads the program as plain {plain[1]}"


if __name__ == "__main__":
    common.main("debug", os.path.dirname(os.path.abspath(PROGRAM)), Debug,
                unknown_to_gdb() or common.unrunnable(PROGRAM, EMULATOR))
