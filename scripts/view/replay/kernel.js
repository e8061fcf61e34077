"use strict";
// The kernel pane: at a trap, what the kernel ran for the call, as folds.
// The spine (the way in, then the way down to the device) is open and
// marked; everything else is folded under it with its count.

// The flavour each side shows, by processor: side 0 is the processor
// chosen, 1 the one beside it, 2 the kernels alone at the foot; so i386
// beside i386 can show amd64's compat entry beside 686's own.
const chosenKernel = [{}, {}, {}];
const kernelsOf = processor => KERNELS.kernels.filter(k => k.processor === processor);
// The processors with a kernel's side and no run: no recorder steps them (x32).
const kernelsAlone = () => [...new Set(KERNELS.kernels.map(k => k.processor))].filter(p => !(p in RUNS));
// The folds the learner opened or closed, by kernel and call: node -> open.
const keptFolds = new Map();
const foldsOf = (kernel, c) => {
  const key = `${kernel.processor}/${kernel.flavour}/${c}`;
  if (!keptFolds.has(key)) keptFolds.set(key, new Map());
  return keptFolds.get(key);
};

// A node and the functions that called it, innermost first.
function callers(call, i) {
  const found = [i];
  for (let j = i - 1, depth = call.depthOf[i]; j >= 0 && depth > 0; j--) {
    if (call.depthOf[j] < depth) { found.push(j); depth = call.depthOf[j]; }
  }
  return found;
}

// A call's nodes, worked out once: depth, name and where each one's subtree
// ends; the way in (the call's own function and those above it); the spine
// (the way in, and the way down from it to the device function).
function kernelCall(kernel, c) {
  const call = kernel.calls[c];
  if (call.depthOf) return call;
  const n = call.nodes.length / 2;
  call.depthOf = new Int32Array(n);
  call.nameOf = new Int32Array(n);
  for (let i = 0; i < n; i++) { call.depthOf[i] = call.nodes[2 * i]; call.nameOf[i] = call.nodes[2 * i + 1]; }
  call.end = new Int32Array(n);
  const open = [];
  for (let i = 0; i <= n; i++) {
    const depth = i < n ? call.depthOf[i] : -1;
    while (open.length && call.depthOf[open[open.length - 1]] >= depth) call.end[open.pop()] = i;
    if (i < n) open.push(i);
  }
  call.way = new Set(call.function === null ? [] : callers(call, call.function));
  call.spine = new Set([...call.way, ...(call.device === null || call.device === undefined ? [] :
                                         callers(call, call.device))]);
  call.spineNames = new Set([...call.spine].map(i => cName(kernel.names[call.nameOf[i]])));
  // Open at first: the spine, and the way to the tracer's line of the call
  // coming in (its number and arguments, as the kernel saw them).
  const enter = Array.from(call.nameOf).findIndex(n => /^sys_enter:/.test(kernel.names[n]));
  call.openAtFirst = new Set([...call.spine, ...(enter < 0 ? [] : callers(call, enter).slice(1))]);
  // Where the tracer shows nothing above the call's own function, the
  // architecture's way in is all untraced: nothing is coloured as its.
  call.untraced = call.way.size === 1;
  if (call.untraced) call.way.clear();
  call.mark = new Map(call.marks.map(([i, kind, ...more]) => [i, {kind, more}]));
  call.returned = call.nameOf.findIndex(n => /^sys_exit:/.test(kernel.names[n]));
  return call;
}

// What the recording marks a node as: "interrupt", "fault", "task" (other
// tasks' run, folded into it), or "".
const markOf = (call, i) => (call.mark.get(i) || {kind: ""}).kind;
// A marked node's words: at the top after the call returned, what struck
// as the program ran on towards its next trap (after exec, its first
// touches of its pages).
function markNote(call, i) {
  const what = {interrupt: "interrupt", fault: "page fault"}[markOf(call, i)];
  if (!what) return "";
  return call.depthOf[i] === 0 && call.returned >= 0 && i > call.returned ?
      ` (${what}, after the call returned, as the program ran)` : ` (${what})`;
}
function taskHTML(call, i) {
  const [tasks, functions] = call.mark.get(i).more;
  return `<div class="leaf task" data-node="${i}">another task ran here: ${escape(tasks)}, ${functions} ` +
         `function${functions === 1 ? "" : "s"} (the program was switched out and back)</div>`;
}

