#!/usr/bin/env python3
"""docs/replay.html in a real browser: page_test.py BUILD_DIR (a native build).

Debian's headless Chromium, driven by chromedriver through Selenium, opens
the page from file:// and is checked against the page's own data: the
first write's trap on x86_64 and aarch64, the kernel's path for that write,
the terminal at the end, a step back, a link to one instruction, and no
error and no network request.
"""
import json
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

import common
from rows import out
from view import kernel, page
from view.trace import ANSWERED, INPUTS, signed

BUILD = sys.argv[1]
PAGE = Path(common.ROOT, "docs", "replay.html")
# The screenshot in the guides: the first write's trap, two processors.
SCREEN, SHOT = (1400, 1000), "#x86_64:16/aarch64"
# What made docs/replay.png: Debian 12's Chromium 156 with its FreeType and
# DejaVu fonts. Another release's renders the same text a little otherwise.
SHOT_BY = ("12", 156)


def missing():
    """What this machine lacks to drive a browser, if anything."""
    if not shutil.which("chromium") or not shutil.which("chromedriver"):
        return "Debian's chromium and chromium-driver are not installed"
    try:
        import PIL  # noqa: F401
        import selenium  # noqa: F401
    except ImportError as missing_module:
        return f"python3-{missing_module.name.lower()} is not installed"
    return None


def first_trap(run):
    """The step of a run's first trap (0-based)."""
    return next(s for s, step in enumerate(run["steps"]) if "call" in page.extras(step))


