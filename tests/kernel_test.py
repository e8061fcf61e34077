#!/usr/bin/env python3
"""exprcalc on a real Linux kernel: kernel_test.py KERNEL PROCESSOR PROGRAM

Each row of rows.py that a shell can set up, on Debian's kernel flavour
KERNEL (guest.py): the exit status, the output's checksum, and the calls the
kernel's own tracepoints saw. `--boot-once RECORDS BUILD_DIR...` boots each
kernel once with the builds' programs and records what each did
(EXPRCALC_BOOTS=RECORDS then has their tests judge the records).
"""
import errno
import hashlib
import json
import os
import re
import subprocess
import sys
import time
import unittest

import common
import guest
from guest import EXECVES, NUMBERS
from archive import Unavailable
from rows import ROWS, word
from view import kernel, page

# What the kernel saw, by its raw_syscalls tracepoints (guest.py).
ENTER = re.compile(r"sys_enter: NR (\d+) \((\w+), \w+, (\w+)")
EXIT = re.compile(r"sys_exit: NR (\d+) = (-?\d+)")


def calls(lines, processor):
    """The calls after the last execve, in the shorthand of rows.py. A failed
    call's result is the negated errno on every processor, also where a flag
    register tells the program of failure (mips, powerpc): raw_syscalls
    shows what the kernel meant."""
    read, write, exit, _ = NUMBERS[processor]
    words, pending = [], None
    for line in lines:
        if m := ENTER.search(line):
            number, fd, count = int(m[1]), int(m[2], 16), int(m[3], 16)
            if number == exit:
                words.append(word("exit", fd))
            else:
                pending = number, fd, count
        elif m := EXIT.search(line):
            if int(m[1]) in EXECVES:
                words = []  # the program starts
            elif pending:
                number, fd, count = pending
                value = int(m[2])
                taken = errno.errorcode[-value] if -4096 < value < 0 else str(value)
                words.append(word({read: "read", write: "write"}.get(number, f"call{number}"), fd, count, taken))
            pending = None
    return " ".join(words)


# Every row that needs no injected fault, as the guest's shell runs it: the
# input and the command. A run that loops (a failure taken for a partial
# write, say) is killed after 20 seconds, and its status tells.
RUNS = [row for row in ROWS if not row.inject]
GUEST_ROWS = [(row.given or b"", ("{ %s; cat; }" if row.leftover else "%s") % "timeout -s KILL 20 @program@"
               + f" <@input@ >/out {row.redirect}") for row in RUNS]


def graphed(flavour, processor):
    """Whether the flavour's boot also records the kernel's function graph
    of a run of this program (guest.GRAPH), held to docs/replay.html's:
    every flavour's, of its own processor's program."""
    return guest.NATIVE.get(flavour) == processor  # (none where Debian ships no kernel)


def known(flavour):
    """The flavour, if tests/guest.py knows how to boot it: a toolchain file
    that names another (a typo, or one dropped from the table) fails its
    test, and never passes for a processor with no kernel."""
    if flavour not in guest.KERNELS:
        raise KeyError(f"no kernel flavour {flavour!r} in tests/guest.py's KERNELS ({', '.join(guest.KERNELS)})")
    return flavour


