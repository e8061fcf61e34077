"use strict";
// Each pane is drawn again only where what it shows has changed. The code
// comes first and keeps its place: what a step adds (the trap's words, the
// kernel's graph) goes below it, in panes whose height does not change.
function render(run, s, into, partner, side) {
  const state = run.states[s];
  const instruction = run.instructions[run.steps[Math.min(s, run.steps.length - 1)][0]];
  const kernel = kernelsOf(run.processor).length ? " with-kernel" : "";
  const panes = [
    ["pane wide title", titlePane(run, s, state)],
    ["pane source", sourcePane(run, instruction)],
    ["pane disassembly", disassemblyPane(run, s)],
    ["pane wide step", stepPane(run, s)],
    [`pane kernel wide${kernel}`, kernelPane(run, s, state, partner, side)],
    ["pane registers-pane", registersPane(run, state)],
    ["pane memory-pane", memoryPane(run, state)],
    ["pane terminal", terminalPane(run, state)],
    ["pane calls", callsPane(run, state)],
  ];
  if (into.children.length !== panes.length) {
    into.innerHTML = panes.map(([kind]) => `<div class="${kind}"></div>`).join("");
  }
  panes.forEach(([kind, html], i) => {
    if (into.children[i].className !== kind) into.children[i].className = kind;
    if (into.children[i].dataset.shown !== html) {
      into.children[i].innerHTML = html;
      into.children[i].dataset.shown = html;
    }
  });
}

// Where the other processor stands when this one is at step s: the k-th
// call's trap beside the k-th; between two traps (or the start and the
// first, or the last and the end) as far through its own stretch, in
// proportion. So both start together and end together.
function inStep(run, s, other) {
  const marks = [0, ...run.callSteps, run.steps.length];
  const theirs = [0, ...other.callSteps, other.steps.length];
  if (run.callSteps.length !== other.callSteps.length) return Math.min(s, other.steps.length);
  let k = 0;
  while (k + 1 < marks.length - 1 && marks[k + 1] <= s) k++;
  const [from, to] = [marks[k], marks[k + 1]], [start, end] = [theirs[k], theirs[k + 1]];
  return to === from ? start : start + Math.round((s - from) * (end - start) / (to - from));
}

let current = null, step = 0, other = null;

function show() {
  const run = current;
  step = Math.max(0, Math.min(step, run.steps.length));
  $("slider").max = run.steps.length;
  $("slider").value = step;
  $("position").textContent = step < run.steps.length ? `${step + 1} / ${run.steps.length}` : "ended";
  const runs = $("runs");
  runs.className = other ? "pair" : "";
  if (runs.children.length !== (other ? 2 : 1)) {
    runs.innerHTML = other ? '<div class="run"></div><div class="run"></div>' : '<div class="run"></div>';
  }
  if (other) {
    const theirs = inStep(run, step, other);
    const mine = {kernel: shownKernel(run.processor, 0), c: kernelCallAt(run, step, run.states[step])};
    const across = {kernel: shownKernel(other.processor, 1), c: kernelCallAt(other, theirs, other.states[theirs])};
    render(run, step, runs.children[0], across, 0);
    render(other, theirs, runs.children[1], mine, 1);
  } else {
    render(run, step, runs.children[0], null, 0);
  }
  // The address names what is shown; a link that was told wrong stays as it
  // was given until the first move.
  const hash = `#${run.processor}:${step + 1}${other ? "/" + other.processor : ""}`;
  if (location.hash !== hash && !$("notice").textContent) history.replaceState(null, "", hash);
}

function choose(name, at) {
  current = prepare(RUNS[name]);
  $("processor").value = name;
  step = at;
  show();
}

function go(to) { $("notice").textContent = ""; step = to; show(); }
function nextCall() { const c = current.callSteps.find(c => c > step); go(c === undefined ? current.steps.length : c); }
function prevCall() { const c = current.callSteps.filter(c => c < step).pop(); go(c === undefined ? 0 : c); }

