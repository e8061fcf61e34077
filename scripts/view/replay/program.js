"use strict";
// The program's panes: what one step of a run shows.
function callText(run, entry) {
  const call = entry.call, args = call.args.map(a => parseInt(a, 16));
  if (entry.name === "exit") return `exit(${args[0]})`;
  const data = utf8.decode(bytesOf(call.sent || call.received || ""));
  const result = call.result === null ? "" : ` = ${resultText(run, call)}`;
  return `${entry.name}(${args[0]}, ${JSON.stringify(data)}, ${args[2]})${result}`;
}
// A result as syscall(2) gives it: a failure as the negated errno and its
// name, and where the ABI marks failure apart (the result register then
// holds the errno itself), the mark.
const ERRNO = {4: "EINTR", 5: "EIO", 9: "EBADF", 21: "EISDIR", 28: "ENOSPC"};
function resultText(run, call) {
  const value = signedHex(call.result, run.word);
  if (!call.failed) return value;
  const errno = Math.abs(Number(value)), name = ERRNO[errno] || `errno ${errno}`;
  return run.error_mark ? `-${errno} (${name}: ${run.result_register} = ${errno}, ${run.error_mark})` :
      `${value} (${name})`;
}
function signedHex(hex, word) {
  const value = BigInt("0x" + hex), top = 1n << BigInt(8 * Math.max(word, hex.length > 8 ? 8 : 4));
  return (value >= top - 4096n ? value - top : value).toString();
}
const registerName = (run, name) => run.aliases[name] || name;
const given = run => JSON.stringify(utf8.decode(bytesOf(run.input)));

// The source of the routine at an instruction, the line marked.
function sourcePane(run, instruction) {
  const file = instruction[field.file], line = instruction[field.line], functions = instruction[field.functions];
  const chain = functions.filter(Boolean).join(" ← inlined into ");
  if (!file) {
    return `<h2>C++ source · ${escape(chain || "?")}: written by the linker, no source line</h2>` +
           `<pre>The linker wrote this routine (a register save or restore the compiler calls); it has no line in
the sources.</pre>`;
  }
  const lines = DATA.sources[file] || [], note = headerNote(file, lines);
  // The header's note, where the lines shown start below its first line,
  // takes the place of the first of them: the marked line stays in view.
  const first = note.length ? note[0][0] : 0, after = note.length ? note[note.length - 1][0] : 0;
  const above = note.length > 0 && line - 9 >= first;
  const from = above ? Math.max(after, line - 9 + note.length + 1) : Math.max(0, line - 9);
  const to = Math.min(lines.length, line + 9);
  const rows = above ? note.map(([number, text]) => `${String(number).padStart(5)}  ${escape(text)}`)
      .concat(from > after ? ["    ⋮"] : []) : [];
  for (let i = from; i < to; i++) {
    const mark = i + 1 === line ? "▶" : " ";
    rows.push(`<span class="${i + 1 === line ? "here" : ""}">${mark}${String(i + 1).padStart(4)}  ${escape(lines[i])}</span>`);
  }
  const start = ["_start", "._start"].includes(functions[functions.length - 1]);
  const what = start ? `${escape(chain)}: assembly in ${escape(file)}:${line}` :
      `${escape(file)}:${line} · ${escape(chain)}`;
  return `<h2>C++ source · ${what}</h2><pre>${rows.join("\n")}</pre>`;
}

// A processor's header opens with what its trap needs and destroys (sh4's
// five no-ops after trapa, say): shown above its lines wherever they are.
function headerNote(file, lines) {
  const first = file.startsWith("src/sys/arch/") ? lines.findIndex(text => text.startsWith("//")) : -1;
  let end = first;
  while (end >= 0 && end < lines.length && lines[end].startsWith("//")) end++;
  // At most seven of its lines, so that the marked line is among those shown.
  return first < 0 ? [] : lines.slice(first, Math.min(end, first + 7)).map((text, i) => [first + i + 1, text]);
}

