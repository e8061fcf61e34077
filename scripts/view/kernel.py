"""Past the trap: each call of one run followed into the real kernel that
ran it.

The kernel test's guest (tests/guest.py) boots one of Debian's kernels under
qemu-system and runs the shipped program once more, the line "3" typed on
its console and its output on the same console, with the kernel's
function_graph tracer following the program's process: every kernel
function it ran from its exec to its exit, nested, each line with the task
that ran it, and the raw_syscalls events that mark where each call enters
and leaves. Here the graph is cut into the run's calls, and kept as the
page keeps it: a table of names, and for each call its functions in order,
each with its depth, and the nodes that are an interrupt's, a page fault's
or other tasks' run.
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
         ("armhf", "arm64"), ("armel", "arm64"), ("aarch64", "arm64-16k"), ("armhf", "arm64-16k"),
         ("armel", "arm64-16k"), ("armhf", "armmp-lpae"), ("armel", "armmp-lpae"), ("mipsel", "4kc-malta"),
         ("mips64el", "5kc-malta"), ("mipsel", "5kc-malta"), ("mipsn32el", "5kc-malta"), ("ppc64el", "powerpc64le"),
         ("s390x", "s390x"), ("riscv64", "riscv64"), ("loongarch64", "loong64")]
# Where each kernel enters from the trap, for a program of each ABI, before
# the first function the tracer can see (code the kernel writes in assembly
# or marks noinstr or notrace is not traced): named from that version's
# entry code; the guest looks each up in the kernel's symbol table,
# /proc/kallsyms, for its address in that boot (Debian's System.map is a
# stub that points to the -dbg package).
ENTRY = {
    ("amd64", "x86_64"): ["entry_SYSCALL_64", "do_syscall_64"],
    ("amd64", "x32"): ["entry_SYSCALL_64", "do_syscall_64"],
    # 6.1.y: int $0x80 as an IDT entry, whose asm stub clears the branch
    # history and jumps to the C entry.
    ("amd64", "i386"): ["asm_int80_emulation", "int80_emulation", "do_int80_emulation"],
    ("686", "i386"): ["entry_INT80_32", "do_int80_syscall_32"],
    ("arm64", "aarch64"): ["el0t_64_sync", "el0t_64_sync_handler", "el0_svc"],
    ("arm64-16k", "aarch64"): ["el0t_64_sync", "el0t_64_sync_handler", "el0_svc"],
    ("arm64", "armhf"): ["el0t_32_sync", "el0t_32_sync_handler", "el0_svc_compat"],
    ("arm64", "armel"): ["el0t_32_sync", "el0t_32_sync_handler", "el0_svc_compat"],
    ("arm64-16k", "armhf"): ["el0t_32_sync", "el0t_32_sync_handler", "el0_svc_compat"],
    ("arm64-16k", "armel"): ["el0t_32_sync", "el0t_32_sync_handler", "el0_svc_compat"],
    ("armmp-lpae", "armhf"): ["vector_swi"],
    ("armmp-lpae", "armel"): ["vector_swi"],
    ("4kc-malta", "mipsel"): ["handle_sys"],
    ("5kc-malta", "mips64el"): ["handle_sys64"],
    ("5kc-malta", "mipsel"): ["handle_sys"],  # the o32 entry of a 64-bit kernel
    ("5kc-malta", "mipsn32el"): ["handle_sysn32"],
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



# Where the shell's exec enters, where not by its ABI's ENTRY: a 32-bit x86
# kernel's shell (busybox) traps through the vDSO's sysenter, whose
# __do_fast_syscall_32 (arch/x86/entry/common.c, noinstr like the two
# before it) runs syscall_enter_from_user_mode_work.
EXEC_ENTRY = {"686": ["entry_SYSENTER_32", "do_SYSENTER_32", "do_fast_syscall_32", "__do_fast_syscall_32"]}


def exec_entry(flavour):
    return EXEC_ENTRY.get(flavour) or ENTRY[(flavour, guest.NATIVE[flavour])]


# What each kernel runs for a call of each ABI between the trap and the
# return, as the function that calls the dispatch in that version's entry
# code runs it (the tracer shows these at the top of the graph, below the
# untraced ENTRY): the work before the dispatch, the dispatch (the function
# that calls the call's own, or the call's own where the assembly calls it
# from its table), and the work on the way out. Names are matched whole, as
# patterns. Exec's call (call 0) is the shell's, by its kernel's native ABI.
X86_64 = (["syscall_trace_enter.constprop.0"], ["x64_sys_call"],  # arch/x86/entry/common.c, do_syscall_64
          ["syscall_exit_to_user_mode_prepare", "exit_to_user_mode_prepare"])
# arch/arm64/kernel/entry-common.c, el0_svc and el0_svc_compat: the
# erratum's handler, the SVE state's (6.12's el0_svc: fpsimd_syscall_enter
# reads its vector length, task_get_vl), the dispatch (syscall.c, which
# runs the tracepoints and the table's function under it), and
# exit_to_user_mode's pending work.
ARM64 = (["cortex_a76_erratum_1463225_svc_handler", "task_get_vl"], ["do_el0_svc"], ["do_notify_resume"])
ARM64_COMPAT = (ARM64[0], ["do_el0_svc_compat"], ARM64[2])
# arch/arm/kernel/entry-common.S, vector_swi: context tracking, then the
# traced path (__sys_trace), the table's function, and the way out
# (__sys_trace_return, ret_slow_syscall).
ARM = (["user_exit_callable", "syscall_trace_enter"], [r"(ksys|sys)_\w+"],
       ["syscall_trace_exit", "do_work_pending", "user_enter_callable"])
# arch/mips/kernel/scall*.S: syscall_trace_entry, the table's function,
# then entry.S's syscall_exit_partial and its work (syscall_trace_leave,
# work_resched's schedule, work_notifysig's do_notify_resume).
MIPS = (["syscall_trace_enter"], [r"(compat_|sysm?_)?sys_\w+|sysm_pipe|__sys_\w+"],
        ["syscall_trace_leave", "schedule", "do_notify_resume"])
WORK = {
    ("amd64", "x86_64"): X86_64,
    ("amd64", "x32"): (X86_64[0], ["x32_sys_call"], X86_64[2]),
    ("amd64", "i386"): (["syscall_enter_from_user_mode_work"], ["ia32_sys_call"], X86_64[2]),  # do_int80_emulation
    # arch/x86/entry/common.c, do_int80_syscall_32 (and, for the shell's
    # exec, __do_fast_syscall_32); kernel/entry/common.c's entry and exit
    # work, whose static syscall_exit_to_user_mode_prepare this build
    # inlines into the noinstr syscall_exit_to_user_mode, so that its
    # syscall_exit_work stands at the top.
    ("686", "i386"): (["syscall_enter_from_user_mode_work", "syscall_trace_enter.constprop.0"], ["ia32_sys_call"],
                      ["syscall_exit_work", "exit_to_user_mode_prepare"]),
    ("arm64", "aarch64"): ARM64, ("arm64-16k", "aarch64"): ARM64,
    ("arm64", "armhf"): ARM64_COMPAT, ("arm64", "armel"): ARM64_COMPAT,
    ("arm64-16k", "armhf"): ARM64_COMPAT, ("arm64-16k", "armel"): ARM64_COMPAT,
    ("armmp-lpae", "armhf"): ARM, ("armmp-lpae", "armel"): ARM,
    ("4kc-malta", "mipsel"): MIPS, ("5kc-malta", "mips64el"): MIPS, ("5kc-malta", "mipsel"): MIPS,
    ("5kc-malta", "mipsn32el"): MIPS,
    # arch/powerpc/kernel/syscall.c, system_call_exception (notrace), then
    # interrupt.c's syscall_exit_prepare and interrupt_exit_user_prepare_main
    # (notrace): the tracepoint's work, the pending work, the registers'
    # check. Beside them, the soft-mask and restart tables, which the
    # wrappers of an NMI-like interrupt (asm/interrupt.h,
    # interrupt_nmi_enter_prepare and interrupt_nmi_exit_prepare, untraced
    # and without irq_enter) look the interrupted address up in, where one
    # struck in the untraced exit.
    ("powerpc64le", "ppc64el"): (["do_syscall_trace_enter"], [r"sys_\w+"],
                                 ["do_syscall_trace_leave", "schedule", "do_notify_resume",
                                  "check_return_regs_valid", "search_kernel_restart_table",
                                  "search_kernel_soft_mask_table"]),
    # arch/s390/kernel/syscall.c, __do_syscall (noinstr) and do_syscall,
    # inlined in it: the entry work, the table's function, then
    # kernel/entry/common.c's exit work and exit_to_user_mode's FPU
    # registers.
    ("s390x", "s390x"): (["syscall_enter_from_user_mode_work"], [r"__s390x_(compat_)?sys_\w+"],
                         ["syscall_exit_to_user_mode_work", "__load_fpu_regs", "exit_to_user_mode_prepare"]),
    # arch/riscv/kernel/traps.c, do_trap_ecall_u (6.12, noinstr): the
    # entry work, the table's function, the kernel stack's next offset,
    # then kernel/entry/common.c's syscall_exit_to_user_mode and its work
    # (exit_to_user_mode_loop's, inlined there).
    ("riscv64", "riscv64"): (["syscall_trace_enter"], [r"__riscv_sys_\w+"],
                             ["get_random_u16", "syscall_exit_to_user_mode_prepare", "schedule", "task_work_run",
                              "mem_cgroup_handle_over_high", "blkcg_maybe_throttle_current",
                              "__rseq_handle_notify_resume", "arch_do_signal_or_restart"]),
    # arch/loongarch/kernel/syscall.c, do_syscall (noinstr, 7.2): the
    # table's function, then kernel/entry/common.c's exit_to_user_mode_loop
    # (inlined) and resume_user_mode_work's work. Beside them, the timer's
    # deferred rearming, which a syscall's return skips and an interrupt's
    # (irqentry_exit, untraced) runs after irq_exit_rcu: at the top where
    # one struck in the program.
    ("loong64", "loongarch64"): (["trace_syscall_enter"], [r"sys_\w+"],
                                 ["trace_syscall_exit", "schedule", "task_work_run", "mem_cgroup_handle_over_high",
                                  "blkcg_maybe_throttle_current", "__rseq_handle_slowpath",
                                  "arch_do_signal_or_restart", "__hrtimer_rearm_deferred"]),
}
# What each kernel's interrupt entry calls, where the tracer does not mark
# the interrupt (==========>): the entry code is untraced, and these are the
# functions it calls.
INTERRUPTS = {
    # arch/x86/include/asm/idtentry.h and irq_stack.h: the vector's handler
    # between irq_enter_rcu and irq_exit_rcu.
    "amd64": ["irq_enter_rcu", "irq_exit_rcu", r"__sysvec_\w+", "__common_interrupt"],
    # arch/arm64/kernel/entry-common.c, el0_interrupt and __el1_irq, whose
    # last step is the kernel's preemption check.
    "arm64": ["irq_enter_rcu", "irq_exit_rcu", "do_interrupt_handler", "arm64_preempt_schedule_irq"],
    # arch/powerpc/kernel/time.c, timer_interrupt, and irq.c, do_IRQ (both
    # notrace, asm/interrupt.h's interrupt_handler): irq_enter, the timer's
    # or the controller's handler, irq_exit; irq_64.c's replay of an
    # interrupt that struck while interrupts were soft-masked.
    "powerpc64le": ["irq_enter", "irq_exit", "__replay_soft_interrupts", "power_pmu_wants_prompt_pmi",
                    "hrtimer_interrupt", "irq_work_run", "__do_IRQ", "__do_irq"],
    # arch/arm/kernel/entry-armv.S, irq_handler: generic_handle_arch_irq
    # (untraced) runs irq_enter, the GIC's handler and irq_exit.
    "armmp-lpae": ["irq_enter", "irq_exit"],
    # arch/s390/kernel/irq.c, do_io_irq and do_ext_irq (noinstr).
    "s390x": ["irq_enter_rcu", "irq_exit_rcu", "do_irq_async"],
    # arch/riscv/kernel/traps.c, handle_riscv_irq (noinstr): the
    # interrupt controller's handler between them.
    "riscv64": ["irq_enter_rcu", "irq_exit_rcu", "riscv_intc_irq", "riscv_intc_aia_irq"],
    # arch/loongarch/kernel/traps.c, do_vint (noinstr).
    "loong64": ["irq_enter_rcu", "irq_exit_rcu", "handle_cpu_irq"],
    # arch/mips/kernel/genex.S, handle_int: plat_irq_dispatch.
    "4kc-malta": ["plat_irq_dispatch"], "5kc-malta": ["plat_irq_dispatch"],
}
INTERRUPTS["686"] = INTERRUPTS["amd64"]
INTERRUPTS["arm64-16k"] = INTERRUPTS["arm64"]
# Each kernel's page fault: the first function of it the tracer shows, and
# the functions the untraced fault entry calls after it.
FAULTS = {
    # arch/x86/mm/fault.c, do_user_addr_fault (inline, so notrace), 6.1:
    # the mm's lock and the VMA, the generic handler, the lock let go.
    "amd64": (["lock_mm_and_find_vma"], ["handle_mm_fault", "up_read"]),
    "arm64": (["do_mem_abort"], []),
    "powerpc64le": (["___do_page_fault"], []),
    "armmp-lpae": (["do_PrefetchAbort", "do_DataAbort"], []),  # arch/arm/mm/fault.c, from the abort vectors
    "4kc-malta": (["do_page_fault"], []), "5kc-malta": (["do_page_fault"], []),  # arch/mips/mm/fault.c
    "s390x": (["do_dat_exception", "do_protection_exception"], []),  # arch/s390/mm/fault.c
    "riscv64": (["handle_page_fault"], []),  # arch/riscv/mm/fault.c, from do_page_fault (noinstr)
    # arch/loongarch/mm/fault.c, do_page_fault and __do_page_fault (7.2:
    # __kprobes, not noinstr, yet the tracer shows neither): the VMA locked
    # without the mm's lock (or, failing that, with it), the generic
    # handler, the mm's lock let go (the VMA's, vma_end_read, is inline).
    "loong64": (["lock_vma_under_rcu", "lock_mm_and_find_vma"], ["handle_mm_fault", "up_read"]),
}
FAULTS["686"] = FAULTS["amd64"]
FAULTS["arm64-16k"] = FAULTS["arm64"]
# Each line of the graph: the task that ran it, as the tracer names it
# (funcgraph-proc: its command's first 7 characters, and its pid), then a
# function's entry, a leaf, a return, an event, or the tracer's own marks of
# an interrupt's entry and return; and the banner of a switch between tasks.
TASK = re.compile(r"^\s*(?P<task>\S+-(?P<pid>\d+))\s+\| (?P<rest>.*)$")
SWITCH = re.compile(r"^\s*(?:\d+\)\s+)?(?P<out>\S+-\d+)\s+=>\s+(?P<in>\S+-(?P<pid>\d+))\s*$")
LINE = re.compile(r"^(?P<indent> *)(?:(?P<open>[\w.$]+)\(\) \{|(?P<leaf>[\w.$]+)\(\);|\}(?: /\* (?P<tail>\S+) \*/)?|"
                  r"/\* (?P<event>.*) \*/|(?P<irq>==========>)|(?P<back><==========))\s*$")
ENTER = re.compile(r"sys_enter: NR (\d+) ")
EVENT = re.compile(r"sys_(enter|exit): ")
EXIT = re.compile(r"sys_exit: NR (-?\d+) = (-?\d+)")


class CannotRecord(Exception):
    """Why a kernel's graph cannot be recorded here: one line."""


