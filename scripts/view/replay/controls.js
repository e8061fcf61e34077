"use strict";
// Each pane is drawn again only where what it shows has changed. The code
// comes first and keeps its place: what a step adds (the trap's words, the
// kernel's graph) goes below it, in panes whose height does not change.
function render(run, s, into, partner, side) {
  const state = run.states[s];
  const instruction = run.instructions[run.steps[Math.min(s, run.steps.length - 1)][0]];
  // (another input's pane says only that its calls were not followed: no room kept)
  const kernel = kernelsOf(run.processor).length && run.case === "3" ? " with-kernel" : "";
  // Each pane: its class, what draws it, and where a step changes only part
  // of it, what writes that part again (false where it cannot).
  const panes = [
    ["pane wide title", () => titlePane(run, s, state)],
    ["pane source", () => sourcePane(run, instruction)],
    ["pane disassembly", () => disassemblyPane(run, s)],
    ["pane wide step", () => (partner && partner.parting || "") + stepPane(run, s)],
    [`pane kernel wide${kernel}`, () => kernelPane(run, s, state, partner, side)],
    ["pane registers-pane", () => registersPane(run, state), pane => updateRegisters(pane, run, state)],
    ["pane memory-pane", () => memoryPane(run, state)],
    ["pane terminal", () => terminalPane(run, state)],
    ["pane calls", () => callsPane(run, state)],
  ];
  if (into.children.length !== panes.length) {
    into.innerHTML = panes.map(([kind]) => `<div class="${kind}"></div>`).join("");
  }
  panes.forEach(([kind, draw, update], i) => {
    const pane = into.children[i];
    if (pane.className !== kind) pane.className = kind;
    if (update && update(pane)) return;
    const html = draw();
    if (pane.dataset.shown !== html) {
      pane.innerHTML = html;
      pane.dataset.shown = html;
      pane.dataset.run = run.processor;
    }
  });
}

// Where the other run stands when this one is at step s. The calls alike
// in both (the same name and bytes, in order: the longest such sequence)
// stand beside each other; between two such traps (or the start and the
// first, or the last and the end) each is as far through its own stretch, in
// proportion. So both start together and end together. Two runs of one
// program also run the same instructions side by side for as long as they
// can at each stretch's two ends, so that where they part is one step.
const alignments = new Map();
function alignment(run, other) {
  const key = `${run.processor}/${run.case} ${other.processor}/${other.case}`;
  if (alignments.has(key)) return alignments.get(key);
  const callKey = (r, s) => { const c = r.steps[s][2].call; return `${r.names[c.number]} ${c.sent || ""}`; };
  const a = run.callSteps.map(s => callKey(run, s)), b = other.callSteps.map(s => callKey(other, s));
  const longest = Array.from({length: a.length + 1}, () => new Int32Array(b.length + 1));
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      longest[i][j] = a[i] === b[j] ? longest[i + 1][j + 1] + 1 : Math.max(longest[i + 1][j], longest[i][j + 1]);
    }
  }
  const anchors = [[0, 0]];
  for (let i = 0, j = 0; i < a.length && j < b.length;) {
    if (a[i] === b[j]) anchors.push([run.callSteps[i++], other.callSteps[j++]]);
    else if (longest[i + 1][j] >= longest[i][j + 1]) i++;
    else j++;
  }
  anchors.push([run.steps.length, other.steps.length]);
  const same = run.processor === other.processor, map = new Int32Array(run.steps.length + 1), parts = [];
  const pc = (r, s) => r.steps[s][0];
  for (let k = 0; k + 1 < anchors.length; k++) {
    const [from, start] = anchors[k], [to, end] = anchors[k + 1];
    if (to === from) { map[from] = start; continue; }
    let head = 0, tail = 0;
    if (same) {
      while (from + head < to && start + head < end && pc(run, from + head) === pc(other, start + head)) head++;
      while (to - tail - 1 >= from + head && end - tail - 1 >= start + head &&
             pc(run, to - tail - 1) === pc(other, end - tail - 1)) tail++;
      if (head && from + head < to) parts.push(from + head - 1);
    }
    for (let s = from; s < to; s++) {
      map[s] = s < from + head ? start + (s - from) : s >= to - tail ? end - (to - s) :
          start + head + Math.round((s - from - head) * (end - tail - start - head) / Math.max(1, to - tail - from - head));
    }
  }
  map[run.steps.length] = other.steps.length;
  const found = {map, parts};
  alignments.set(key, found);
  return found;
}
const inStep = (run, s, other) => alignment(run, other).map[s];

