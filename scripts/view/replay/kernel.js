"use strict";
// The kernel pane: at a trap, what the kernel ran for the call, as folds.
const chosenKernel = {};  // processor -> flavour shown
const kernelsOf = processor => KERNELS.kernels.filter(k => k.processor === processor);
// The processors with a kernel's side and no run: no recorder steps them (x32).
const kernelsAlone = () => [...new Set(KERNELS.kernels.map(k => k.processor))].filter(p => !(p in RUNS));

// A call's nodes, worked out once: depth, name and where each one's subtree
// ends; the way in (the call's own function and those above it).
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
  call.way = new Set();
  if (call.function !== null) {
    call.way.add(call.function);
    for (let i = call.function - 1, depth = call.depthOf[call.function]; i >= 0 && depth > 0; i--) {
      if (call.depthOf[i] < depth) { call.way.add(i); depth = call.depthOf[i]; }
    }
  }
  // Where the tracer shows nothing above the call's own function, the
  // architecture's way in is all untraced: nothing is coloured as its.
  call.untraced = call.way.size === 1;
  if (call.untraced) call.way.clear();
  call.mark = new Map(call.marks.map(([i, kind, ...more]) => [i, {kind, more}]));
  call.returned = call.nameOf.findIndex(n => /^sys_exit:/.test(kernel.names[n]));
  return call;
}

// A node the recording marks: an interrupt, a page fault, or other tasks'
// run folded into one line.
function markNote(call, i) {
  const mark = call.mark.get(i);
  if (!mark) return "";
  const what = mark.kind === "interrupt" ? "interrupt" : "page fault";
  // After the call returned, at the top: what struck as the program ran on
  // towards its next trap (after exec, its first touches of its pages).
  return call.depthOf[i] === 0 && call.returned >= 0 && i > call.returned ?
      ` (${what}, after the call returned, as the program ran)` : ` (${what})`;
}
function taskHTML(call, i) {
  const [tasks, functions] = call.mark.get(i).more;
  return `<div class="leaf task">another task ran here: ${escape(tasks)}, ${functions} ` +
         `function${functions === 1 ? "" : "s"} (the program was switched out and back)</div>`;
}

const isEvent = name => /^sys_(enter|exit):/.test(name);
// A function's definition in that Linux version's source; a call's own
// function made by SYSCALL_DEFINE under an architecture's wrapper
// (__x64_sys_write, __arm64_sys_write, __ia32_sys_write) is indexed as
// sys_write.
const sourceLink = (kernel, name) => `https://elixir.bootlin.com/linux/v${kernel.upstream}/A/ident/` +
    encodeURIComponent(name.replace(/\..*$/, "").replace(/^__[a-z0-9]+_((?:compat_)?sys_\w+)$/, "$1"));

// One node: a leaf, or a fold with its children drawn when it is opened.
function nodeHTML(kernel, c, i, marks) {
  const call = kernel.calls[c], name = kernel.names[call.nameOf[i]];
  if (isEvent(name)) return `<div class="event">${escape(name)}</div>`;
  const mark = call.mark.get(i);
  if (mark && mark.kind === "task") return taskHTML(call, i);
  const kinds = [call.way.has(i) ? "way" : "", mark && mark.kind === "interrupt" ? "irq" : "",
                 mark && mark.kind === "fault" ? "fault" : "", marks.both && marks.both.has(name) ? "both" : ""];
  const note = markNote(call, i);
  const label = `<a class="${kinds.filter(Boolean).join(" ")}" href="${sourceLink(kernel, name)}" target="_blank" ` +
      `rel="noopener" ` +
      `title="${escape(name)} in Linux ${escape(kernel.upstream)}'s source">${escape(name)}</a>${note}`;
  if (call.end[i] === i + 1) return `<div class="leaf">${label}</div>`;
  const open = marks.open(i);
  return `<details data-node="${i}"${open ? " open" : ""}><summary>${label} <span class="count">` +
         `${call.end[i] - i - 1}</span></summary>${open ? childrenHTML(kernel, c, i, marks) : ""}</details>`;
}
function childrenHTML(kernel, c, i, marks) {
  const call = kernel.calls[c], parts = [];
  for (let j = i + 1; j < (i < 0 ? call.depthOf.length : call.end[i]); j = call.end[j]) {
    parts.push(nodeHTML(kernel, c, j, marks));
  }
  return parts.join("");
}