def state(run, s):
    """The registers the page should show before instruction s (0-based)."""
    registers = dict(run["registers"])
    for step in run["steps"][:s]:
        registers.update(step[1])
    return registers


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        cls.data = {run["processor"]: run for run in page.embedded(PAGE)["runs"]}
        # x86_64's run given each input, whole, by the input's name.
        given = page.embedded_inputs(PAGE).get("x86_64", [])
        cls.x86 = {"3": cls.data["x86_64"], **{run["case"]: {**cls.data["x86_64"], **run} for run in given}}
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        cls.profile = tempfile.mkdtemp()
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={cls.profile}"):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        cls.browser = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        cls.browser.set_window_size(*SCREEN)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def open(self, fragment=""):
        """The page at the fragment, once it has unpacked the kernels' graphs."""
        from selenium.webdriver.support.ui import WebDriverWait
        self.browser.get(PAGE.resolve().as_uri() + fragment)
        self.browser.refresh()  # a new fragment alone would not load the page again
        WebDriverWait(self.browser, 10).until(lambda b: b.execute_script(
            "return !!window.kernelsUnpackedAt && !!window.inputsUnpackedAt"))

    def key(self, name):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        self.browser.find_element("tag name", "body").click()
        ActionChains(self.browser).send_keys(getattr(Keys, name, name)).perform()

    def shown(self):
        """The processor, position and registers the page shows."""
        return self.browser.execute_script("""
            const rows = [...document.querySelectorAll('.run:first-child table.registers tr')];
            return {processor: document.getElementById('processor').value,
                    position: document.getElementById('position').textContent,
                    hash: location.hash,
                    registers: Object.fromEntries(rows.map(r => [r.cells[1].textContent,
                                                                 r.cells[2].textContent.replace(/^0+(?=.)/, '')])),
                    changed: rows.filter(r => r.classList.contains('changed')).map(r => r.cells[1].textContent),
                    trap: (document.querySelector('.run:first-child .trap') || {}).textContent || '',
                    terminal: document.querySelector('.run:first-child .terminal pre').textContent,
                    notice: document.getElementById('notice').textContent};""")

    def test_the_first_writes_trap_on_x86_64_and_aarch64(self):
        for processor in ("x86_64", "aarch64"):
            with self.subTest(processor=processor):
                run = self.data[processor]
                self.open(f"#{processor}:1")
                self.key("n")
                first = next(s for s, step in enumerate(run["steps"]) if "call" in page.extras(step))
                call = run["steps"][first][2]["call"]
                shown = self.shown()
                self.assertEqual(shown["position"], f"{first + 1} / {len(run['steps'])}")
                self.assertEqual(shown["registers"], state(run, first))
                self.assertIn(f"{run['call_registers'][0]} = {call['number']} (write)", shown["trap"])
                self.assertEqual(call["args"][0], "1")

    def test_the_kernel_pane_at_x86_64s_first_write_shows_the_kernels_path(self):
        """At the trap, the pane shows amd64's kernel's graph of that write:
        the way in marked, and below the call's own function, open, the
        path the data give (__x64_sys_write, ksys_write, vfs_write)."""
        run = self.data["x86_64"]
        first = next(s for s, step in enumerate(run["steps"]) if "call" in page.extras(step))
        recorded = next(k for k in page.embedded_kernels(PAGE)[0] if (k["processor"], k["flavour"]) ==
                        ("x86_64", "amd64"))
        chain = kernel.chain(recorded, 1)
        self.open(f"#x86_64:{first + 1}")
        shown = self.browser.execute_script("""
            const tree = document.querySelector('.run:first-child .kernel .tree'), chain = arguments[0];
            const label = node => (node.matches('details') ? node.querySelector(':scope > summary > a')
                                                           : node.querySelector('a') || {}).textContent;
            let node = [...tree.querySelectorAll('details')].find(d => label(d) === chain[0]);
            const path = node ? [label(node)] : [];
            for (const name of chain.slice(1)) {
                node = node && node.open && [...node.children].find(child => label(child) === name);
                if (node) path.push(name);
            }
            return {way: [...tree.querySelectorAll('a.way')].map(a => a.textContent), path,
                    header: document.querySelector('.run:first-child .kernel .khead').textContent};""", chain)
        self.assertEqual(shown["path"], chain)
        self.assertRegex(chain[0], r"_sys_write$")  # the write's own, not another call's
        self.assertEqual(shown["way"][-1], chain[0])
        self.assertIn(f"{recorded['package']} {recorded['version']}", shown["header"])

    def test_the_end_shows_the_runs_output_and_a_step_back_the_step_before(self):
        run = self.data["x86_64"]
        self.open("#x86_64:1")
        self.key("END")
        terminal = self.shown()["terminal"]
        self.assertEqual(terminal.replace("3\n", "", 1).removesuffix("\n[exited]").encode(), out(625))
        self.assertEqual(bytes.fromhex(run["output"]), out(625))
        self.key("ARROW_LEFT")
        last = len(run["steps"]) - 1
        shown = self.shown()
        self.assertEqual(shown["position"], f"{last + 1} / {len(run['steps'])}")
        self.assertEqual(shown["registers"], state(run, last))
        self.assertEqual(sorted(shown["changed"]), sorted(run["steps"][last - 1][1]))

    def test_a_link_opens_at_its_instruction_and_a_bad_one_at_the_start(self):
        self.open("#aarch64:68")
        shown = self.shown()
        self.assertEqual((shown["processor"], shown["position"], shown["notice"]),
                         ("aarch64", f"68 / {len(self.data['aarch64']['steps'])}", ""))
        self.assertEqual(shown["registers"], state(self.data["aarch64"], 67))
        for fragment in ("#arm46:3", f"#aarch64:{len(self.data['aarch64']['steps']) + 5}"):
            self.open(fragment)
            shown = self.shown()
            self.assertIn("it opens at the start", shown["notice"])
            self.assertEqual(shown["position"].split(" / ")[0], "1")

    def test_side_by_side_both_start_together_and_end_together(self):
        """Beside x86_64, alpha (whose run is more than twice as long) stands
        at its start at the start, at the same call's trap at each trap, and
        at its end at the end."""
        mine, theirs = self.data["x86_64"], self.data["alpha"]
        traps = [[s for s, step in enumerate(run["steps"]) if "call" in page.extras(step)] for run in (mine, theirs)]
        for position, expected in [(1, "1 of"), (traps[0][2] + 1, f"{traps[1][2] + 1} of"),
                                   (len(mine["steps"]) + 1, f"ended after {len(theirs['steps'])}")]:
            with self.subTest(position=position):
                self.open(f"#x86_64:{position}/alpha")
                title = self.browser.execute_script(
                    "return document.querySelector('.run:nth-child(2) .pane.wide h2').textContent")
                self.assertIn(expected, title)

    def test_a_processor_alone_opens_at_its_start_and_a_bad_second_name_is_told(self):
        self.open("#aarch64")
        shown = self.shown()
        self.assertEqual((shown["processor"], shown["position"], shown["notice"]),
                         ("aarch64", f"1 / {len(self.data['aarch64']['steps'])}", ""))
        self.open("#aarch64:2/arm46")
        self.assertIn('No processor "arm46"', self.shown()["notice"])

    def test_a_phone_gets_one_column_and_no_sideways_scroll(self):
        self.browser.set_window_size(390, 844)
        try:
            self.open("#x86_64:16/aarch64")
            widths = self.browser.execute_script(
                "return [document.documentElement.scrollWidth, document.documentElement.clientWidth,"
                " new Set([...document.querySelectorAll('.run .pane')].map(pane =>"
                " Math.round(pane.getBoundingClientRect().left))).size]")  # every pane in one column
            self.assertLessEqual(widths[0], widths[1])
            self.assertEqual(widths[2], 1)
        finally:
            self.browser.set_window_size(*SCREEN)

    def test_the_screenshot_is_the_pages(self):
        """docs/replay.png is this page at x86_64's first write, aarch64's
        beside it: made again here (into the build folder) and compared
        pixel by pixel, allowing what another Chromium's smoothing of the
        same text changes (under 1% of the pixels)."""
        from PIL import Image, ImageChops
        version = self.browser.capabilities["browserVersion"]
        if (common.debian_release(), int(version.split(".")[0])) != SHOT_BY:
            self.skipTest(f"docs/replay.png was made by Debian {SHOT_BY[0]}'s Chromium {SHOT_BY[1]}; this is "
                          f"Debian {common.debian_release()}'s Chromium {version}")
        self.browser.set_window_size(*SCREEN)
        self.open(SHOT)
        made = Path(BUILD, "replay.png")
        self.browser.save_screenshot(str(made))
        with Image.open(made) as new, Image.open(Path(common.ROOT, "docs", "replay.png")) as kept:
            self.assertEqual(new.size, kept.size)
            difference = ImageChops.difference(new.convert("RGB"), kept.convert("RGB")).convert("L")
            changed = sum(difference.point(lambda level: level > 48).histogram()[1:])
        self.assertLess(changed, new.size[0] * new.size[1] / 100, f"{made} differs from docs/replay.png")

    def sized(self, width, height):
        """The window at this size until the test ends."""
        self.browser.set_window_size(width, height)
        self.addCleanup(self.browser.set_window_size, *SCREEN)

    def test_at_a_trap_the_code_keeps_its_place(self):
        """Stepping onto a trap, where the kernel pane fills, moves neither
        the marked disassembly row nor the panes below it, and the row stays
        in the window: a processor alone, and two side by side."""
        for beside in ("", "/aarch64"):
            with self.subTest(beside=beside):
                self.sized(1400, 900)
                self.open(f"#x86_64:{first_trap(self.data['x86_64'])}{beside}")  # the step before the trap
                where = """return ['.disassembly .here', '.kernel', '.registers-pane'].map(part =>
                    document.querySelector('.run:first-child ' + part).getBoundingClientRect())"""
                before = self.browser.execute_script(where)
                self.key("ARROW_RIGHT")
                self.assertIn("the trap", self.shown()["trap"])
                after = self.browser.execute_script(where)
                self.assertEqual([box["top"] for box in after], [box["top"] for box in before])
                self.assertLessEqual(after[0]["bottom"], self.browser.execute_script("return innerHeight"))

    def open_every_fold(self, pane):
        """Every fold of a kernel pane's tree opened, down to the leaves (a
        fold draws its children once opened)."""
        import time
        for _ in range(200):
            closed = self.browser.execute_script(f"""
                const shut = [...document.querySelectorAll('{pane} .tree details:not([open])')];
                shut.forEach(fold => fold.open = true);
                return shut.length;""")
            if not closed:
                return
            time.sleep(0.02)
        self.fail(f"{pane}'s folds did not all open")

    def test_a_phone_shows_the_kernel_tree_and_every_name_in_it(self):
        """At 390 px the kernel pane takes most of the window below the
        controls and shows at least 8 rows of its tree, and with every fold
        open no name starts past the pane's edge."""
        self.sized(390, 844)
        for processor in ("x86_64", "aarch64"):
            with self.subTest(processor=processor):
                self.open(f"#{processor}:{first_trap(self.data[processor]) + 1}")
                pane = ".run:first-child .kernel"
                rows = self.browser.execute_script(f"""
                    const tree = document.querySelector('{pane} .tree'), box = tree.getBoundingClientRect();
                    return [...tree.querySelectorAll('summary, .leaf, .event')].filter(row => {{
                        const at = row.getBoundingClientRect();
                        return at.height > 0 && at.top >= box.top && at.bottom <= box.bottom; }}).length;""")
                self.assertGreaterEqual(rows, 8)
                # The pane takes most of the window below the controls.
                self.assertGreater(self.browser.execute_script(f"""
                    return document.querySelector('{pane}').offsetHeight /
                           (innerHeight - document.getElementById('controls').offsetHeight)"""), 0.75)
                self.open_every_fold(pane)
                edges = self.browser.execute_script(f"""
                    const tree = document.querySelector('{pane} .tree');
                    return [tree.getBoundingClientRect().right,
                            Math.max(...[...tree.querySelectorAll('a')].map(a => a.getBoundingClientRect().left))];""")
                self.assertLess(edges[1], edges[0] - 40)  # room for a name's first characters

    def test_a_phone_pair_keeps_each_kernel_pane_by_its_code(self):
        """Two processors on a phone: each one's code, then its kernel pane,
        the second's straight after the first's, before either's registers."""
        self.sized(390, 844)
        self.open(f"#x86_64:{first_trap(self.data['x86_64']) + 1}/aarch64")
        tops = self.browser.execute_script("""
            const top = (run, pane) => document.querySelector(`.run:nth-child(${run}) ${pane}`)
                .getBoundingClientRect().top;
            return [top(1, '.disassembly'), top(1, '.kernel'), top(2, '.disassembly'), top(2, '.kernel'),
                    top(1, '.registers-pane'), top(2, '.registers-pane')];""")
        self.assertEqual(tops, sorted(tops))

    def test_the_kernel_panes_header_is_one_line(self):
        """At every window the kernel pane's header is one line, its name
        and its flavour's choice whole; from 1024 px up the call's words
        and the device's button are whole too: a pair at a trap, a pair at
        exec, i386 with its two kernels, arm64-16k alone."""
        x86, i386, arm = (first_trap(self.data[p]) + 1 for p in ("x86_64", "i386", "aarch64"))
        for (width, height), fragment, flavours in (
                ((1400, 900), f"#x86_64:{x86}/aarch64", ()), ((1024, 768), f"#x86_64:{x86}/aarch64", ()),
                ((1024, 768), "#x86_64:1/aarch64", ()), ((1024, 768), f"#i386:{i386}/i386", ("amd64", "686")),
                ((1400, 900), f"#aarch64:{arm}", ("arm64-16k",)), ((390, 844), f"#i386:{i386}/i386", ("686",)),
                ((390, 844), f"#x86_64:{x86}/aarch64", ())):
            with self.subTest(width=width, fragment=fragment):
                self.sized(width, height)
                self.open(fragment)
                for side, flavour in enumerate(flavours, 1):
                    self.browser.execute_script(f"""
                        const list = document.querySelector('.run:nth-child({side}) .kernel select.flavour');
                        list.value = '{flavour}';
                        list.dispatchEvent(new Event('change', {{bubbles: true}}));""")
                for pane in self.browser.execute_script("""
                        return [...document.querySelectorAll('.run .kernel .khead')].map(head => {
                            const parts = [...head.querySelectorAll(':scope > h2, :scope > .what, ' +
                                                                    ':scope > .to-device, :scope > .kmore')];
                            const cut = part => !!part && part.scrollWidth > part.clientWidth;
                            const h2 = head.querySelector('h2');
                            const boxes = parts.map(part => part.getBoundingClientRect());
                            return {line: Math.max(...boxes.map(box => box.top)) <
                                          Math.min(...boxes.map(box => box.bottom)),
                                    name: [h2.textContent, cut(h2) ||
                                           h2.getBoundingClientRect().right > head.getBoundingClientRect().right],
                                    words: [cut(head.querySelector('.what')), cut(head.querySelector('.to-device'))]};
                        });"""):
                    self.assertTrue(pane["line"], pane)  # every part beside every other
                    self.assertFalse(pane["name"][1], pane)
                    if width >= 1024:
                        self.assertEqual(pane["words"], [False, False], pane)

    def test_each_side_chooses_its_own_kernel(self):
        """i386 beside i386: each side's kernel chosen apart, the 64-bit
        kernel's compat entry beside the 32-bit kernel's own."""
        trap = first_trap(self.data["i386"]) + 1
        for first, second in (("amd64", "686"), ("686", "amd64")):
            with self.subTest(first=first, second=second):
                self.open(f"#i386:{trap}/i386")
                for side, flavour in ((1, first), (2, second)):
                    self.browser.execute_script(f"""
                        const list = document.querySelector('.run:nth-child({side}) .kernel select.flavour');
                        list.value = '{flavour}';
                        list.dispatchEvent(new Event('change', {{bubbles: true}}));""")
                shown = self.browser.execute_script("""
                    return [...document.querySelectorAll('.run .kernel')].map(pane =>
                        [pane.querySelector('select.flavour').value, pane.querySelector('.khead').textContent,
                         pane.querySelector('.tree a.way').textContent]);""")
                entries = {k["flavour"]: k["entry"][0][0] for k in page.embedded_kernels(PAGE)[0]
                           if k["processor"] == "i386"}
                self.assertEqual([flavour for flavour, _, _ in shown], [first, second])
                for flavour, header, _ in shown:
                    self.assertIn(entries[flavour], header)

    def test_the_spine_reaches_the_device(self):
        """At the first write the spine is open from the way in down to the
        function that hands the bytes to the device, marked as such: x86's
        8250 serial port sends them in its interrupt, arm64's PL011 at once."""
        for processor, flavour, device in (("x86_64", "amd64", "serial8250_tx_chars"),
                                           ("aarch64", "arm64", "pl011_tx_chars")):
            with self.subTest(processor=processor):
                self.open(f"#{processor}:{first_trap(self.data[processor]) + 1}")
                shown = self.browser.execute_script("""
                    const tree = document.querySelector('.run:first-child .kernel .tree');
                    const device = tree.querySelector('a.device');
                    if (!device) return null;
                    const path = [];
                    for (let fold = device.closest('details, .leaf'); fold && tree.contains(fold);
                         fold = fold.parentElement.closest('details')) {
                        const name = fold.matches('details') ? fold.querySelector(':scope > summary > a') :
                                                                fold.querySelector('a');
                        path.unshift([name.textContent, name.classList.contains('spine'),
                                      !fold.matches('details') || fold.open]);
                    }
                    return {path, visible: device.getClientRects().length > 0,
                            way: [...tree.querySelectorAll('a.way')].map(a => a.textContent)};""")
                self.assertIsNotNone(shown, "no function marked as the device's")
                names = [name for name, _, _ in shown["path"]]
                self.assertEqual(names[-1], device)
                self.assertTrue(all(spine and opened for _, spine, opened in shown["path"]), shown["path"])
                self.assertEqual(names[:len(shown["way"])], shown["way"])  # from the way in
                self.assertTrue(shown["visible"])
                # The header's button brings it into the tree's view.
                self.assertTrue(self.browser.execute_script("""
                    const pane = document.querySelector('.run:first-child .kernel'), tree = pane.querySelector('.tree');
                    pane.querySelector('.to-device').click();
                    const row = tree.querySelector('a.device').getBoundingClientRect();
                    const box = tree.getBoundingClientRect();
                    return row.top >= box.top && row.bottom <= box.bottom;"""))

    def test_the_underline_pairs_functions_by_their_names_in_c(self):
        """Beside aarch64's first write, x86_64's spine underlines what both
        kernels' spines ran, by the name in C: the SYSCALL_DEFINE wrappers
        as one, GCC's suffixes off (arm64-16k's file_tty_write.isra.0);
        nothing off the spine."""
        trap = first_trap(self.data["x86_64"]) + 1
        paired = ["__x64_sys_write", "ksys_write", "vfs_write", "file_tty_write.constprop.0", "n_tty_write",
                  "uart_write"]
        for flavour in ("arm64", "arm64-16k"):
            with self.subTest(flavour=flavour):
                self.open(f"#x86_64:{trap}/aarch64")
                underlined = self.browser.execute_script(f"""
                    const list = document.querySelector('.run:nth-child(2) .kernel select.flavour');
                    list.value = '{flavour}';
                    list.dispatchEvent(new Event('change', {{bubbles: true}}));
                    const marked = [...document.querySelectorAll('.run:first-child .kernel .tree a.both')];
                    return [marked.map(a => a.textContent), marked.every(a => a.classList.contains('spine'))];""")
                self.assertTrue(set(paired) <= set(underlined[0]), underlined[0])
                self.assertTrue(underlined[1])
                self.assertFalse([name for name in underlined[0] if "spin" in name])

    def test_folds_are_kept_for_each_call(self):
        """A fold opened and one closed at a call are as they were left after
        a step away and back."""
        trap = first_trap(self.data["x86_64"]) + 1
        self.open(f"#x86_64:{trap}")
        fold = "document.querySelector('.run:first-child .kernel .tree details[data-node=\"%d\"]')"
        nodes = self.browser.execute_script("""
            const tree = document.querySelector('.run:first-child .kernel .tree');
            const spine = [...tree.querySelectorAll('details[open] > summary > a.spine')].pop().closest('details');
            const folded = tree.querySelector('details:not([open])');
            return [+spine.dataset.node, +folded.dataset.node];""")
        for node, opened in zip(nodes, (False, True)):
            self.browser.execute_script(f"{fold % node}.open = {'true' if opened else 'false'};")
        self.browser.execute_script("return new Promise(done => setTimeout(done, 50))")
        for key in ("ARROW_RIGHT", "ARROW_LEFT"):
            self.key(key)
        for node, opened in zip(nodes, (False, True)):
            with self.subTest(node=node, opened=opened):
                self.assertEqual(self.browser.execute_script(f"return {fold % node}.open"), opened)

    def test_away_from_a_trap_the_kernel_pane_leads_to_each_call(self):
        """Between traps the pane names the kernel's calls; one chosen takes
        the run to its trap (exec to the start), on either side of a pair."""
        run = self.data["x86_64"]
        traps = [s for s, step in enumerate(run["steps"]) if "call" in page.extras(step)]
        for side, call, at in ((1, 4, traps[3] + 1), (2, 2, traps[1] + 1), (1, 0, 1)):
            with self.subTest(side=side, call=call):
                self.open("#x86_64:2/aarch64")
                self.browser.execute_script(f"document.querySelector('.run:nth-child({side}) .kernel "
                                            f"button.to-call[data-call=\"{call}\"]').click()")
                self.assertEqual(self.shown()["position"], f"{at} / {len(run['steps'])}")

    def test_a_delay_slot_is_marked_where_it_is(self):
        """The instruction in a branch's delay slot says so, in the
        disassembly and in the words of its step: mipsel's li after jal,
        hppa's nop after the branch to the gateway."""
        for fragment, slot in (("#mipsel:18", "li s0,-4"), ("#hppa:43", "nop")):
            with self.subTest(fragment=fragment):
                self.open(fragment)
                row, words = self.browser.execute_script("""
                    return [document.querySelector('.run:first-child .disassembly .here').textContent,
                            document.querySelector('.run:first-child .step').textContent];""")
                self.assertIn(slot, row)
                self.assertIn("delay slot", row)
                self.assertIn("in the delay slot of the branch before it", words)
                self.assertNotIn("the next step", words)

    def test_a_processor_headers_note_is_shown_with_its_lines(self):
        """At an instruction of a processor's header, its opening note (what
        the trap needs and destroys) is shown above the lines around it; the
        program's own sources are shown as they are."""
        for processor, after, said in (("sh4", 2, "five no-ops follow it"), ("x86_64", 1, "overwrites rcx and r11"),
                                       ("mipsel", None, None)):
            with self.subTest(processor=processor):
                at = 18 if after is None else first_trap(self.data[processor]) + after
                self.open(f"#{processor}:{at}")
                source = self.browser.execute_script("return document.querySelector('.run:first-child .source pre')"
                                                     ".textContent")
                if said is None:
                    self.assertNotIn("⋮", source)
                else:
                    self.assertIn(said, source)
                    self.assertIn("▶", source)

    def test_the_kernel_pane_says_why(self):
        """Beside what a learner meets, a line that says what it is: exec's
        freeing of the shell's memory, counted from the graph; where the
        bytes leave for the device; the tracer's line of the call coming in,
        open at first; the way back's work; arm64's erratum check, the first
        line of its every call."""
        recorded = next(k for k in page.embedded_kernels(PAGE)[0] if (k["processor"], k["flavour"]) ==
                        ("x86_64", "amd64"))
        flat = recorded["calls"][0]["nodes"]
        depths, names = flat[0::2], [recorded["names"][n] for n in flat[1::2]]
        freed = names.index("exit_mmap")
        size = next((j for j in range(freed + 1, len(depths)) if depths[j] <= depths[freed]), len(depths)) - freed
        trap, arm = (first_trap(self.data[p]) + 1 for p in ("x86_64", "aarch64"))
        for processor, at, said in (
                ("x86_64", 1, f"exit_mmap ran {size:,} of its {len(depths):,} functions"),
                ("x86_64", trap, "the bytes leave here: serial8250_tx_chars moves"),
                ("x86_64", trap, "NR 1 (1, 400273, 38, 400273, 38, 0) · the tracer's record of the call coming in"),
                ("x86_64", trap, "· on the way back to the program: work kept for that moment"),
                ("aarch64", arm, "cortex_a76_erratum_1463225_svc_handler · a workaround for a known flaw")):
            with self.subTest(processor=processor, at=at, said=said):
                self.open(f"#{processor}:{at}")
                self.assertIn(said, self.browser.execute_script(
                    "return document.querySelector('.run:first-child .kernel').textContent"))

    def test_a_bad_link_gives_way_to_the_next_choice(self):
        """After a link to a step that is not there, choosing a processor
        beside it names both in the address, and the notice goes."""
        from selenium.webdriver.support.ui import Select
        self.open("#aarch64:99999")
        Select(self.browser.find_element("id", "other")).select_by_value("x86_64")
        shown = self.shown()
        self.assertEqual((shown["hash"], shown["notice"]), ("#aarch64:1/x86_64", ""))

    def test_each_input_by_its_link_and_its_list(self):
        """Each input of x86_64's, one row each: its link opens its run at
        the step named, the list beside the processor's shows it, and at the
        end the terminal holds its output; a run the debugger answered says
        so in the title and the list. Chosen from the list, the run opens at
        its start and the link follows."""
        from selenium.webdriver.support.ui import Select
        for case in INPUTS:
            run = self.x86[case.name]
            with self.subTest(input=case.name):
                link = "" if case.name == "3" else f"/{case.name}"
                self.open(f"#x86_64{link}:{len(run['steps']) + 1}")
                shown = self.shown()
                said = self.browser.execute_script("""
                    const list = document.getElementById('input');
                    return [list.value, list.selectedOptions[0].textContent,
                            document.querySelector('.run:first-child .title').textContent];""")
                self.assertEqual((shown["position"], shown["notice"], said[0]), ("ended", "", case.name))
                typed = self.browser.execute_script("""
                    const shown = document.querySelector('.run:first-child .terminal pre').cloneNode(true);
                    shown.querySelectorAll('.typed').forEach(line => line.remove());
                    return shown.textContent;""")
                self.assertEqual(typed, bytes.fromhex(run["output"]).decode() + "\n[exited]")
                for text in said[1:]:
                    self.assertEqual(ANSWERED in text, bool(case.answer), text)
                self.open("#x86_64/empty:5" if case.name == "3" else "#x86_64:5")
                Select(self.browser.find_element("id", "input")).select_by_value(case.name)
                self.assertEqual((self.shown()["position"], self.shown()["hash"]),
                                 (f"1 / {len(run['steps'])}", f"#x86_64{link}:1"))

    def test_two_inputs_side_by_side_part_where_their_instructions_do(self):
        """x86_64 given 3 beside x86_64 given each other input: d goes to the
        last instruction both ran alike, and each side shows it, the
        parting said; the next instructions are two."""
        for case in INPUTS[1:]:
            mine, theirs = self.x86["3"], self.x86[case.name]
            alike = next(s for s, (a, b) in enumerate(zip(mine["steps"], theirs["steps"])) if a[0] != b[0]) - 1
            with self.subTest(input=case.name):
                self.open(f"#x86_64:1/x86_64/{case.name}")
                self.key("d")
                shown = self.browser.execute_script("""
                    return [...document.querySelectorAll('.run')].map(r => [
                        r.querySelector('.disassembly .here').textContent, r.querySelector('.step').textContent,
                        r.querySelector('.title').textContent]).concat([[location.hash]]);""")
                address = mine["instructions"][mine["steps"][alike][0]][0]
                self.assertEqual(shown[2][0], f"#x86_64:{alike + 1}/x86_64/{case.name}")
                for here, words, _ in shown[:2]:
                    self.assertIn(f" {address} ", here)
                    self.assertIn("Here the two runs part", words)
                self.assertIn(f"instruction {alike + 1} of", shown[1][2])

    def test_the_debuggers_answer_is_marked_wherever_it_shows(self):
        """At the trap the debugger answered, its words say so and what the
        kernel answered; so do the calls so far, and the input's line."""
        for case in [case for case in INPUTS if case.answer]:
            run = self.x86[case.name]
            at = next(s for s, step in enumerate(run["steps"]) if "answered" in page.extras(step).get("call", {}))
            with self.subTest(input=case.name):
                self.open(f"#x86_64/{case.name}:{at + 2}")
                step, calls, line = self.browser.execute_script("""
                    return ['step', 'calls', 'case'].map(pane =>
                        document.querySelector('.run:first-child .' + pane).textContent);""")
                self.open(f"#x86_64/{case.name}:{at + 1}")
                trap = self.shown()["trap"] + self.browser.execute_script(
                    "return document.querySelector('.run:first-child .step').textContent")
                for text in (trap, calls, line):
                    self.assertIn(ANSWERED, text)
                kernels = page.extras(run["steps"][at])["call"]["answered"]["kernel"]
                self.assertIn(f"answered {signed(int(kernels, 16))};", trap)

    def test_a_failed_call_is_shown_as_syscall_2_shows_it(self):
        """A refused call, its error negated and named, with the ABI's mark
        where the result register holds the errno itself; a read that
        failed received nothing."""
        for fragment, said in (("#x86_64/refused", "write(1, \"\\n\", 1) = -28 (ENOSPC)"),
                               ("#mipsel/refused", "write(1, \"\\n\", 1) = -28 (ENOSPC: v0 = 28, a3 = 1)"),
                               ("#ppc64el/unreadable", "read(0, \"\", 80) = -21 (EISDIR: r3 = 21, cr0's "
                                                       "summary-overflow bit set)")):
            with self.subTest(fragment=fragment):
                self.open(fragment)
                self.key("END")
                calls, typed = self.browser.execute_script("""
                    return [document.querySelector('.run:first-child .calls').textContent,
                            document.querySelectorAll('.run:first-child .terminal .typed').length];""")
                self.assertIn(said, calls)
                self.assertEqual(typed, 0 if "unreadable" in fragment else 1)

    def test_no_error_and_no_request_but_the_file(self):
        self.open("#x86_64:1")
        self.key("n")
        errors = [entry for entry in self.browser.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(errors, [])
        requests = [json.loads(entry["message"])["message"] for entry in self.browser.get_log("performance")]
        urls = {m["params"]["request"]["url"].split("#")[0] for m in requests
                if m["method"] == "Network.requestWillBeSent"}
        self.assertIn(PAGE.resolve().as_uri(), urls)
        # (The browser's own pages, chrome://, are no request of the page's.)
        local = ("file:", "chrome:", "chrome-untrusted:", "data:", "about:", "blob:")
        self.assertEqual({url for url in urls if not url.startswith(local)}, set())


if __name__ == "__main__":
    common.main("page", BUILD, Page, missing())