// The code around the instruction, the instruction marked, each delay slot
// said; of those this run never reached: which other inputs run them, or,
// where none does, why it never runs.
function disassemblyPane(run, s) {
  const here = run.steps[Math.min(s, run.steps.length - 1)][0];
  const rows = [];
  for (let i = Math.max(0, here - 8); i < Math.min(run.instructions.length, here + 9); i++) {
    const [address, bytes, asm] = run.instructions[i];
    const mark = i === here && s < run.steps.length ? "▶" : " ", others = runElsewhere(run, i);
    const kind = mark === "▶" ? "here" : run.ran.has(i) ? "" : others.length ? "elsewhere" : "notrun";
    const slot = run.slots.has(i) ? '  <span class="slot">◇ delay slot</span>' : "";
    rows.push(`<span class="${kind}">${mark} ${address.padStart(8)}  ${bytes.padEnd(12)} ${escape(asm)}${slot}` +
              `${run.ran.has(i) ? "" : reachNote(run, i, others)}</span>`);
  }
  return "<h2>Disassembly (address, bytes, instruction; " +
         '<span class="elsewhere">◦ run by another input</span>, <span class="notrun">✕ by none</span>)</h2>' +
         `<pre>${rows.join("\n")}</pre>`;
}

// The other inputs that run instruction i, by name, those the debugger
// answered last; [] where none does.
function runElsewhere(run, i) {
  return (run.inputs || []).filter((input, k) => input.case !== run.case && run.reached[i] & (1 << k));
}
function reachNote(run, i, others) {
  if (!others.length) {
    const why = (run.never || {})[i];
    return why ? `  <span class="why-never" title="${escape(why)}">✕ never run: ${escape(why)}</span>` : "";
  }
  const real = others.filter(input => !input.answer), answered = others.filter(input => input.answer);
  const names = list => list.map(input => input.case).join(", ");
  const said = !real.length ? `run only given ${names(answered)}: ${ANSWERED}` :
      `run given ${names(real)}${answered.length ? `; and ${names(answered)}, ${ANSWERED}` : ""}`;
  return `  <span class="reach" title="${escape(said)}">◦ ${escape(said)}</span>`;
}

function registersPane(run, state) {
  const rows = Object.keys(state.registers).map(name => {
    const [kind, ...cells] = registerRow(run, state, name);
    return `<tr class="${kind}">${cells.map(cell => `<td>${cell}</td>`).join("")}</tr>`;
  });
  return `<h2>Registers (● changed by the last step; hexadecimal)</h2><table class="registers mono">${rows.join("")}</table>`;
}

// One register's row: its class, then its cells' HTML.
function registerRow(run, state, name) {
  const changed = name in state.changed, shown = registerName(run, name);
  const role = run.call_registers.indexOf(shown);
  const why = [role === 0 ? "number" : role > 0 ? `argument ${role}` : "", shown === run.result_register ? "result" : ""]
      .filter(Boolean).join(", ");
  const label = shown === name ? shown : `<span title="gdb calls it ${escape(name)}">${escape(shown)}</span>`;
  return [changed ? "changed" : "", changed ? "●" : " ", label,
          hexTitled(state.registers[name].padStart(run.word * 2, "0")), why];
}

// A step changes a register or two: where the table shows the same
// registers, only the rows that change are written again.
function updateRegisters(pane, run, state) {
  const table = pane.querySelector("table.registers"), names = Object.keys(state.registers);
  if (!table || pane.dataset.run !== run.processor || table.rows.length !== names.length) return false;
  names.forEach((name, i) => {
    const [kind, mark, , value] = registerRow(run, state, name), row = table.rows[i];
    if (row.className !== kind) row.className = kind;
    if (row.cells[0].textContent !== mark) row.cells[0].textContent = mark;
    if (row.cells[2].dataset.shown !== value) { row.cells[2].innerHTML = value; row.cells[2].dataset.shown = value; }
  });
  return true;
}

// What the kernel left at the first stack pointer, word by word.
const FIRST_WORDS = ["argc", "argv[0]", "end of argv", "end of envp (empty)", "auxv: kind", "auxv: value",
                     "auxv: kind", "auxv: value"];