// Which folds are open at first: the way in always; in a read or a write,
// everything but interrupts, unless it ran thousands of functions (a
// kernel that first met the terminal then); exec's loading and exit's
// teardown folded.
function openAtFirst(kernel, c) {
  const call = kernel.calls[c], whole = !["execve", "exit"].includes(call.name) && call.depthOf.length < 2000;
  return i => call.way.has(i) || whole && !call.mark.has(i) && call.depthOf[i] < 40;
}

function kernelTree(kernel, c, both) {
  const call = kernelCall(kernel, c);
  const marks = {open: openAtFirst(kernel, c), both};
  const result = call.result === null ? "" : ` = ${call.result}`;
  const what = c === 0 ? "exec, which loads the program and starts it (before its first instruction)" :
      call.name === "exit" ? "exit, and the process's teardown" : `call ${c}: ${call.name}${result}`;
  return `<p><b>${escape(what)}</b> · ${call.depthOf.length} kernel functions · ${wayText(kernel, c)}` +
         `${both ? ' · <span class="both">underlined</span>: the other processor\'s kernel ran it too' : ""}</p>` +
         `<div class="tree" data-kernel="${escape(kernel.processor + "/" + kernel.flavour)}" data-call="${c}">` +
         `${childrenHTML(kernel, c, -1, marks)}</div>`;
}

// What blue means in a call, and where the architecture's part is all
// untraced, that it is; exec's call is the shell's, by its own entry.
function wayText(kernel, c) {
  const call = kernel.calls[c], entry = c === 0 ? kernel.exec_entry : kernel.entry;
  const names = entry.map(e => e[0]).join(", then ");
  const by = c === 0 ? ` · the shell's call, entered at ${names}` : "";
  return (call.untraced ? `this architecture's way in is all untraced (${escape(names)}): the first function ` +
          `the tracer shows is the call's own` :
          `<span class="way">blue</span>: the way in the tracer shows, above the call's own function`) +
         `; below it the kernel's generic code${escape(by)}`;
}

// What the kernel ran before the first function the tracer shows.
function entryText(kernel) {
  const named = kernel.entry.map(([symbol, address, seen]) => `${symbol}${address ? ` (at ${address} in that boot)` : ""}` +
      (seen ? "" : address ? ", not traced" : ", not in this kernel's symbol table"));
  return `From the trap the kernel enters at ${named.join(", then ")}: the tracer does not see code the kernel ` +
         `writes in assembly or marks noinstr or notrace, so the graph starts below it, and it ends before the ` +
         `return to the program. The program reads the console and writes to it, a terminal (the guest's serial ` +
         `port), as a person would type and read. Names link to that function in Linux ` +
         `${escape(kernel.upstream)}'s source, in a new tab.`;
}

function kernelHeader(kernel, all) {
  const choice = all.length > 1 ? `<select class="flavour" data-processor="${escape(kernel.processor)}">` +
      all.map(k => `<option value="${escape(k.flavour)}"${k === kernel ? " selected" : ""}>${escape(k.flavour)}</option>`)
          .join("") + "</select> " : "";
  return `<h2>The kernel: ${choice}${escape(kernel.flavour)} · Debian's ${escape(kernel.package)} ` +
         `${escape(kernel.version)} (${escape(kernel.suite)}), under ${escape(kernel.machine)} · by its ` +
         `function_graph tracer, durations left out (they would be the emulator's)</h2>` +
         `<p class="note">${entryText(kernel)}</p>`;
}

