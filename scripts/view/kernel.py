"""Past the trap: each call of one run followed into the real kernel that
ran it.

The kernel test's guest (tests/guest.py) boots one of Debian's kernels under
qemu-system and runs the shipped program once more, given "3", its output on
the guest's console, with the kernel's function_graph tracer limited to the
program's process: every kernel function it ran from its exec to its exit,
nested, with the raw_syscalls events that mark where each call enters and
leaves. Here the graph is cut into the run's calls, and kept as the page
keeps it: a table of names, and for each call its functions in order, each
with its depth.
"""
import concurrent.futures
import json
import re
import sys
import time

from .build import ROOT, build_folder, stripped

sys.path.insert(0, str(ROOT / "tests"))
import guest  # noqa: E402  (the kernel test's boot code, one copy for both)
from archive import Unavailable  # noqa: E402

# Each flavour the page holds, with the processor whose program runs on it:
# its own, and the 32-bit programs a 64-bit kernel runs through its compat
# layer.
PAIRS = [("x86_64", "amd64"), ("i386", "amd64"), ("x32", "amd64"), ("i386", "686"), ("aarch64", "arm64"),
         ("armhf", "arm64"), ("aarch64", "arm64-16k"), ("armhf", "armmp-lpae"), ("mipsel", "4kc-malta"),
         ("mips64el", "5kc-malta"), ("ppc64el", "powerpc64le"), ("s390x", "s390x"), ("riscv64", "riscv64"),
         ("loongarch64", "loong64")]
# Where each kernel enters from the trap, for a program of each ABI, before
# the first function the tracer can see (the code the kernel marks noinstr,
# or writes in assembly, is not traced): named by the kernel's own symbol
# table, /proc/kallsyms (Debian's System.map is a stub that points to the
# -dbg package).
ENTRY = {
    ("amd64", "x86_64"): ["entry_SYSCALL_64", "do_syscall_64"],
    ("amd64", "x32"): ["entry_SYSCALL_64", "do_syscall_64"],
    ("amd64", "i386"): ["asm_int80_emulation", "int80_emulation"],  # 6.1.y: int $0x80 as an IDT entry
    ("686", "i386"): ["entry_INT80_32", "do_int80_syscall_32"],
    ("arm64", "aarch64"): ["el0t_64_sync", "el0t_64_sync_handler", "el0_svc"],
    ("arm64-16k", "aarch64"): ["el0t_64_sync", "el0t_64_sync_handler", "el0_svc"],
    ("arm64", "armhf"): ["el0t_32_sync", "el0t_32_sync_handler", "el0_svc_compat"],
    ("armmp-lpae", "armhf"): ["vector_swi"],
    ("4kc-malta", "mipsel"): ["handle_sys"],
    ("5kc-malta", "mips64el"): ["handle_sys64"],
    ("powerpc64le", "ppc64el"): ["system_call_common", "system_call_exception"],
    ("s390x", "s390x"): ["system_call", "__do_syscall"],
    ("riscv64", "riscv64"): ["handle_exception", "do_trap_ecall_u"],
    ("loong64", "loongarch64"): ["handle_syscall", "do_syscall"],
}
# Where each flavour's console driver hands a write's bytes to the device,
# and takes typed bytes from it: its functions in that kernel version, each
# with what it does, the first of them a call ran being the one the page
# marks as the end of the call's way down. An 8250 sends from its transmit
# interrupt, which may strike inside the call (x86's does); a PL011 at once
# while its FIFO has room. In 6.12 (arm64-16k, riscv64) a serial port idle
# under runtime power management is woken by a worker thread, which sends
# the bytes in its own task, after the call.
def serial_8250(port, access):
    """An 8250-compatible serial port's functions: the port as the page
    names it, and how its registers are written."""
    return {"write": [["serial8250_tx_chars", f"moves the bytes into the {port}'s transmit register ({access}), from "
                                              "its transmit interrupt"],
                      ["serial8250_start_tx", f"turns on the {port}'s transmit interrupt, in which "
                                              "serial8250_tx_chars sends the bytes"],
                      ["uart_port_start_tx", "finds the serial port idle (runtime power management) and queues its "
                                             "wake-up to a worker thread, which sends the bytes in its own task, "
                                             "after this call"]],
            "read": [["serial8250_rx_chars", f"takes the typed bytes from the {port}'s receive register, in its "
                                             "interrupt"]]}


PL011 = {"write": [["pl011_tx_chars", "moves the bytes into the PL011 serial port's transmit FIFO, from its "
                                      "interrupt or, with the FIFO empty, at once"],
                   ["pl011_start_tx", "starts the PL011 serial port, which takes the bytes in pl011_tx_chars"],
                   ["uart_port_start_tx", "finds the serial port idle (runtime power management) and queues its "
                                          "wake-up to a worker thread, which sends the bytes in its own task, after "
                                          "this call"]],
         "read": [["pl011_fifo_to_tty", "takes the typed bytes from the PL011's receive FIFO, in its interrupt"]]}