function memoryPane(run, state) {
  const x = state.x, rows = [];
  for (let i = 0; i < 80; i += 16) {
    const part = Array.from(x.slice(i, i + 16));
    rows.push(`${(parseInt(run.x, 16) + i).toString(16).padStart(8)}  ${part.map(b => b.toString(16).padStart(2, "0")).join(" ")}  ` +
              escape(part.map(b => b >= 32 && b < 127 ? String.fromCharCode(b) : ".").join("")));
  }
  const [at, words] = state.stack, size = run.word * 2, stack = [];
  const first = BigInt("0x" + run.stack[0]), grows = run.processor === "hppa" ? "up" : "down";
  for (let i = 0; i * size < words.length; i++) {
    const address = BigInt("0x" + at) + BigInt(i * run.word);
    const k = Number((address - first) / BigInt(run.word));
    const label = grows === "down" && address >= first && k < FIRST_WORDS.length ? `  ${FIRST_WORDS[k]}` : "";
    stack.push(`${address.toString(16).padStart(8)}  ${words.slice(i * size, (i + 1) * size)}${label}`);
  }
  return `<h2>x, the 80-byte buffer</h2><pre>${rows.join("\n")}</pre>` +
         `<h2>Top of the stack (sp first; the words in memory's byte order${grows === "up" ? "; hppa's stack grows up" : ""})</h2><pre>${stack.join("\n")}</pre>`;
}

function terminalPane(run, state) {
  const text = escape(state.output).replace(/\uE000/g, '<span class="typed">').replace(/\uE001/g, "</span>");
  return `<h2>Terminal (green: the typed line, echoed by the terminal)</h2>${casePane(run)}` +
         `<pre>\n${text}${state.ended ? "\n[exited]" : ""}</pre>`;  // (the parser drops a first newline)
}

function callsPane(run, state) {
  const rows = state.calls.map(entry => `step ${entry.step + 1}: ${escape(callText(run, entry))}` +
      (entry.call.answered ? `  <span class="answered">← ${ANSWERED} (${entry.call.answered.by ?
                             "the kernel was not asked" : "the kernel: " +
                             signedHex(entry.call.answered.kernel, run.word)})</span>` : ""));
  return `<h2>Calls made so far (${escape(run.debian_arch || run.processor)})</h2><pre>${rows.join("\n")}</pre>`;
}

// The title, one line: which processor, where in its run.
function titlePane(run, s, state) {
  const where = state.ended ? `ended after ${run.steps.length} instructions` :
      `instruction ${s + 1} of ${run.steps.length}`;
  const input = run.case === "3" ? "given 3" : `input ${run.case}${run.answer ? ` (${ANSWERED})` : ""}`;
  const title = `${run.processor} · ${input} · ${where} · ${run.preset} preset · built by ${run.compiler} · run by ${run.cpu}, ` +
      `recorded by ${run.recorder}`;
  return `<h2 title="${escape(title)}">${escape(title)}</h2>`;
}

// When a real kernel gives the answers the debugger gives, by strace's words.
const WHEN = {
  "error=EINTR": "the answer a read gets when a signal interrupts it before it has read anything, and the " +
                 "program's handler for the signal was installed without SA_RESTART (exprcalc installs none, so " +
                 "its loop that makes the call again is a safeguard: the kernel would restart the read itself)",
  "retval=0": "the answer a write of some bytes gets only from an odd device, never from a pipe, a file or a terminal",
  retval: "the answer a write gets when a signal arrives after part of it is written, when a disk or a file-size " +
          "limit has room for part, or from a non-blocking pipe with room for part",
};

// A call the debugger answered: what the kernel was asked and answered,
// and what the debugger gave the program instead.
function answeredText(run, call) {
  const a = call.answered, name = run.names[call.number] || "?", given = resultText(run, call);
  const when = WHEN[run.answer.split(":")[1]] || WHEN.retval;
  // A value given where nothing was written: the output lacks the bytes the program was told went out.
  const lost = !call.failed && Number(signedHex(call.result, run.word)) > 0 ?
      ` Nothing was written, so the ${given} bytes the program was told were taken are missing from the ` +
      "output: a kernel that took them would print them." : "";
  if (a.by === "strace") {
    return `<span class="answered">This call was ${ANSWERED}.</span> This emulator's gdb stub takes no change to a ` +
           "register, so strace, the tracer, gave the answer to the emulator instead: the emulator never asked the " +
           `kernel, and handed the program ${escape(given)} in ${escape(run.result_register)}: ${when}.${lost}`;
  }
  const asked = a.asked === 0 ? `the count ${escape(a.register)} = 0, so the kernel ${name === "read" ? "read" : "wrote"} ` +
      "nothing" : `the descriptor ${escape(a.register)} = -1, so the kernel refused it`;
  const mark = call.failed && run.error_mark ? ` (its mark of a failure, ${escape(run.error_mark)}, left as the ` +
      "kernel set it)" : "";
  return `<span class="answered">This call was ${ANSWERED}.</span> Before the trap the debugger set ${asked} and ` +
         `answered ${signedHex(a.kernel, run.word)}; after it, the debugger put ${escape(given)} in ` +
         `${escape(run.result_register)} instead${mark}: ${when}.${lost}`;
}

