"""A preset's build, as the learner's tools find it: its folder (built
first where it is not), its CMake cache, what its toolchain file says, its
program stripped as it is installed, and its ABI's call numbers."""
import json
import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

from .elf import Elf

ROOT = Path(__file__).resolve().parent.parent.parent


def build_folder(preset):
    """build/PRESET, configured and built first if its program is not there;
    a preset that is not one, or cannot be built here, ends the command with
    the reason, in one line."""
    folder = ROOT / "build" / preset
    if not (folder / "exprcalc").exists():
        listed = subprocess.run(["cmake", "--list-presets"], cwd=ROOT, capture_output=True, text=True).stdout
        if f'"{preset}"' not in listed:
            sys.exit(f"no preset is named {preset} (cmake --list-presets lists them)")
        for command in (["cmake", "--preset", preset], ["cmake", "--build", "--preset", preset]):
            done = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
            if done.returncode != 0:
                reason = folder / "cannot-build"
                said = (reason.read_text().strip() if reason.exists() else
                        (done.stderr.strip().splitlines() or ["(it said nothing)"])[-1])
                sys.exit(f"{' '.join(command)} failed: {said}")
            if command[1] == "--preset":
                print(f"(building the preset {preset} first)", file=sys.stderr)
    return folder


def cached(folder):
    """The build's CMake cache, NAME -> value."""
    text = (folder / "CMakeCache.txt").read_text()
    return dict(re.findall(r"^(\w+):\w+=(.*)$", text, re.M))


def toolchain(folder):
    """What the build's toolchain file says (cmake/toolchain-query.cmake),
    for the architectures a package build configured it with; the emulator
    None where the program runs as it is."""
    cache = cached(folder)
    given = [f"-D{name}={cache[name]}" for name in ("DEB_HOST_ARCH", "DEB_BUILD_ARCH") if cache.get(name)]
    done = subprocess.run(["cmake", "-D", f"toolchain={cache['CMAKE_TOOLCHAIN_FILE']}", *given, "-P",
                           ROOT / "cmake" / "toolchain-query.cmake"], capture_output=True, text=True, check=True)
    said = dict(zip(("processor", "debian_arch", "target_triple", "tools_triple", "emulator"), done.stdout.split()))
    return {**said, "emulator": None if said["emulator"] == "-" else said["emulator"]}


def stripped(folder, into):
    """The program as it is installed: stripped by the strip the build names
    (the target's GNU strip, whichever compiler built it)."""
    subprocess.run(["cmake", "--install", folder, "--prefix", into, "--strip"], check=True, stdout=subprocess.DEVNULL)
    return Path(into) / "bin" / "exprcalc"


PROBE = """\
// The call numbers as the program is built with them (scripts/show.py reads
// them out of the object file).
#include "sys/arch.hpp"

[[gnu::used, gnu::section("exprcalc_nr")]] const unsigned long long numbers[] = {
    static_cast<unsigned long long>(sys::arch::nr::read), static_cast<unsigned long long>(sys::arch::nr::write),
    static_cast<unsigned long long>(sys::arch::nr::exit)};
"""


def call_numbers(folder):
    """read's, write's and exit's numbers on the build's ABI, and the header
    that gives them: the probe above, compiled as the build compiles
    linux.cpp (its compiler and options, link-time optimisation aside)."""
    commands = json.loads((folder / "compile_commands.json").read_text())
    entry = next(e for e in commands if e["file"].endswith("src/sys/linux.cpp"))
    words = shlex.split(entry["command"])
    with tempfile.TemporaryDirectory() as scratch:
        probe, obj, deps = (os.path.join(scratch, name) for name in ("probe.cpp", "probe.o", "probe.d"))
        Path(probe).write_text(PROBE)
        command, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word in ("-o", "-c"):
                skip = True
            elif not word.startswith(("-flto", "-ffat-lto", "-fno-fat-lto")):
                command.append(word)
        command += ["-fno-lto", "-MD", "-MF", deps, "-c", probe, "-o", obj]
        subprocess.run(command, cwd=entry["directory"], check=True)
        elf = Elf(Path(obj).read_bytes())
        values = struct.unpack(elf.order + "QQQ", elf.bytes_of(elf.named("exprcalc_nr")))
        header = re.search(r"\S*src/sys/arch/\w+\.hpp", Path(deps).read_text())[0]
    return dict(zip(("read", "write", "exit"), values)), os.path.relpath(header, ROOT)