def boot_once(records, builds):
    """Boots each kernel that the builds' kernel tests name once, with every
    program those tests would run on it, two kernels at a time, and records
    for each program what its test would judge: the guest's lines, or why
    there are none."""
    wanted, graphs = {}, {}  # flavour: [program]; flavour: [the programs its graph is for]
    for build in builds:
        listed = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", "-R", "^kernel-"],
                                capture_output=True, text=True, check=True).stdout
        for test in json.loads(listed)["tests"]:
            flavour, processor, program = test["command"][-3:]
            wanted.setdefault(known(flavour), []).append(program)
            if graphed(flavour, processor):
                graphs.setdefault(flavour, []).append(len(wanted[flavour]) - 1)

    def one(flavour):
        programs, mine = wanted[flavour], graphs.get(flavour, [])
        started = time.monotonic()
        try:  # one run's graph, that of the first program of the processor, held to the page by each
            booted = guest.boot(flavour, programs, GUEST_ROWS, mine[0] if mine else None)
            for p in mine[1:]:
                booted[p] += [line for line in booted[mine[0]] if line.startswith(guest.GRAPHED)]
            results = [{"lines": lines} for lines in booted]
        except Unavailable as reason:
            results = [{"skip": str(reason)}] * len(programs)
        for program, result in zip(programs, results):
            common.write_record(records, program, result, flavour)
        return f"{flavour}: {len(programs)} programs, {time.monotonic() - started:.0f} s" + (
            f", not booted: {results[0]['skip']}" if "skip" in results[0] else "")

    return common.two_at_a_time(one, sorted(wanted, key=lambda f: -len(wanted[f])))


class OnKernel(unittest.TestCase):
    flavour, processor, program = sys.argv[1:4]
    lines = []  # what the guest printed

    def test_every_row(self):
        self.assertTrue("@@ end" in self.lines,
                        "the guest did not finish; its console's last lines:\n" + "\n".join(self.lines[-30:]))
        for n, row in enumerate(RUNS):
            with self.subTest(command=GUEST_ROWS[n][1], input=row.given):
                reported = [line.split()[3:] for line in self.lines if line.startswith(f"@@ {n} status ")]
                self.assertEqual(reported, [[str(row.status), hashlib.md5(row.output).hexdigest()]])
                traced = (line for line in self.lines if line.startswith(f"@@ {n} trace "))
                self.assertEqual(calls(traced, self.processor), row.calls)
        print(f"{len(RUNS)} rows on {self.flavour}")


# The tracer's own witnesses in its lines, read apart from view/kernel.py's
# reading: the banner of each switch between tasks, each function's entry
# with its indentation, and the marks of an interrupt's entry.
BANNER = re.compile(r"(\S+)-(\d+)\s+=>\s+\S+-(\d+)\s*$")
FUNCTION = re.compile(r"\| ( *)([\w.$]+)\(\)(?: \{|;)\s*$")
IRQ_MARK = "==========>"
# What the kernel's generic code runs at the start and the end of every
# interrupt it handles.
IRQ_BRACKETS = (("irq_enter", "irq_enter_rcu"), ("irq_exit", "irq_exit_rcu", "__irq_exit_rcu"))


