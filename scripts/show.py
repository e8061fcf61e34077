#!/usr/bin/env python3
"""See exprcalc meet the kernel, on any processor it is built for.

  python3 scripts/show.py run [PRESET]     one run given the line 3, from the kernel's
                                           side: strace natively, the emulator's -strace
                                           otherwise; beside each call, the number this
                                           ABI gives it, from its header in src/sys/arch
  python3 scripts/show.py file [PRESET]    every byte of the stripped program, in order
  python3 scripts/show.py pictures [DIR]   docs/memory.svg and docs/run.svg, remade from
                                           the host preset's build (into DIR if given)
  python3 scripts/show.py trace [PRESET] [--input LINE | --case NAME] [--json FILE]
                                           one run given the line (3 by default), or one of
                                           the page's inputs (empty, minus, wraps, full, long,
                                           refused, unreadable, short, nothing, interrupted;
                                           all: each of them, a list in the JSON),
                                           every instruction of the GCC -Os program that
                                           ships, stepped by gdb (gdb-multiarch on the
                                           emulator's gdb stub); the calls printed, the
                                           whole as JSON
  python3 scripts/show.py page [PRESET | RECORD.json ...]
                                           docs/replay.html, every GCC -Os preset recorded
                                           (or those named; a record made elsewhere taken
                                           as it is)
  python3 scripts/show.py page --again     docs/replay.html written again from its template
                                           (scripts/view/replay/), its runs and kernels kept
                                           as it holds them: nothing recorded
  python3 scripts/show.py kernel [PRESET ...]
                                           each call of one run followed into the Debian
                                           kernel that ran it, by its function graph: every
                                           kernel that runs the presets' programs (all, by
                                           default) booted under qemu-system, its graph
                                           written into docs/replay.html

PRESET is a configure preset, host by default; one not built yet is built first
(as README's commands build it). --build FOLDER names a build folder instead.
"""
import argparse
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from view.build import ROOT, build_folder  # noqa: E402
from view.calls import show_run  # noqa: E402
from view.file import show_file  # noqa: E402
from view.pictures import show_pictures  # noqa: E402
from view import kernel, page, trace  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", choices=("run", "file", "pictures", "trace", "page", "kernel"))
    parser.add_argument("where", nargs="*", help="the preset (run, file, trace), the folder (pictures), "
                                                 "the presets (page, kernel)")
    parser.add_argument("--build", type=Path, help="a build folder, instead of a preset's")
    parser.add_argument("--input", help="the line the run is given (trace), 3 unless given")
    parser.add_argument("--case", help="one of the page's inputs, by name (trace)")
    parser.add_argument("--json", type=Path, help="where the trace's record goes, as JSON")
    parser.add_argument("--again", action="store_true", help="the page written again from the runs and kernels it "
                                                             "holds (page)")
    arguments = parser.parse_intermixed_args()
    where = arguments.where[0] if arguments.where else None
    if arguments.what == "pictures":
        folder = arguments.build or build_folder("host")
        show_pictures(folder.resolve(), where or ROOT / "docs")
    elif arguments.what == "trace":
        preset = where or "host"
        given = b"3\n" if arguments.input is None else arguments.input.encode() + b"\n"
        try:
            if arguments.case and arguments.input is not None:
                parser.error("--input and --case: give one")
            cases = (trace.INPUTS if arguments.case == "all" else [trace.named(arguments.case)] if arguments.case
                     else [None])
            if cases == [None]:
                trace.acceptable(given)
            trace.recordable(preset if not arguments.build else None)
            folder = (arguments.build or build_folder(preset)).resolve()
            made = [trace.record(folder, preset, given, case) for case in cases]
        except trace.CannotRecord as why:
            sys.exit(f"show.py trace {preset}: {why}")
        for one in made:
            print("\n".join(trace.described(one)))
        if arguments.json:
            arguments.json.write_text(json.dumps(made if arguments.case == "all" else made[0]))
    elif arguments.what == "page" and arguments.again:
        if arguments.where:
            parser.error("page --again records nothing: it takes no preset")
        page.again(ROOT / "docs" / "replay.html")
    elif arguments.what == "page":
        page.make(arguments.where, ROOT / "docs" / "replay.html")
    elif arguments.what == "kernel":
        kernel.record_all(arguments.where, ROOT / "docs" / "replay.html")
    else:
        folder = (arguments.build or build_folder(where or "host")).resolve()
        (show_run if arguments.what == "run" else show_file)(folder)


if __name__ == "__main__":
    main()