DEVICE = {
    "amd64": serial_8250("PC's 8250 serial port", "io_serial_out, an I/O port"),
    "686": serial_8250("PC's 8250 serial port", "io_serial_out, an I/O port"),
    "4kc-malta": serial_8250("Malta board's 8250 serial port", "io_serial_out"),
    "5kc-malta": serial_8250("Malta board's 8250 serial port", "io_serial_out"),
    "riscv64": serial_8250("virt board's 16550 serial port", "mem_serial_out, memory-mapped"),
    "loong64": serial_8250("virt board's 16550 serial port", "mem_serial_out, memory-mapped"),
    "arm64": PL011, "arm64-16k": PL011, "armmp-lpae": PL011,
    "powerpc64le": {"write": [["hvc_put_chars", "hands the bytes to the hypervisor (its H_PUT_TERM_CHAR call), whose "
                                                "virtual console shows them"],
                              ["hvc_push", "pushes the bytes to the hypervisor's console, which hvc_put_chars calls"]],
                    "read": [["hvc_get_chars", "takes the typed bytes from the hypervisor (its H_GET_TERM_CHAR "
                                               "call)"]]},
    "s390x": {"write": [["sclp_service_call_trace", "hands the buffer to the machine's service processor (the SERVC "
                                                    "instruction), which shows it on the console"],
                        ["sclp_vt220_emit_current", "queues the buffer as a request to the machine's service "
                                                    "processor"]],
              "read": [["sclp_vt220_receiver_fn", "takes the typed bytes the service processor passed on"]]},
}
# Where a read's bytes come from besides the device: the terminal's line
# discipline copies a typed line out of the buffer the port's interrupt
# filled; a read from a file takes them from the page cache.
READ_FROM = [["canon_copy_from_read_buf", "copies the typed line out of the terminal's buffer, where the serial "
                                          "port's interrupt left it"],
             ["copy_from_read_buf", "copies the typed bytes out of the terminal's buffer, where the serial port's "
                                    "interrupt left them"],
             ["n_tty_read", "hands over the typed line from the terminal's buffer, where the serial port's "
                            "interrupt left it"],
             ["shmem_file_read_iter", "reads the bytes from a file in memory (tmpfs): this run's input is a file, "
                                      "not the terminal"]]


def device_node(kernel, call):
    """Where a write's bytes leave for the device in a call, or where a
    read's arrive: the node of the first function of DEVICE's (then
    READ_FROM's) list that the call ran, by its C name; None elsewhere."""
    wanted = devices(kernel["flavour"]).get(call["name"], [])
    names = [kernel["names"][i].split(".")[0] for i in call["nodes"][1::2]]
    return next((names.index(name) for name, _ in wanted if name in names), None)


def devices(flavour):
    """A flavour's device functions, for a write and for a read."""
    own = DEVICE.get(flavour, {"write": [], "read": []})
    return {"write": own["write"], "read": own["read"] + READ_FROM}


def with_devices(kernel):
    """A kernel as the page shows it: its flavour's device functions, and
    each call's device node (device_node), added to what was recorded."""
    shown = dict(kernel, device=devices(kernel["flavour"]))
    shown["calls"] = [dict(call, device=device_node(kernel, call)) for call in kernel["calls"]]
    return shown


# A function the graph shows as an interrupt's, or a page fault's.
INTERRUPT = re.compile(r"irq_enter|irq_exit|_interrupt|handle_irq|do_IRQ|handle_domain_irq|gic_handle|"
                       r"plat_irq_dispatch|do_softirq|timer_interrupt")
FAULT = re.compile(r"page_fault|handle_mm_fault|do_mem_abort|do_translation_fault|do_dat_exception|"
                   r"lock_mm_and_find_vma|do_page_fault")
NOISE = re.compile(f"{INTERRUPT.pattern}|{FAULT.pattern}")
LINE = re.compile(r"^(?P<indent> *)(?:(?P<open>[\w.$]+)\(\) \{|(?P<leaf>[\w.$]+)\(\);|\}(?: /\* (?P<tail>\S+) \*/)?|"
                  r"/\* (?P<event>.*) \*/)\s*$")
ENTER = re.compile(r"sys_enter: NR (\d+) ")
EVENT = re.compile(r"sys_(enter|exit): ")
EXIT = re.compile(r"sys_exit: NR (-?\d+) = (-?\d+)")


class CannotRecord(Exception):
    """Why a kernel's graph cannot be recorded here: one line."""