const isEvent = name => /^sys_(enter|exit):/.test(name);
// A function as its C source names it: without the compiler's suffixes
// (.constprop.0, .isra.0, .part.0), and the wrappers SYSCALL_DEFINE makes
// for each architecture (__x64_sys_write, __arm64_sys_write) as sys_write.
const cName = name => name.replace(/\..*$/, "").replace(/^__(?:[a-z0-9]+_)??(?:se_|do_)?sys_/, "sys_");
// A function's definition in that Linux version's source, by its C name
// (SYSCALL_DEFINE's wrappers are indexed as sys_NAME).
const sourceLink = (kernel, name) =>
  `https://elixir.bootlin.com/linux/v${kernel.upstream}/A/ident/${encodeURIComponent(cName(name))}`;

// One line beside what a learner meets, in the page's words.
const WHY = {
  schedule: "the program waited, or gave way: the kernel ran another task here and came back",
  get_random_u16: "the kernel stack's offset drawn anew for each call, so that no one can predict where it lies",
  exit_mmap: "the shell's old memory freed: exec replaces the shell's program with this one",
  elf_map: "the program's file mapped into memory, segment by segment",
  setup_arg_pages: "the new stack set up, with the arguments and environment on it",
  do_exit: "the process ends: its memory, files and the rest given back",
  cortex_a76_erratum_1463225_svc_handler: "a workaround for a known flaw (an erratum) of Arm's Cortex-A76, " +
      "checked on every call's way in; on other processors it does nothing",
  user_exit_callable: "the kernel notes that this processor has left the program for the kernel " +
      "(user_enter_callable, at the end: that it goes back)",
  exit_to_user_mode_prepare: "on the way back to the program: work kept for that moment (a signal to deliver, " +
      "another task to run first)",
  do_notify_resume: "on the way back to the program: work kept for that moment (a signal to deliver, another " +
      "task to run first)",
};
function whyText(kernel, call, i, name, said) {
  if (i === call.device) {
    const [, what] = [...kernel.device.write, ...kernel.device.read].find(([f]) => f === cName(name)) || [];
    return what ? `${call.name === "read" ? "the bytes come in here" : "the bytes leave here"}: ${cName(name)} ` +
                  `${what}${callers(call, i).some(j => markOf(call, j) === "interrupt") ?
                    " (here in an interrupt that struck during the call)" : ""}` : "";
  }
  if (/^sys_enter:/.test(name)) {
    const used = {write: 3, read: 3, execve: 3, exit: 1}[call.name];
    return `the tracer's record of the call coming in: NR and the call's number, then the six argument ` +
           `registers as the kernel saved them, in hexadecimal` +
           `${used ? `; ${call.name} reads ${used === 1 ? "the first" : `the first ${used}`}, the ` +
           "rest are whatever the registers held" : ""}`;
  }
  if (/^sys_exit:/.test(name)) return "the call going back: its number and its result";
  const kind = {interrupt: "interrupt", fault: "page fault"}[markOf(call, i)] || cName(name);
  if (said.has(kind)) return "";  // once a tree: the first is enough
  said.add(kind);
  return {interrupt: "an interrupt: a timer or a device struck while the call ran, and the kernel ran its " +
                     "handler here", "page fault": "a page fault: a page touched for the first time, which the " +
                     "kernel brought in"}[kind] || WHY[kind] || "";
}