// Where two runs of one processor part, said at the instruction after which
// they go on at different addresses.
function partingText(run, s, other, theirs) {
  if (!alignment(run, other).parts.includes(s)) return "";
  const next = (r, t) => t + 1 < r.steps.length ? r.instructions[r.steps[t + 1][0]][field.address] : "the end";
  return `<p class="trap parting">⋔ Here the two runs part: after this instruction, given ${escape(run.case)} ` +
         `the processor goes on at ${escape(next(run, s))}, given ${escape(other.case)} at ` +
         `${escape(next(other, theirs))} (<kbd>d</kbd> or ⋔ part: ${alignment(run, other).parts.length > 1 ?
         "the next place they part" : "the only place they part"}).</p>`;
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
  $("part").disabled = !other || other.processor !== run.processor;
  if (other) {
    const theirs = inStep(run, step, other);
    const mine = {kernel: shownKernel(run.processor, 0), c: kernelCallAt(run, step, run.states[step])};
    const across = {kernel: shownKernel(other.processor, 1), c: kernelCallAt(other, theirs, other.states[theirs])};
    across.parting = mine.parting = partingText(run, step, other, theirs);
    render(run, step, runs.children[0], across, 0);
    render(other, theirs, runs.children[1], mine, 1);
  } else {
    render(run, step, runs.children[0], null, 0);
  }
  // The address names what is shown; a link that was told wrong stays as it
  // was given until the first move.
  const named = r => r.processor + (r.case === "3" ? "" : "/" + r.case);
  const hash = `#${named(run)}:${step + 1}${other ? "/" + named(other) : ""}`;
  if (location.hash !== hash && !$("notice").textContent) history.replaceState(null, "", hash);
}

// The input lists: each input recorded for the processor, "3" first, each
// the debugger answered said so.
function fillInputs(list, run, chosen) {
  const options = (run ? run.inputs || [{case: "3", what: "the line 3"}] : []).map(input =>
      new Option(`${input.case}${input.answer ? ` (${ANSWERED})` : ""}`, input.case));
  list.replaceChildren(...options);
  list.value = chosen;
  list.disabled = !run;
  list.title = run ? (run.inputs || []).map(i => `${i.case}: ${i.what}`).join("\n") : "";
}

function choose(name, at, input = "3") {
  current = prepare(runOf(name, input));
  $("processor").value = name;
  fillInputs($("input"), current, input);
  step = at;
  show();
}

function go(to) { $("notice").textContent = ""; step = to; show(); }
function nextCall() { const c = current.callSteps.find(c => c > step); go(c === undefined ? current.steps.length : c); }
function prevCall() { const c = current.callSteps.filter(c => c < step).pop(); go(c === undefined ? 0 : c); }
function nextPart() {
  if (!other || other.processor !== current.processor) return;
  const parts = alignment(current, other).parts, c = parts.find(c => c > step);
  go(c === undefined ? parts[0] ?? step : c);
}