def nodes(lines):
    """The graph as (depth, name) in the order the kernel ran them, each
    function at the depth the tracer indents it by (its own count, which a
    function that began before the trace does not upset); an event
    ("sys_enter: NR 1 (...)") is a node of its own, named by its text, in
    the function it came in. A function shown shallower than the one
    running, with no return to bring it there, is what the kernel ran for
    this process as it switched to another and back (32-bit ARM's
    vfp_notifier, say): it is nested where it happened, and the graph goes
    on where it was once the tracer shows that depth again."""
    found, inside = [], 0  # inside: the depth the next function or event here would have
    excursions = []  # each: (its depth as shown, how much deeper it is nested, the depth it struck at)
    for line in lines:
        m = LINE.match(line)
        if not m:
            continue
        shown = len(m["indent"]) // 2
        while excursions and (shown >= excursions[-1][2] and not m["event"]):
            inside = excursions.pop()[2]  # back where it struck
        shift = excursions[-1][1] if excursions else 0
        depth = shown + shift
        if m["open"] or m["leaf"]:
            if depth < inside:
                excursions.append((shown, inside - shown, inside))
                depth = inside
            found.append((depth, m["open"] or m["leaf"]))
            inside = depth + 1 if m["open"] else depth
        elif m["event"] is not None:
            found.append((inside, m["event"]))
        elif excursions and shown == excursions[-1][0]:
            inside = excursions.pop()[2]  # the excursion's own return
        else:  # a return, at the depth of the function it ends
            inside = depth
    return found


def calls(lines, flavour, processor):
    """The graph from the program's exec to its exit, as the run's calls:
    each the kernel's functions from the top-level one where the call
    enters (its sys_enter event) to the last one before the next call's,
    with its number, its name and its result."""
    read, write, exit_, _ = guest.NUMBERS[processor]
    execve = guest.NUMBERS[guest.NATIVE[flavour]][3]
    names = {read: "read", write: "write", exit_: "exit", execve: "execve"}
    found = nodes(lines)
    starts = []  # where each call's first top-level function is, and the depth the tracer gave it
    top = 0
    for i, (depth, name) in enumerate(found):
        if depth == 0:
            top = i
        if m := ENTER.match(name):
            if not starts and int(m[1]) != execve:
                continue  # the shell's own calls before it runs the program
            # A call comes from the program, never from inside a page fault
            # or an interrupt: where the tracer shows one so (its count
            # carried over a switch to another task in the fault), the call
            # starts at the function the event came in, at the top again.
            if NOISE.search(found[top][1]):
                top = max(j for j in range(top, i) if found[j][0] == depth - 1)
            starts.append((top, int(m[1])))
    made = []
    for n, (start, number) in enumerate(starts):
        end = starts[n + 1][0] if n + 1 < len(starts) else len(found)
        base = found[start][0]
        part = [(max(0, depth - base), name) for depth, name in found[start:end]]
        result = next((int(m[2]) for _, name in part if (m := EXIT.match(name))), None)
        made.append({"number": number, "name": names.get(number, f"call {number}"), "result": result,
                     "nodes": part})
    return made


def kallsyms(graph):
    """The kernel's own symbol table's lines that the guest printed:
    {symbol: address}."""
    return {m[2]: m[1] for line in graph if (m := re.match(r"kallsyms ([0-9a-f]+) \w (\S+)$", line))}


def own_function(nodes, name):
    """Where a call's own function is among its nodes: the first named
    sys_NAME, by itself or with the architecture's prefix
    (__x64_sys_write); else ksys_NAME, where the kernel's sys_NAME went
    straight on to it unseen (32-bit ARM's)."""
    for wanted in (rf"(^|_)sys_{name}$", rf"^ksys_{name}$"):
        if (found := next((i for i, (_, n) in enumerate(nodes) if re.search(wanted, n)), None)) is not None:
            return found
    return None


def kept(graph, flavour, processor):
    """The calls of a graph (the guest's lines, "@@ graph " taken off) as
    the page keeps them: a table of names; for each call its number, name,
    result, the node of its own function, and its nodes as depth and name,
    flat; the names of interrupts' and page faults' functions."""
    made = calls(graph, flavour, processor)
    names, index = [], {}
    for call in made:
        flat = []
        call["function"] = own_function(call["nodes"], call["name"])
        for depth, name in call["nodes"]:
            if name not in index:
                index[name] = len(names)
                names.append(name)
            flat += [depth, index[name]]
        call["nodes"] = flat
    return {"names": names, "calls": made, "interrupts": [i for i, name in enumerate(names) if INTERRUPT.search(name)],
            "faults": [i for i, name in enumerate(names) if FAULT.search(name)]}