// One node: a leaf, or a fold with its children drawn when it is opened.
function nodeHTML(kernel, c, i, marks) {
  const call = kernel.calls[c], name = kernel.names[call.nameOf[i]], why = whyText(kernel, call, i, name, marks.said);
  const said = why ? `<span class="why"> · ${escape(why)}</span>` : "";
  if (isEvent(name)) return `<div class="event">${escape(name)}${said}</div>`;
  if (markOf(call, i) === "task") return taskHTML(call, i);
  const spine = call.spine.has(i);
  const kinds = [call.way.has(i) ? "way" : "", spine ? "spine" : "", i === call.device ? "device" : "",
                 markOf(call, i) === "interrupt" ? "irq" : "", markOf(call, i) === "fault" ? "fault" : "",
                 spine && marks.both && marks.both.has(cName(name)) ? "both" : ""];
  const note = markNote(call, i);
  const label = `<a class="${kinds.filter(Boolean).join(" ")}" href="${sourceLink(kernel, name)}" target="_blank" ` +
      `rel="noopener" ` +
      `title="${escape(name)} in Linux ${escape(kernel.upstream)}'s source">${escape(name)}</a>${note}`;
  if (call.end[i] === i + 1) return `<div class="leaf" data-node="${i}">${label}${said}</div>`;
  const open = marks.open(i);
  return `<details data-node="${i}"${open ? " open" : ""}><summary>${label} <span class="count">` +
         `${call.end[i] - i - 1}</span>${said}</summary>${open ? childrenHTML(kernel, c, i, marks) : ""}</details>`;
}
function childrenHTML(kernel, c, i, marks) {
  const call = kernel.calls[c], parts = [];
  for (let j = i + 1; j < (i < 0 ? call.depthOf.length : call.end[i]); j = call.end[j]) {
    parts.push(nodeHTML(kernel, c, j, marks));
  }
  return parts.join("");
}

// Which folds are open: those the learner opened or closed in this call as
// they were left, the rest as at first.
function openFolds(kernel, c) {
  const call = kernel.calls[c], kept = foldsOf(kernel, c);
  return i => kept.has(i) ? kept.get(i) : call.openAtFirst.has(i);
}

// How many functions the first node of a name in a call ran, itself included.
function sizeOf(kernel, call, name) {
  const i = Array.from(call.nameOf).findIndex(n => kernel.names[n] === name);
  return i < 0 ? 0 : call.end[i] - i;
}

// What the call is, in one line: [before, the call, after], where a narrow
// pane leaves out the words before and after.
function callTitle(kernel, c) {
  const call = kernelCall(kernel, c), result = call.result === null ? "" : ` = ${call.result}`;
  return c === 0 ? ["", "exec", ", before the first instruction"] :
      call.name === "exit" ? ["", "exit", ", and the process's teardown"] : [`call ${c}: `, call.name + result, ""];
}

// A line under the header where the call itself needs one: exec's, which
// is the shell's call by its own entry; a call whose way in the tracer does
// not show at all.
function callNote(kernel, c) {
  const call = kernelCall(kernel, c), notes = [];
  const entry = (c === 0 ? kernel.exec_entry : kernel.entry).map(([symbol]) => symbol).join(", then ");
  if (c === 0) {
    const freed = sizeOf(kernel, call, "exit_mmap");
    const loading = ["elf_map", "setup_arg_pages"].map(name => [name, sizeOf(kernel, call, name)])
        .filter(([, size]) => size).map(([name, size]) => `${name} ${size.toLocaleString("en")}`).join(", ");
    notes.push(`Exec loads the program and starts it: it is the shell's call, entered at ${entry}.`);
    if (freed) {
      notes.push(`Most of exec is freeing the shell's old memory: exit_mmap ran ${freed.toLocaleString("en")} of ` +
                 `its ${call.depthOf.length.toLocaleString("en")} functions; loading the program is small beside it` +
                 `${loading ? ` (${loading})` : ""}.`);
    }
  }
  if (call.untraced) {
    notes.push(`This architecture's way in is all untraced (${entry}): the first function the tracer shows is ` +
               "the call's own.");
  }
  if (call.device === null && ["read", "write"].includes(call.name)) {
    notes.push("The way down to the device is not in this call's graph.");
  }
  return notes.join(" ");
}

function kernelTree(kernel, c, both) {
  const call = kernelCall(kernel, c), note = callNote(kernel, c);
  const marks = {open: openFolds(kernel, c), both, said: new Set()};
  return `${note ? `<p class="callnote">${escape(note)}</p>` : ""}<div class="tree" ` +
         `data-kernel="${escape(kernel.processor + "/" + kernel.flavour)}" data-call="${c}">` +
         `${childrenHTML(kernel, c, -1, marks)}</div>`;
}