// The kernel call a step of a run stands for: exec at the start, the k-th
// trap's call, exit's at the end; null elsewhere.
function kernelCallAt(run, s, state) {
  if (s === 0) return 0;
  if (state.ended) return run.callSteps.length;
  const k = run.callSteps.indexOf(s);
  return k < 0 ? null : k + 1;
}

function shownKernel(processor) {
  const all = kernelsOf(processor);
  return all.find(k => k.flavour === chosenKernel[processor]) || all[0];
}

function kernelPane(run, s, state, partner) {
  const all = kernelsOf(run.processor), kernel = shownKernel(run.processor);
  if (!kernel) {
    const why = Object.entries(KERNELS.left_out).filter(([name]) => name.startsWith(run.processor + " on "))
        .map(([name, reason]) => `${name}: ${reason}`);
    return `<h2>The kernel</h2><p class="note">${why.length ? escape(why.join("; ")) : KERNELS.kernels.length ?
        `No kernel of Debian's that runs ${escape(run.processor)}'s programs is recorded here.` :
        "The kernels' graphs are being unpacked."}</p>`;
  }
  const c = kernelCallAt(run, s, state);
  if (c === null || c >= kernel.calls.length) {
    return `<h2>The kernel (${escape(kernel.flavour)}): at a trap (keys <kbd>p</kbd> <kbd>n</kbd>), at the start ` +
           `and at the end, what it ran for the call</h2>`;
  }
  let both = null;
  if (partner && partner.c !== null && partner.kernel && partner.c < partner.kernel.calls.length) {
    const theirs = kernelCall(partner.kernel, partner.c);
    both = new Set(Array.from(theirs.nameOf, i => partner.kernel.names[i]));
  }
  return kernelHeader(kernel, all) + kernelTree(kernel, c, both);
}

// A fold opened for the first time draws its children.
document.addEventListener("toggle", event => {
  const fold = event.target;
  if (fold.tagName !== "DETAILS" || !fold.open || fold.dataset.node === undefined || fold.children.length > 1) return;
  const tree = fold.closest(".tree"), [processor, flavour] = tree.dataset.kernel.split("/");
  const kernel = KERNELS.kernels.find(k => k.processor === processor && k.flavour === flavour);
  const c = +tree.dataset.call, i = +fold.dataset.node;
  fold.insertAdjacentHTML("beforeend", childrenHTML(kernel, c, i, {open: () => false, both: null}));
}, true);
document.addEventListener("change", event => {
  if (!event.target.classList.contains("flavour")) return;
  chosenKernel[event.target.dataset.processor] = event.target.value;
  if (event.target.closest("#kernel-only")) kernelOnly(); else show();
  event.target.blur();
});

// The kernels of processors that no recorder steps (x32): their calls alone.
function kernelOnly() {
  const alone = kernelsAlone(), into = $("kernel-only");
  into.hidden = !alone.length;
  if (!alone.length) return;
  const processor = alone.includes(into.dataset.processor) ? into.dataset.processor : alone[0];
  const kernel = shownKernel(processor), c = Math.min(+(into.dataset.call || 0), kernel.calls.length - 1);
  const why = DATA.left_out[processor];
  const calls = kernel.calls.map((call, i) => `<option value="${i}"${i === c ? " selected" : ""}>` +
      `${i === 0 ? "exec" : `call ${i}: ${escape(call.name)}`}</option>`).join("");
  into.innerHTML = `<h2>${escape(processor)}, its kernel side alone${why ? ` (no instructions: ${escape(why)})` : ""}` +
      ` · call <select id="kernel-only-call">${calls}</select></h2>` + kernelHeader(kernel, kernelsOf(processor)) +
      kernelTree(kernel, c, null);
  into.dataset.processor = processor;
  $("kernel-only-call").onchange = event => { into.dataset.call = event.target.value; kernelOnly(); };
}