def program_task(lines):
    """The program's pid: the task of the first call event (the tracer
    records events for the program's process alone, set_event_pid)."""
    for line in lines:
        if (m := TASK.match(line)) and (ev := LINE.match(m["rest"])) and ev["event"] and EVENT.match(ev["event"]):
            return m["pid"]
    raise CannotRecord("the graph has no call event")


def nodes(lines):
    """The program's graph as [depth, name, mark] in the order the kernel
    ran them, each function at the depth the tracer gives it (the task's
    own count: an interrupt's functions nest where it struck, and the
    program's depth goes on where it was when it runs again). An event
    ("sys_enter: NR 1 (...)") is a node of its own, named by its text, in
    the function it came in. The tracer's interrupt mark (==========>)
    marks the function after it "interrupt". Where other tasks ran (the
    tracer lets some of their lines in around a switch), their lines are
    one node at the depth where the program's next function would have
    been, named by the tasks, marked ["task", the number of functions they
    entered]. Each line's task must be the one the last switch banner
    brought in."""
    ours, found, inside, running, interrupted = program_task(lines), [], 0, None, False
    for line in lines:
        if m := SWITCH.match(line):
            running = m["pid"]
            continue
        if not (m := TASK.match(line)) or not (part := LINE.match(m["rest"])):
            continue
        if running is not None and m["pid"] != running:
            raise CannotRecord(f"a line of {m['task']} after the tracer's switch to another task: {line.strip()}")
        running = m["pid"]
        if m["pid"] != ours:
            if not (found and found[-1][2] and found[-1][2][0] == "task" and found[-1][0] == inside):
                found.append([inside, m["task"], ["task", 0]])
            elif m["task"] not in found[-1][1].split(", "):
                found[-1][1] += ", " + m["task"]
            found[-1][2][1] += bool(part["open"] or part["leaf"])
            continue
        depth = len(part["indent"]) // 2
        if part["open"] or part["leaf"]:
            found.append([depth, part["open"] or part["leaf"], "interrupt" if interrupted else None])
            inside, interrupted = depth + (1 if part["open"] else 0), False
        elif part["event"] is not None:
            found.append([inside, part["event"], None])
        elif part["irq"]:
            interrupted = True
        elif not part["back"]:  # a return, at the depth of the function it ends
            inside = depth
    return found