def tracer_says(graph, pid):
    """By the switch banners alone: the program's function entries as
    (depth as indented, name) in order; the functions other tasks entered
    between each switch away from the program and the switch back; which
    of the program's functions the tracer marks as an interrupt's entry."""
    running, own, others, marked, mark = pid, [], [], set(), False
    for line in graph:
        if m := BANNER.search(line):
            others += [0] if m[2] == pid else []
            running = m[3]
        elif m := FUNCTION.search(line):
            if running != pid:
                others[-1] += 1
                continue
            marked.update([len(own)] if mark else [])
            own.append((len(m[1]) // 2, m[2]))
            mark = False
        mark = mark or running == pid and line.rstrip().endswith(IRQ_MARK)
    return own, others, marked


def top_level(tree):
    return [(i, name) for i, (depth, name, mark, _) in enumerate(tree)
            if depth == 0 and mark is None and not kernel.EVENT.match(name)]


class KernelGraph(unittest.TestCase):
    """docs/replay.html's kernel pane, held to this boot's own function
    graph of the same processor's run on the same flavour, and both held
    to the tracer's own witnesses: each line's task by the switch banners,
    each function's depth by its indentation, interrupts by the tracer's
    marks and the kernel's own brackets. Compared with the page: the
    calls in order, where each is cut, its way in and its path from its own
    function down to the generic layer (kernel.chain). Left out, as what
    differs from boot to boot: what the kernel had cached, when a timer
    struck, and the kernel's build (Debian may have made a newer one since
    the page was recorded)."""
    flavour, processor = OnKernel.flavour, OnKernel.processor

    @classmethod
    def setUpClass(cls):
        cls.graph = guest.graph_of(OnKernel.lines)
        cls.booted = kernel.kept(cls.graph, cls.flavour, cls.processor) if cls.graph else None
        held, _ = page.embedded_kernels(os.path.join(common.ROOT, "docs", "replay.html"))
        cls.recorded = next((k for k in held if (k["processor"], k["flavour"]) == (cls.processor, cls.flavour)), None)
        cls.pages = [cls.booted] + ([cls.recorded] if cls.recorded else [])

    def setUp(self):
        self.assertTrue(self.graph, "the boot recorded no function graph")
        self.assertIsNotNone(self.recorded, f"docs/replay.html has no {self.processor} on {self.flavour}")

    def test_each_calls_path_is_the_pages(self):
        def paths(kept):
            return [(call["name"], kernel.chain(kept, c)) for c, call in enumerate(kept["calls"])]
        self.assertEqual(paths(self.recorded), paths(self.booted))
        print(f"{len(self.booted['calls'])} calls, each one's path the page's: "
              + " → ".join(kernel.chain(self.booted, 1)) + " for the first write")

    def test_each_line_is_the_programs_at_the_depth_the_tracer_gave_it(self):
        """The program's functions, from its exec on, are those the tracer
        shows for its task between the switch banners, each at its
        indentation; each run of other tasks is one fold with the number of
        functions they entered."""
        own, others, _ = tracer_says(self.graph, kernel.program_task(self.graph))
        kept, folds = own_nodes(self.booted)
        self.assertTrue(kept)
        self.assertEqual(kept, own[len(own) - len(kept):])
        self.assertEqual(folds, others[len(others) - len(folds):])
        print(f"{len(kept)} functions the program's, {sum(folds)} of other tasks in {len(folds)} folds")

    def test_each_call_is_cut_where_its_trap_entered(self):
        """Every trap opens with the entry work that its kernel's entry code
        runs before the dispatch, exit's too, which never returns; each
        call holds its own sys_enter; none ends with the next one's entry
        work. The page's calls open with the same functions."""
        before = kernel.WORK[(self.flavour, self.processor)][0]
        cuts = []
        for which, kept in zip(("booted", "page"), self.pages):
            firsts = []
            for c, call in enumerate(kept["calls"]):
                tree = kernel.tree(call, kept["names"])
                tops = top_level(tree)
                enter = next(i for i, (_, name, _, _) in enumerate(tree) if kernel.ENTER.match(name))
                holder = max(i for i, _ in tops if i <= enter)
                with self.subTest(which, call=c):
                    self.assertEqual(kernel.ENTER.match(tree[enter][1])[1], str(call["number"]))
                    self.assertTrue(tops[0][1] == tree[holder][1] or kernel.named(tops[0][1], before))
                    self.assertFalse(c + 1 < len(kept["calls"]) and kernel.named(tops[-1][1], before),
                                     f"the next call's entry work, {tops[-1][1]}, ends this one")
                firsts.append(tops[0][1])
            with self.subTest(which):
                self.assertEqual(set(firsts[1:]), {firsts[1]}, "a trap that opens otherwise")
            cuts.append(firsts)
        self.assertEqual(cuts[0], cuts[1])
        print(f"each trap opens with {cuts[0][1]}")

    def test_the_way_in_is_the_pages(self):
        """The functions above each call's own, from the top of the graph."""
        def ways(kept):
            found = []
            for call in kept["calls"]:
                tree, here = kernel.tree(call, kept["names"]), call["function"]
                found.append([name for i, (depth, name, _, end) in enumerate(tree) if i <= here < end]
                             if here is not None else [])
            return found
        self.assertEqual(ways(self.recorded), ways(self.booted))
        print("the way in to the first write: " + " → ".join(ways(self.booted)[1]))

    def test_interrupts_and_faults_are_the_kernels(self):
        """Every interrupt found holds the kernel's own brackets (irq_enter
        and irq_exit, which its generic code runs around each), every
        function the tracer marks as an interrupt's entry is inside one, and
        every page fault found holds the generic fault handler
        (handle_mm_fault), none on a call's way in. The page's too."""
        own, _, marked = tracer_says(self.graph, kernel.program_task(self.graph))
        kept, _ = own_nodes(self.booted)
        within = set()  # of the booted program's functions, those inside an interrupt found
        offset = len(own) - len(kept)
        for which, graph in zip(("booted", "page"), self.pages):
            n = 0
            for c, call in enumerate(graph["calls"]):
                tree = kernel.tree(call, graph["names"])
                inside = set()
                for first, end in kernel.groups(tree, "interrupt"):
                    held = {name for _, name, _, _ in tree[first:end]}
                    inside.update(range(first, end))
                    with self.subTest(which, call=c, interrupt=tree[first][1]):
                        for bracket in IRQ_BRACKETS:
                            self.assertTrue(held & set(bracket), f"no {bracket[0]} in it")
                for first, end in kernel.groups(tree, "fault"):
                    with self.subTest(which, call=c, fault=tree[first][1]):
                        self.assertIn("handle_mm_fault", {name for _, name, _, _ in tree[first:end]})
                        self.assertFalse(call["function"] is not None and first <= call["function"] < end)
                for i, (_, name, mark, _) in enumerate(tree):
                    if mark != "task" and not kernel.EVENT.match(name):
                        within.update([n + offset] if which == "booted" and i in inside else [])
                        n += 1
        self.assertEqual({k for k in marked if k >= offset} - within, set(),
                         "functions the tracer marks as an interrupt's, left unmarked")
        print(f"{len(groups_of(self.booted, 'interrupt'))} interrupts "
              f"({len([k for k in marked if k >= offset])} marked by the tracer), "
              f"{len(groups_of(self.booted, 'fault'))} page faults")


def own_nodes(kept):
    """The program's functions in a page's calls as (depth, name), and the
    number of functions in each fold of other tasks."""
    functions, folds = [], []
    for call in kept["calls"]:
        counts = {mark[0]: mark[3] for mark in call["marks"] if mark[1] == "task"}
        for i, (depth, name, _, _) in enumerate(kernel.tree(call, kept["names"])):
            if i in counts:
                folds.append(counts[i])
            elif not kernel.EVENT.match(name):
                functions.append((depth, name))
    return functions, folds


def groups_of(kept, kind):
    return [g for call in kept["calls"] for g in kernel.groups(kernel.tree(call, kept["names"]), kind)]


def guest_lines(flavour, program):
    """What the guest printed for the program: from the matrix's one boot of
    this kernel, or from a boot of its own."""
    if record := common.read_record("EXPRCALC_BOOTS", program, flavour):
        if "skip" in record:
            raise Unavailable(record["skip"])
        print(f"booted once with the other programs for {flavour}")
        return record["lines"]
    return guest.boot(flavour, [program], GUEST_ROWS, 0 if graphed(flavour, OnKernel.processor) else None)[0]


if __name__ == "__main__":
    if sys.argv[1:2] == ["--boot-once"]:
        sys.exit(not boot_once(sys.argv[2], sys.argv[3:]))
    # With no flavour ("none"), the one test "kernel" says so.
    name = "kernel" if sys.argv[1] == "none" else f"kernel-{known(sys.argv[1])}"
    why_not = name == "kernel" and f"Debian ships no kernel for {sys.argv[2]} in an archive this machine can reach"
    try:
        OnKernel.lines = [] if why_not else guest_lines(OnKernel.flavour, OnKernel.program)
    except Unavailable as reason:
        why_not = str(reason)
    cases = [OnKernel, KernelGraph] if graphed(OnKernel.flavour, OnKernel.processor) else [OnKernel]
    common.main(name, os.path.dirname(os.path.abspath(sys.argv[3])), cases, why_not)
