"""The calls: one run traced from the kernel's side, strace natively and the
emulator's -strace otherwise, each call beside its number on this ABI."""
import os
import re
import subprocess

from .build import toolchain, call_numbers


def trace(folder, given=b"3\n"):
    """The kernel's side of one run: the tracer's lines, without process ids,
    and the tracer's name."""
    program = str(folder / "exprcalc")
    emulator = toolchain(folder)["emulator"]
    if emulator:
        command, tracer = [emulator, "-strace", program], f"{emulator} -strace"
    else:
        command, tracer = ["strace", program], "strace"
    done = subprocess.run(command, input=given, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    lines = [re.sub(r"^\d+ ", "", line) for line in done.stderr.decode(errors="replace").splitlines()]
    return lines, tracer


def show_run(folder):
    numbers, header = call_numbers(folder)
    lines, tracer = trace(folder)
    print(f"{folder.name}: {os.path.relpath(folder / 'exprcalc')} given \"3\\n\", traced by {tracer};\n"
          f"before each call, the number this ABI gives it ({header})")
    shown = {name: str(n) if n < 0x10000 else hex(n) for name, n in numbers.items()}  # x32's: bit 30 set
    width = max(len(n) for n in shown.values())
    for line in lines:
        number = shown.get(re.match(r"\w*", line)[0], "")
        print(f"{number:>{width}}  {line}")
    if any("ENOEXEC" in line for line in lines):
        print("(this machine's kernel cannot run the program, and its toolchain file names no emulator)")