def named(name, patterns):
    return any(re.fullmatch(pattern, name) for pattern in patterns)


def marked(found, flavour):
    """The nodes with interrupts and page faults marked where the tracer
    did not mark them: a function the flavour's interrupt entry calls
    (INTERRUPTS), a page fault's first function (FAULTS) and the functions
    the fault's entry calls after it, beside it. Nothing inside an
    interrupt is marked again, nor a fault inside a fault; an interrupt
    that struck in a fault is one, and another task's run stays a fold."""
    interrupts, (faults, fault_rest) = INTERRUPTS[flavour], FAULTS[flavour]
    within = []  # the marks of the functions open at each depth
    faulting = None  # the depth of a fault's functions, while they go on
    for node in found:
        depth, name, mark = node
        del within[depth:]
        if "interrupt" in within and not isinstance(mark, list):
            node[2] = None
        elif mark is None and EVENT.match(name) is None:
            if named(name, interrupts):
                node[2] = "interrupt"
            elif "fault" not in within and (named(name, faults) or faulting == depth and named(name, fault_rest)):
                node[2], faulting = "fault", depth
        if node[2] != "fault" and (faulting is None or depth <= faulting):
            faulting = None
        within += [None] * (depth - len(within)) + [node[2] if isinstance(node[2], str) else None]
    return found