// What this step is, where it is more than an instruction: the trap (what
// the kernel is asked), a delay slot, hppa's gateway.
function stepPane(run, s) {
  const step = run.steps[s], extra = step && step[2] || {}, said = [];
  if (extra.call) {
    const [number, ...args] = run.call_registers;
    said.push(`This instruction is the trap: ${escape(number)} = ${decimalTitled(extra.call.number)} ` +
              `(${escape(run.names[extra.call.number] || "?")}), arguments in ${args.map(escape).join(", ")}: ` +
              `${extra.call.args.map(a => "0x" + hexTitled(a)).join(", ")}; the kernel does the call and the result ` +
              `comes back in ${escape(run.result_register)}.`);
    if (run.gateway) said.push(escape(run.gateway));
    if (extra.call.answered) said.push(answeredText(run, extra.call));
  }
  if (step && run.slots.has(step[0]) && s > 0 && run.steps[s - 1][0] === step[0] - 1) {
    said.push(`This instruction is in the delay slot of the branch before it ` +
              `(<code>${escape(run.instructions[step[0] - 1][field.asm])}</code>): it runs before the branch ` +
              "takes effect.");
  }
  if (extra.gateway) {
    said.push("That branch goes to the kernel's gateway page at 0x100, which the emulator's gdb stub cannot read: " +
              "from this delay slot the recorder ran to the instruction after it, and the kernel ran the call in " +
              "between.");
  }
  if (said.length) return said.map(text => `<p class="trap">${text}</p>`).join("");
  // Otherwise where the next trap is, in the same room, so that nothing
  // below moves when one comes.
  const next = run.callSteps.find(c => c > s), extraOf = c => run.steps[c][2];
  return `<p class="note">${s >= run.steps.length ? "The process has ended: exit's trap was its last instruction." :
      next === undefined ? "No trap ahead." : `The next trap: instruction ${next + 1}, ` +
      `${escape(run.names[extraOf(next).call.number] || "?")} (key <kbd>n</kbd>).`}</p>`;
}

// The run's input, and how its output and status differ from the run given 3.
function casePane(run) {
  const base = RUNS[run.processor], input = (run.inputs || []).find(i => i.case === run.case) || {};
  const where = run.redirect ? `, standard ${run.redirect[0] === "<" ? "input" : "output"} ${run.redirect.slice(1)}` : "";
  const head = run.case === "3" ? `Given ${escape(given(run))}` :
      `Input <b>${escape(run.case)}</b>: ${escape(input.what || given(run) + where)}` +
      (run.answer ? ` · <span class="answered">${ANSWERED}</span>` : "");
  const out = bytesOf(run.output), theirs = bytesOf(base.output);
  let differs = "";
  if (run !== base) {
    let at = 0;
    while (at < out.length && at < theirs.length && out[at] === theirs[at]) at++;
    while (at > 0 && ((out[at] ?? 0) & 0xc0) === 0x80) at--;  // back to a character's first byte
    const tail = bytes => JSON.stringify(utf8.decode(bytes.slice(at)));
    differs = at === out.length && at === theirs.length ? "; the same output as given 3" :
        out.length === 0 ? `; no output (given 3: ${theirs.length} bytes)` :
        `; the output parts from 3's at byte ${at + 1}: ${escape(tail(out))} where 3's has ${escape(tail(theirs))}`;
  }
  const status = run.status === base.status || run === base ? `status ${run.status}` :
      `<b>status ${run.status}</b> (given 3: ${base.status})`;
  const inputs = (run.inputs || []).length;
  return `<p class="note case">${head} · ${out.length} bytes out${differs} · ${status}` +
         (run === base && inputs > 1 ? ` · ${inputs - 1} other inputs in the menu` : "") + "</p>";
}