def record(processor, flavour, program):
    """One kernel's graph of the program's run, as the page keeps it."""
    kernel = guest.KERNELS[flavour]
    started = time.monotonic()
    try:
        lines = guest.boot(flavour, [program], [], graph=0, symbols=ENTRY[(flavour, processor)])[0]
    except Unavailable as why:
        raise CannotRecord(str(why)) from None
    seconds = time.monotonic() - started
    graph = guest.graph_of(lines)
    version = next((line for line in graph if line.startswith("version ")), "")
    if not (m := re.search(r"Linux version (\S+) .*Debian (\S+) \(", version)):
        raise CannotRecord(f"{flavour}: the guest gave no graph; its last lines: {' | '.join(lines[-5:])}")
    uname, package_version = m[1], m[2]
    made = kept(graph, flavour, processor)
    if not made["calls"] or made["calls"][-1]["name"] != "exit":
        raise CannotRecord(f"{flavour}: the graph does not run from the program's exec to its exit")
    symbols = kallsyms(graph)
    seen = set(made["names"])
    return {"processor": processor, "flavour": flavour, "package": f"linux-image-{uname}",
            "version": package_version, "upstream": re.sub(r"[-+~].*", "", package_version), "suite": kernel.suite,
            "machine": " ".join(kernel.qemu), "boot_seconds": round(seconds), "lines": len(graph),
            "entry": [[symbol, symbols.get(symbol), symbol in seen] for symbol in ENTRY[(flavour, processor)]],
            **made}


def shipped(preset):
    """The program that ships of a preset: its GCC -Os build, stripped."""
    folder = build_folder(preset).resolve()
    return str(stripped(folder, folder / "shipped"))


def chain(kept, call, length=3):
    """A call's path from its own function (own_function) down: at each
    level the child with the most functions under it, interrupts' and page
    faults' left out. What the tests compare: the
    rest varies with what the kernel had cached and when a timer struck."""
    flat, here = kept["calls"][call]["nodes"], kept["calls"][call]["function"]
    depths, names = flat[0::2], flat[1::2]
    noise = set(kept["interrupts"]) | set(kept["faults"])

    ends, open_ = [len(depths)] * len(depths), []  # each node's: one past the last function under it
    for i, depth in enumerate(depths):
        while open_ and depths[open_[-1]] >= depth:
            ends[open_.pop()] = i
        open_.append(i)

    def children(i):
        j = i + 1
        while j < ends[i]:
            yield j
            j = ends[j]

    def size(i):  # the functions under i, less those an interrupt or a page fault ran
        return 1 + sum(size(c) for c in children(i) if names[c] not in noise)

    if here is None:
        return []
    path = [kept["names"][names[here]]]
    for _ in range(length - 1):
        wanted = [c for c in children(here) if names[c] not in noise and not EVENT.match(kept["names"][names[c]])]
        if not wanted:
            break
        here = max(wanted, key=lambda c: (size(c), -c))
        path.append(kept["names"][names[here]])
    return path


def record_all(presets, page):
    """Records each pair whose processor is among the presets (every pair by
    default), and writes the kernels into the page; a pair that cannot be
    recorded here is left out with its reason."""
    from . import page as pages
    kept, left_out = pages.embedded_kernels(page)
    wanted = [(p, f) for p, f in PAIRS if not presets or p in presets]

    programs, why_not = {}, {}
    for processor in dict.fromkeys(p for p, _ in wanted):  # built and installed first, one at a time
        try:
            programs[processor] = shipped(processor)
        except SystemExit as why:
            why_not[processor] = str(why)

    def one(pair):
        processor, flavour = pair
        if processor in why_not:
            return pair, why_not[processor]
        try:
            return pair, record(processor, flavour, programs[processor])
        except CannotRecord as why:
            return pair, str(why)
    with concurrent.futures.ThreadPoolExecutor(2) as pool:  # two kernels at a time
        for (processor, flavour), made in pool.map(one, wanted):
            name = f"{processor} on {flavour}"
            if isinstance(made, str):
                if any((k["processor"], k["flavour"]) == (processor, flavour) for k in kept):
                    print(f"{name}: the page's record kept, not recorded again here: {made}")
                else:
                    left_out[name] = made
                    print(f"{name}: left out: {made}")
                continue
            left_out.pop(name, None)
            kept = [k for k in kept if (k["processor"], k["flavour"]) != (processor, flavour)] + [made]
            print(f"{name}: {made['package']} {made['version']}, booted and run in {made['boot_seconds']} s, "
                  f"{made['lines']} lines, calls: " + ", ".join(f"{c['name']} {len(c['nodes']) // 2}"
                                                              for c in made["calls"]), flush=True)
    kept.sort(key=lambda k: PAIRS.index((k["processor"], k["flavour"])))
    pages.write_kernels(page, kept, left_out)
    print(json.dumps({"kernels": len(kept), "left_out": list(left_out)}))