def calls(lines, flavour, processor):
    """The graph from the program's exec to its exit, as the run's calls:
    each from the entry work before its dispatch (WORK) to the last
    function before the next one's entry work: its own exit work, then the
    interrupts and page faults that struck while the program ran before
    its next trap. Each with its number, name and result, and its nodes as
    [depth, name, mark]. A top-level function that is none of the
    flavour's entry, dispatch or exit work, nor an interrupt's or a fault's,
    stops the recording with its name."""
    read, write, exit_, _ = guest.NUMBERS[processor]
    execve = guest.NUMBERS[guest.NATIVE[flavour]][3]
    names = {read: "read", write: "write", exit_: "exit", execve: "execve"}
    before, dispatch, after = (mine + native for mine, native in
                               zip(WORK[(flavour, processor)], WORK[(flavour, guest.NATIVE[flavour])]))
    found = marked(nodes(lines), flavour)
    tops = [i for i, (depth, name, mark) in enumerate(found) if depth == 0 and mark is None and not EVENT.match(name)]
    starts = []  # where each call's entry work begins, and its number
    for i, (depth, name, _) in enumerate(found):
        if not (m := ENTER.match(name)) or not starts and int(m[1]) != execve:
            continue  # the shell's own calls before it runs the program
        k = max((k for k, top in enumerate(tops) if top <= i), default=None)
        if k is None or not named(found[tops[k]][1], before + dispatch):
            raise CannotRecord(f"{flavour}: the call {m[1]} enters in {found[tops[k]][1] if k is not None else '?'}, "
                               f"neither entry work nor dispatch")
        while k > 0 and named(found[tops[k - 1]][1], before):
            k -= 1  # (an interrupt that struck between entry work is the call's; one before it, the last call's)
        starts.append((tops[k], int(m[1])))
    if not starts:
        raise CannotRecord(f"{flavour}: the graph has no exec of the program")
    for i in tops:
        if i >= starts[0][0] and not named(found[i][1], before + dispatch + after):
            raise CannotRecord(f"{flavour}: {found[i][1]} at the top of the graph is none of {processor}'s entry, "
                               f"dispatch or exit work, nor an interrupt's or a page fault's")
    if len({found[start][1] for start, _ in starts[1:]}) > 1:  # exit's too, which never returns
        raise CannotRecord(f"{flavour}: the program's traps open otherwise: "
                           + ", ".join(dict.fromkeys(found[start][1] for start, _ in starts[1:])))
    made = []
    for n, (start, number) in enumerate(starts):
        end = starts[n + 1][0] if n + 1 < len(starts) else len(found)
        part = found[start:end]
        result = next((int(m[2]) for _, name, _ in part if (m := EXIT.match(name))), None)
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
        if (found := next((i for i, (_, n, _) in enumerate(nodes) if re.search(wanted, n)), None)) is not None:
            return found
    return None