// What the kernel ran before the first function the tracer shows.
function entryText(kernel) {
  const named = kernel.entry.map(([symbol, address, seen]) => `${symbol}${address ? ` (at ${address} in that boot)` : ""}` +
      (seen ? "" : address ? ", not traced" : ", not in this kernel's symbol table"));
  return `From the trap the kernel enters at ${named.join(", then ")}: the function graph tracer (the kernel's ` +
         `own, which logs each function as it is entered and left) does not see code the kernel writes in assembly ` +
         `or marks noinstr or notrace, so the graph starts below it, and it ends before the return to the program. ` +
         `The program reads the console and writes to it, a terminal (the guest's serial port), as a person would ` +
         `type and read. Names link to that function in Linux ${escape(kernel.upstream)}'s source, in a new tab.`;
}

// The pane's header: one line at any width (the flavour, the call, a way to
// its device function; the call's words cut short where the pane is narrow,
// whole in their tooltip), and the rest folded under "about".
function kernelHeader(kernel, all, side, c, both) {
  const options = all.map(k => `<option value="${escape(k.flavour)}"${k === kernel ? " selected" : ""}>` +
                                `${escape(k.flavour)}</option>`).join("");
  const flavour = all.length > 1 ? `<select class="flavour" data-processor="${escape(kernel.processor)}" ` +
      `data-side="${side}" aria-label="the kernel's flavour">${options}</select>` : escape(kernel.flavour);
  const call = c === null ? null : kernelCall(kernel, c);
  const device = call && call.device !== null && call.device !== undefined ?
      `<button class="to-device" title="the function where the bytes ${call.name === "read" ? "come in from" :
      "leave for"} the device: show it in the tree">↓ <span class="narrow-out">device: </span>` +
      `${escape(kernel.names[call.nameOf[call.device]])}</button>` : "";
  const [before, title, after] = call ? callTitle(kernel, c) : [];
  const count = call ? `${after} · ${call.depthOf.length.toLocaleString("en")} functions` : "";
  const what = call ? `<b class="what" title="${escape(before + title + count)}">· <span class="narrow-out">` +
      `${escape(before)}</span>${escape(title)}<span class="narrow-out">${escape(count)}</span></b>` : "";
  return `<div class="khead"><h2><span class="phone-out">The kernel: </span>${flavour}</h2>${what}${device}` +
         `<details class="kmore"><summary>about</summary>` +
         `<p class="note">Debian's ${escape(kernel.package)} ${escape(kernel.version)} (${escape(kernel.suite)}), ` +
         `under ${escape(kernel.machine)}, by its function_graph tracer, durations left out (they would be the ` +
         `emulator's). ${entryText(kernel)}</p><p class="note"><span class="way">Blue</span>: the way in the tracer ` +
         `shows, above the call's own function (none where the architecture's part is untraced); below it the ` +
         `kernel's generic code. <i>Another task ran here</i>: where the program was switched out and back, the ` +
         `other tasks' functions folded into one line. <b>Bold</b>: the spine, ` +
         `from the trap down to the function that hands the bytes to the device, open; the rest folded, with ` +
         `the count of functions under each.${both ? ' <span class="both">Underlined</span>: on both ' +
         "kernels' spines, by the function's name in C." : ""}</p></details></div>`;
}

// The kernel call a step of a run stands for: exec at the start, the k-th
// trap's call, exit's at the end; null elsewhere.
function kernelCallAt(run, s, state) {
  if (s === 0) return 0;
  if (state.ended) return run.callSteps.length;
  const k = run.callSteps.indexOf(s);
  return k < 0 ? null : k + 1;
}

function shownKernel(processor, side) {
  const all = kernelsOf(processor);
  return all.find(k => k.flavour === chosenKernel[side][processor]) || all[0];
}

// The functions on the other kernel's spine, by their names in C; null
// where the other side shows no call.
function spineNames(partner) {
  if (!partner || partner.c === null || !partner.kernel || partner.c >= partner.kernel.calls.length) return null;
  return kernelCall(partner.kernel, partner.c).spineNames;
}