// #PROCESSOR, with /INPUT where it is not 3, :STEP (from 1; one past the
// last instruction is the end) and /OTHER (its own /INPUT after it): a link
// to one instruction of one run, and the run beside it.
async function follow() {
  const names = DATA.runs.map(run => run.processor);
  const [, name, input, at, beside, besideInput] =
      location.hash.match(/^#([^:/]+)(?:\/([^:/]+))?(?::([^/]*))?(?:\/([^/]+)(?:\/([^/]+))?)?$/) || [];
  const notices = [];
  let target = names[0], position = 0, chosen = "3", with_ = beside, withInput = besideInput || "3";
  const recorded = (processor, i) => (RUNS[processor].inputs || [{case: "3"}]).some(r => r.case === i);
  if (location.hash && !(name in RUNS)) {
    notices.push(`This page has no processor "${decodeURIComponent(name || location.hash.slice(1))}": it opens at the start, with ${names[0]}.`);
  } else if (name) {
    target = name;
    if (input !== undefined && !recorded(name, input)) {
      if (input in RUNS && at === undefined) {  // #PROCESSOR/OTHER, #PROCESSOR/OTHER/INPUT
        [with_, withInput] = [input, beside || "3"];
      } else notices.push(`${name} has no input "${decodeURIComponent(input)}": it opens given 3.`);
    } else if (input !== undefined) {
      chosen = input;
    }
    if (chosen !== "3") await loadInputs();
    const last = runOf(name, chosen).steps.length;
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
  if (with_ !== undefined) {
    if (!(with_ in RUNS)) {
      notices.push(`No processor "${decodeURIComponent(with_)}" to show beside it.`);
    } else {
      if (!recorded(with_, withInput)) {
        notices.push(`${with_} has no input "${decodeURIComponent(withInput)}": beside it, given 3.`);
        withInput = "3";
      }
      if (withInput !== "3") await loadInputs();
      other = prepare(runOf(with_, withInput));
      $("other").value = with_;
    }
  }
  fillInputs($("otherinput"), other, other ? other.case : "3");
  $("notice").textContent = notices.join(" ");
  choose(target, position, chosen);
}

function open() {
  const names = DATA.runs.map(run => run.processor);
  for (const name of names) {
    $("processor").add(new Option(name, name));
    $("other").add(new Option(name, name));
  }
  const left = Object.entries(DATA.left_out).map(([name, why]) => `${name}: ${why}`);
  $("leftout").textContent = left.length ? "Not in this page: " + left.join("; ") + "." : "";
  const run = DATA.runs[0], inputs = (run.inputs || []).length;
  $("about").innerHTML = `Each processor's program, the one that ships (GCC, -Os, stripped), run given ` +
      `${escape(given(run))}${inputs > 1 ? ` and ${inputs - 1} other inputs (the list beside the processor's)` : ""}, ` +
      `every instruction recorded by gdb, one at a time, and at each trap given 3 what Debian's own kernel ran for ` +
      `the call, where Debian builds one. This page replays those runs; it does not run new input. To record any ` +
      `line: <code>python3 scripts/show.py trace PRESET --input LINE</code>.`;
  follow();
  loadKernels().then(() => {
    show();
    kernelOnly();
    const alone = kernelsAlone();
    if (alone.length) $("leftout").textContent += ` The kernel side of ${alone.join(", ")}: at the foot of the page.`;
  }, failed => {
    $("notice").textContent = `The kernels' graphs could not be unpacked: ${failed}`;
  });
  loadInputs().catch(failed => { $("notice").textContent = `The other inputs' runs could not be unpacked: ${failed}`; });
}

// A choice made in a list hands the keys back to the page, so that the
// arrows step rather than choose again.
$("processor").onchange = event => { $("notice").textContent = ""; choose(event.target.value, 0); event.target.blur(); };
$("input").onchange = async event => {
  $("notice").textContent = "";
  await loadInputs();
  choose(current.processor, 0, event.target.value);
  event.target.blur();
};
$("other").onchange = event => {
  $("notice").textContent = "";
  other = event.target.value ? prepare(RUNS[event.target.value]) : null;
  fillInputs($("otherinput"), other, "3");
  show();
  event.target.blur();
};
$("otherinput").onchange = async event => {
  $("notice").textContent = "";
  await loadInputs();
  other = prepare(runOf(other.processor, event.target.value));
  show();
  event.target.blur();
};
$("part").onclick = nextPart;
$("start").onclick = () => go(0);
$("end").onclick = () => go(current.steps.length);
$("back").onclick = () => go(step - 1);
$("forward").onclick = () => go(step + 1);
$("nextcall").onclick = nextCall;
$("prevcall").onclick = prevCall;
$("slider").oninput = event => go(+event.target.value);
window.addEventListener("hashchange", follow);
const KEYS = {ArrowRight: () => go(step + 1), ArrowLeft: () => go(step - 1), n: nextCall, p: prevCall, d: nextPart,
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