def kept(graph, flavour, processor):
    """The calls of a graph (the guest's lines, "@@ graph " taken off) as
    the page keeps them: a table of names; for each call its number, name,
    result, the node of its own function, its nodes as depth and name,
    flat, and its marks: [node, "interrupt"], [node, "fault"], or [node,
    "task", the tasks' names, the functions they ran] for a fold of other
    tasks' run."""
    made = calls(graph, flavour, processor)
    names, index = [], {}
    for call in made:
        flat, marks = [], []
        call["function"] = own_function(call["nodes"], call["name"])
        for i, (depth, name, mark) in enumerate(call["nodes"]):
            if mark:
                marks.append([i, mark] if isinstance(mark, str) else [i, mark[0], name, mark[1]])
                name = "another task" if isinstance(mark, list) else name
            if name not in index:
                index[name] = len(names)
                names.append(name)
            flat += [depth, index[name]]
        call["nodes"], call["marks"] = flat, marks
    return {"names": names, "calls": made}


def record(processor, flavour, program):
    """One kernel's graph of the program's run, as the page keeps it."""
    kernel = guest.KERNELS[flavour]
    started = time.monotonic()
    try:
        lines = guest.boot(flavour, [program], [], graph=0,
                           symbols=dict.fromkeys(ENTRY[(flavour, processor)] + exec_entry(flavour)))[0]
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
    ours = program_task(graph)
    # What the tracer itself said: its switch banners, and its marks of an
    # interrupt's entry in the program's lines.
    witnesses = {"switches": sum(1 for line in graph if SWITCH.match(line)),
                 "interrupt_marks": sum(1 for line in graph if (m := TASK.match(line)) and m["pid"] == ours
                                        and (part := LINE.match(m["rest"])) and part["irq"])}
    return {"processor": processor, "flavour": flavour, "package": f"linux-image-{uname}",
            "version": package_version, "upstream": re.sub(r"[-+~].*", "", package_version), "suite": kernel.suite,
            "machine": " ".join(kernel.qemu), "boot_seconds": round(seconds), "lines": len(graph),
            **{key: [[symbol, symbols.get(symbol), symbol in seen] for symbol in entry]
               for key, entry in (("entry", ENTRY[(flavour, processor)]), ("exec_entry", exec_entry(flavour)))},
            "witnesses": witnesses, **made}