// #PROCESSOR, #PROCESSOR:STEP or #PROCESSOR:STEP/OTHER: a link to one
// instruction (STEP from 1; one past the last instruction is the end).
function follow() {
  const names = DATA.runs.map(run => run.processor);
  const [, name, at, beside] = location.hash.match(/^#([^:/]+)(?::([^/]*))?(?:\/(.*))?$/) || [];
  const notices = [];
  let target = names[0], position = 0;
  if (location.hash && !(name in RUNS)) {
    notices.push(`This page has no processor "${decodeURIComponent(name || location.hash.slice(1))}": it opens at the start, with ${names[0]}.`);
  } else if (name) {
    target = name;
    const last = RUNS[name].steps.length;
    if (at === undefined || at === "") {
      position = 0;
    } else if (!/^\d+$/.test(at) || +at < 1 || +at > last + 1) {
      notices.push(`${name}'s run has ${last} instructions: a link names 1 to ${last}, or ${last + 1} for its end, ` +
                   `not ${at}; it opens at the start.`);
    } else {
      position = +at - 1;
    }
  }
  other = null;
  $("other").value = "";
  if (beside !== undefined) {
    if (beside in RUNS) { other = prepare(RUNS[beside]); $("other").value = beside; }
    else notices.push(`No processor "${decodeURIComponent(beside)}" to show beside it.`);
  }
  $("notice").textContent = notices.join(" ");
  choose(target, position);
}

function open() {
  const names = DATA.runs.map(run => run.processor);
  for (const name of names) {
    $("processor").add(new Option(name, name));
    $("other").add(new Option(name, name));
  }
  const left = Object.entries(DATA.left_out).map(([name, why]) => `${name}: ${why}`);
  $("leftout").textContent = left.length ? "Not in this page: " + left.join("; ") + "." : "";
  const run = DATA.runs[0];
  $("about").innerHTML = `Each processor's program, the one that ships (GCC, -Os, stripped), run once given the line ` +
      `${escape(given(run))}, every instruction it ran recorded by gdb, one at a time, and at each trap what ` +
      `Debian's own kernel ran for the call, where Debian builds one for the processor. This page replays those ` +
      `runs; it does not run new input. To record any line: <code>python3 scripts/show.py trace PRESET --input LINE</code>.`;
  follow();
  loadKernels().then(() => {
    show();
    kernelOnly();
    const alone = kernelsAlone();
    if (alone.length) $("leftout").textContent += ` The kernel side of ${alone.join(", ")}: at the foot of the page.`;
  }, failed => {
    $("notice").textContent = `The kernels' graphs could not be unpacked: ${failed}`;
  });
}

// A choice made in a list hands the keys back to the page, so that the
// arrows step rather than choose again.
$("processor").onchange = event => { $("notice").textContent = ""; choose(event.target.value, 0); event.target.blur(); };
$("other").onchange = event => {
  $("notice").textContent = "";
  other = event.target.value ? prepare(RUNS[event.target.value]) : null;
  show();
  event.target.blur();
};
$("start").onclick = () => go(0);
$("end").onclick = () => go(current.steps.length);
$("back").onclick = () => go(step - 1);
$("forward").onclick = () => go(step + 1);
$("nextcall").onclick = nextCall;
$("prevcall").onclick = prevCall;
$("slider").oninput = event => go(+event.target.value);
window.addEventListener("hashchange", follow);
const KEYS = {ArrowRight: () => go(step + 1), ArrowLeft: () => go(step - 1), n: nextCall, p: prevCall,
              Home: () => go(0), End: () => go(current.steps.length)};
document.addEventListener("keydown", event => {
  // The slider takes the arrows itself; a list takes every key while it is open.
  const list = event.target.tagName === "SELECT";
  const slider = event.target.tagName === "INPUT" && event.key.startsWith("Arrow");
  if (list || slider || !KEYS[event.key]) return;
  KEYS[event.key]();
  event.preventDefault();
});
open();
