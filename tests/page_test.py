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
        WebDriverWait(self.browser, 10).until(lambda b: b.execute_script("return !!window.kernelsUnpackedAt"))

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
                    header: document.querySelector('.run:first-child .kernel h2').textContent};""", chain)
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
                " getComputedStyle(document.querySelector('.run')).gridTemplateColumns.split(' ').length]")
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