def shipped(preset):
    """The program that ships of a preset: its GCC -Os build, stripped."""
    folder = build_folder(preset).resolve()
    return str(stripped(folder, folder / "shipped"))


def chain(kept, call, length=3):
    """A call's path from its own function (own_function) down: at each
    level the child with the most functions under it, interrupts', page
    faults' and other tasks' left out. What the tests compare: the rest
    varies with what the kernel had cached and when a timer struck."""
    flat, here = kept["calls"][call]["nodes"], kept["calls"][call]["function"]
    depths, names = flat[0::2], flat[1::2]
    noise = {mark[0] for mark in kept["calls"][call]["marks"]}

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
        return 1 + sum(size(c) for c in children(i) if c not in noise)

    if here is None:
        return []
    path = [kept["names"][names[here]]]
    for _ in range(length - 1):
        wanted = [c for c in children(here) if c not in noise and not EVENT.match(kept["names"][names[c]])]
        if not wanted:
            break
        here = max(wanted, key=lambda c: (size(c), -c))
        path.append(kept["names"][names[here]])
    return path


def tree(call, names):
    """A kept call's nodes: depth, name, mark ("interrupt", "fault",
    "task" or None) and where each one's subtree ends."""
    depths, named = call["nodes"][0::2], [names[n] for n in call["nodes"][1::2]]
    marks = {mark[0]: mark[1] for mark in call["marks"]}
    ends, open_ = [len(depths)] * len(depths), []
    for i, depth in enumerate(depths):
        while open_ and depths[open_[-1]] >= depth:
            ends[open_.pop()] = i
        open_.append(i)
    return [(depth, name, marks.get(i), end) for i, (depth, name, end) in enumerate(zip(depths, named, ends))]


