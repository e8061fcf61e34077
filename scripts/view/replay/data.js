"use strict";
// The data (written by scripts/view/page.py): {runs, sources, left_out}.
// A run: preset, processor, debian_arch, compiler, gdb, cpu (what ran the
// instructions), recorder, header (the file with _start), input and output
// (hex), names (call number -> name), call_registers (the number's, then
// the three arguments', by the ABI's names), result_register, aliases (gdb's
// register name -> the ABI's, where they differ), gateway (hppa's note),
// word (bytes), error_mark (where the ABI marks a failure apart from the
// result, which then holds the errno: the mark, "a3 = 1"), x (its address), registers (gdb's name -> hex, at the
// start), program (sha256), x_bytes and stack ([sp, words]) at the start,
// delay_slots (the instructions in a branch's delay slot, by index),
// case (the input's name: "3"), status (exit's), redirect ("</" or
// ">/dev/full", where the shell points standard input or output elsewhere),
// answer (strace's -e inject= words for the one answer the debugger gave
// instead of the kernel, or null), inputs (every input recorded, "3" first:
// {case, what, input, output, status, redirect, answer, steps (a count)}),
// reached (for each instruction, which inputs ran it: bit k for the k-th),
// never (why an instruction no input runs never runs, by index),
// instructions and steps:
//   instruction: [address, bytes in memory order, disassembly, file, line,
//                 functions (innermost first)], every one of the code;
//   step: [index of its instruction, registers it changed (name -> hex),
//          and where any: {call: {number, args, sent, received, result,
//          failed (where the call failed, by the ABI's mark)},
//          x: {byte index: value}, stack: [sp, words], gateway, exited}];
//   a write holds wrote, how many of its bytes reached standard output;
//   a call the debugger answered also holds answered: {kernel (its own
//   answer, hex), register, asked (what the debugger put there first: 0,
//   the count, or -1, the descriptor)}.
// The state before step s is the state at the start with steps 0..s-1
// applied; it is worked out once for every step when a run is first shown.
const DATA = JSON.parse(document.getElementById("data").textContent);
const RUNS = Object.fromEntries(DATA.runs.map(run => [run.processor, run]));
const $ = id => document.getElementById(id);
const escape = text => String(text).replace(/[&<>"]/g, c => ({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;"}[c]));
const bytesOf = hex => Uint8Array.from((hex || "").match(/../g) || [], h => parseInt(h, 16));
const utf8 = new TextDecoder();
const field = {address: 0, bytes: 1, asm: 2, file: 3, line: 4, functions: 5};
// A number in hex, its decimal value on hover; or the other way round.
const hexTitled = hex => `<span title="${BigInt("0x" + hex).toString()} in decimal">${hex}</span>`;
const decimalTitled = value => `<span title="0x${BigInt(value).toString(16)} in hexadecimal">${value}</span>`;

// Everything about step s of a run, worked out once.
function prepare(run) {
  if (run.states) return run;
  let registers = Object.assign({}, run.registers);
  let x = bytesOf(run.x_bytes), stack = run.stack, output = "", calls = [];
  const decoder = new TextDecoder();
  run.states = [];
  run.callSteps = [];
  run.ran = new Set(run.steps.map(step => step[0]));
  run.slots = new Set(run.delay_slots);
  run.steps.forEach((step, s) => {
    run.states.push({registers, x, stack, output, calls, changed: s ? run.steps[s - 1][1] : {}});
    const extra = step[2] || {};
    registers = Object.assign({}, registers, step[1]);
    if (extra.x) { x = x.slice(); for (const i in extra.x) x[i] = extra.x[i]; }
    if (extra.stack) stack = extra.stack;
    if (extra.call) {
      run.callSteps.push(s);
      const call = extra.call, name = run.names[call.number] || "?";
      // What reached the terminal: the bytes the kernel wrote, not all those asked.
      if (call.sent) output += decoder.decode(bytesOf(call.sent).slice(0, call.wrote ?? undefined), {stream: true});
      calls = calls.concat([{step: s, name, call}]);
      // The typed line between two marks no input holds (Unicode's private use).
      if (call.received) output += "\uE000" + utf8.decode(bytesOf(call.received)) + "\uE001";
    }
  });
  // The state after the last step: the process has ended.
  run.states.push({registers, x, stack, output, calls, changed: run.steps[run.steps.length - 1][1], ended: true});
  return run;
}

// The kernels (written by scripts/view/kernel.py into the script
// "kernels", gzip'd JSON in base64, unpacked once the page is open):
// {kernels, left_out}. A kernel: processor (whose program it ran), flavour,
// package, version (Debian's), upstream (the Linux version), suite,
// machine (the emulator), boot_seconds, lines, entry and exec_entry (the
// program's calls' way from the trap, and the shell's exec's: [symbol,
// address in /proc/kallsyms or null, seen by the tracer]), witnesses (the
// tracer's switch banners and interrupt marks, counted), names, device
// ({write, read}: [function, what it does with the bytes], the flavour's
// console driver's, in the order they are looked for), and calls: {number,
// name, result, function (the node of the call's own function, or null),
// device (the node where the bytes leave for the device or come from it, or
// null), nodes: [depth, name index, ...] in the order the kernel ran them,
// marks: [[node, "interrupt"], [node, "fault"], [node, "task", the tasks
// the tracer names, the functions they ran], ...]}. A "task" node stands
// for other tasks' run in the middle of the call. Call 0 is the exec that
// started the program; call k + 1 is the program's k-th trap.
let KERNELS = {kernels: [], left_out: {}};

async function loadKernels() {
  const held = await unpack("kernels");
  if (!held) return;
  KERNELS = held;
  window.kernelsUnpackedAt = performance.now();
}

// The runs given the other inputs (written by scripts/view/page.py into the
// script "inputs", packed as the kernels are): {inputs: {processor: [run]}},
// each run only what is its own (case, input, output, status, redirect,
// answer, registers, x_bytes, stack, steps); the rest is its processor's run
// given 3. INPUT_RUNS stays empty until they are unpacked.
let INPUT_RUNS = {};
const inputRuns = new Map();

async function unpack(id) {
  const text = $(id).textContent.replace(/\s+/g, "");
  if (!text || text === "null") return null;
  const packed = Uint8Array.from(atob(text), c => c.charCodeAt(0));
  const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("gzip"));
  return JSON.parse(await new Response(stream).text());
}

let inputsUnpacked = null;
function loadInputs() {
  inputsUnpacked = inputsUnpacked || unpack("inputs").then(held => {
    INPUT_RUNS = held ? held.inputs : {};
    window.inputsUnpackedAt = performance.now();
  });
  return inputsUnpacked;
}

// A processor's run given an input, by its name; undefined where the page
// has none (or has not unpacked it yet).
function runOf(processor, name) {
  const base = RUNS[processor];
  if (!base || name === "3" || name === undefined) return base;
  const key = processor + "/" + name;
  if (!inputRuns.has(key)) {
    const own = (INPUT_RUNS[processor] || []).find(run => run.case === name);
    if (!own) return undefined;
    inputRuns.set(key, Object.assign({}, base, own, {states: null}));
  }
  return inputRuns.get(key);
}
const ANSWERED = "answered by the debugger, not the kernel";