function kernelPane(run, s, state, partner, side) {
  const all = kernelsOf(run.processor), kernel = shownKernel(run.processor, side);
  if (kernel && run.case !== "3") {
    return `<h2>The kernel</h2><p class="note">The kernel's graphs follow the run given 3 (choose that input to ` +
           "see them): this input's calls were not followed into the kernel.</p>";
  }
  if (!kernel) {
    const why = Object.entries(KERNELS.left_out).filter(([name]) => name.startsWith(run.processor + " on "))
        .map(([name, reason]) => `${name}: ${reason}`);
    return `<h2>The kernel</h2><p class="note">${why.length ? escape(why.join("; ")) : KERNELS.kernels.length ?
        `No kernel of Debian's that runs ${escape(run.processor)}'s programs is recorded here.` :
        "The kernels' graphs are being unpacked."}</p>`;
  }
  const c = kernelCallAt(run, s, state);
  if (c === null || c >= kernel.calls.length) {
    const calls = kernel.calls.map((call, k) => `<button class="to-call" data-call="${k}">` +
        `${k === 0 ? "exec" : `${k}: ${escape(call.name)}`}</button>`).join(" ");
    return kernelHeader(kernel, all, side, null, null) + `<p class="note">At a trap (keys <kbd>p</kbd> ` +
           `<kbd>n</kbd>), at the start and at the end: what the kernel ran for the call. Its calls: ${calls}</p>`;
  }
  const both = spineNames(partner);
  return kernelHeader(kernel, all, side, c, both) + kernelTree(kernel, c, both);
}

// A fold opened for the first time draws its children; a fold opened or
// closed is kept for its call.
document.addEventListener("toggle", event => {
  const fold = event.target;
  if (fold.tagName !== "DETAILS" || fold.dataset.node === undefined) return;
  const tree = fold.closest(".tree"), [processor, flavour] = tree.dataset.kernel.split("/");
  const kernel = KERNELS.kernels.find(k => k.processor === processor && k.flavour === flavour);
  const c = +tree.dataset.call, i = +fold.dataset.node;
  foldsOf(kernel, c).set(i, fold.open);
  if (!fold.open || fold.children.length > 1) return;
  fold.insertAdjacentHTML("beforeend", childrenHTML(kernel, c, i, {open: openFolds(kernel, c), both: null,
                                                                said: new Set()}));
}, true);
document.addEventListener("change", event => {
  if (!event.target.classList.contains("flavour")) return;
  chosenKernel[+event.target.dataset.side][event.target.dataset.processor] = event.target.value;
  if (event.target.closest("#kernel-only")) kernelOnly(); else show();
  event.target.blur();
});
// A call named in the pane: the run goes to it (exec to the start, the
// k-th call to the k-th trap, on either side of a pair).
document.addEventListener("click", event => {
  if (!event.target.classList.contains("to-call")) return;
  const k = +event.target.dataset.call;
  go(k === 0 ? 0 : current.callSteps[Math.min(k, current.callSteps.length) - 1]);
});
// The header's way to the device function: its row scrolled into the tree's view.
document.addEventListener("click", event => {
  if (!event.target.classList.contains("to-device")) return;
  const pane = event.target.closest(".kernel"), tree = pane.querySelector(".tree");
  const call = kernelCall(KERNELS.kernels.find(k => `${k.processor}/${k.flavour}` === tree.dataset.kernel),
                          +tree.dataset.call);
  const row = tree.querySelector(`[data-node="${call.device}"]`);
  if (row) tree.scrollTop += row.getBoundingClientRect().top - tree.getBoundingClientRect().top - 40;
});

// The kernels of processors that no recorder steps (x32): their calls alone.
function kernelOnly() {
  const alone = kernelsAlone(), into = $("kernel-only");
  into.hidden = !alone.length;
  if (!alone.length) return;
  const processor = alone.includes(into.dataset.processor) ? into.dataset.processor : alone[0];
  const kernel = shownKernel(processor, 2), c = Math.min(+(into.dataset.call || 0), kernel.calls.length - 1);
  const why = DATA.left_out[processor];
  const calls = kernel.calls.map((call, i) => `<option value="${i}"${i === c ? " selected" : ""}>` +
      `${i === 0 ? "exec" : `call ${i}: ${escape(call.name)}`}</option>`).join("");
  into.innerHTML = `<h2>${escape(processor)}, its kernel side alone${why ? ` (no instructions: ${escape(why)})` : ""}` +
      ` · call <select id="kernel-only-call">${calls}</select></h2>` +
      kernelHeader(kernel, kernelsOf(processor), 2, c, null) + kernelTree(kernel, c, null);
  into.dataset.processor = processor;
  $("kernel-only-call").onchange = event => { into.dataset.call = event.target.value; kernelOnly(); };
}