def groups(nodes, kind):
    """The runs of sibling nodes marked kind, each one interrupt or fault:
    [[first, one past the last one's subtree]]."""
    found = []
    for i, (depth, _, mark, end) in enumerate(nodes):
        if mark != kind:
            continue
        if found and found[-1][1] == i and nodes[found[-1][0]][0] == depth:
            found[-1][1] = end
        else:
            found.append([i, end])
    return found


def marked_totals(kept):
    """Over a kernel's calls: the functions other tasks ran where the
    program was switched out, the interrupts and the page faults."""
    calls = [tree(call, kept["names"]) for call in kept["calls"]]
    return [sum(mark[3] for call in kept["calls"] for mark in call["marks"] if mark[1] == "task"),
            *(sum(len(groups(nodes, kind)) for nodes in calls) for kind in ("interrupt", "fault"))]


def marked_counts(call):
    """A call's marks, counted: "2 interrupt", "1 task (14 functions)"."""
    kinds = [mark[1] for mark in call["marks"]]
    other = sum(mark[3] for mark in call["marks"] if mark[1] == "task")
    return [f"{kinds.count(kind)} {kind}" + (f" ({other} functions)" if kind == "task" else "")
            for kind in dict.fromkeys(kinds)]


def record_all(presets, page):
    """Records each pair whose processor is among the presets (every pair by
    default), and writes the kernels into the page; a pair that cannot be
    recorded here is left out with its reason."""
    from . import page as pages
    kept, left_out = pages.embedded_kernels(page)
    kept = [k for k in kept if all("marks" in call for call in k["calls"])]  # an older recording's shape goes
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
                  f"{made['lines']} lines, {made['witnesses']}, calls: " + ", ".join(
                      f"{c['name']} {len(c['nodes']) // 2} ({', '.join(marked_counts(c))})" for c in made["calls"]),
                  flush=True)
    kept.sort(key=lambda k: PAIRS.index((k["processor"], k["flavour"])))
    pages.write_kernels(page, kept, left_out)
    print(json.dumps({"kernels": len(kept), "left_out": list(left_out)}))
