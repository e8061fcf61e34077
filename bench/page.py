#!/usr/bin/python3
"""How quickly docs/replay.html opens and redraws, in Debian's headless
Chromium: the time from navigation until the page has drawn its first step
(the median of 5 openings), and the time each step forward takes to redraw
(median, 99th percentile and slowest, over every step of each of 3
processors, the kernel pane drawn at each trap, and of the slowest pair:
alpha's longest run beside its second longest, two inputs aligned), and
when the kernels' graphs and the other inputs' runs are unpacked. Prints
the figures; asserts nothing.

    /usr/bin/python3 bench/page.py     (needs chromium, chromium-driver and
                                        python3-selenium: the test set)
"""
import shutil
import statistics
import tempfile
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

PAGE = Path(__file__).resolve().parent.parent / "docs" / "replay.html"

options = webdriver.ChromeOptions()
options.binary_location = shutil.which("chromium")
profile = tempfile.mkdtemp()
for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run",
             "--disable-component-update", "--disable-sync", "--window-size=1400,1000", f"--user-data-dir={profile}"):
    options.add_argument(flag)
browser = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
try:
    opened = []
    for _ in range(5):
        browser.get("about:blank")
        browser.get(PAGE.as_uri())
        # The page has drawn its first step when open() returns, inside the
        # script that the load runs; domInteractive is just after.
        opened.append(browser.execute_script(
            "const t = performance.getEntriesByType('navigation')[0];"
            "return t.domInteractive - t.startTime;"))
    # The kernels' graphs are unpacked after the page is usable, as it runs.
    unpacked, inputs = (browser.execute_async_script(f"""
        const done = arguments[0], started = performance.now();
        (function wait() {{ window.{name} ? done(window.{name}) :
                           performance.now() - started > 10000 ? done(null) : setTimeout(wait, 5); }})();""")
        for name in ("kernelsUnpackedAt", "inputsUnpackedAt"))
    steps = []
    for processor in ("x86_64", "aarch64", "alpha"):
        steps += browser.execute_script(f"""
            choose("{processor}", 0);
            const times = [];
            for (let s = 1; s <= current.steps.length; s++) {{
                const t = performance.now(); go(s); document.body.offsetHeight; times.push(performance.now() - t);
            }}
            return times;""")
    # The slowest pair: alpha given 80 digits beside alpha given 87 bytes,
    # the two longest runs of the page, aligned input by input.
    paired = browser.execute_async_script("""
        const done = arguments[0];
        loadInputs().then(() => {
            other = prepare(runOf("alpha", "long"));
            choose("alpha", 0, "full");
            const times = [];
            for (let s = 1; s <= current.steps.length; s++) {
                const t = performance.now(); go(s); document.body.offsetHeight; times.push(performance.now() - t);
            }
            done(times);
        });""")
    print(f"{PAGE.name}: {PAGE.stat().st_size:,} bytes")
    print(f"usable after opening: {statistics.median(opened):.0f} ms (median of 5; {min(opened):.0f} to "
          f"{max(opened):.0f})")
    print(f"the kernels' graphs unpacked: {unpacked:.0f} ms after navigation began" if unpacked else
          "the kernels' graphs: none, or not unpacked within 10 s")
    print(f"the other inputs' runs unpacked: {inputs:.0f} ms after navigation began" if inputs else
          "the other inputs' runs: none, or not unpacked within 10 s")
    slow = sorted(steps)[int(len(steps) * 0.99)]
    print(f"one step redrawn: {statistics.median(steps):.1f} ms median, {slow:.1f} ms at the 99th percentile, "
          f"{max(steps):.1f} ms slowest; {sum(t > 16 for t in steps)} of {len(steps)} steps (x86_64, aarch64 and "
          f"alpha) over 16 ms")
    slow = sorted(paired)[int(len(paired) * 0.99)]
    print(f"one step of the pair alpha full beside alpha long redrawn: {statistics.median(paired):.1f} ms median, "
          f"{slow:.1f} ms at the 99th percentile, {max(paired):.1f} ms slowest; {sum(t > 16 for t in paired)} of "
          f"{len(paired)} steps over 16 ms")
finally:
    browser.quit()
    shutil.rmtree(profile, ignore_errors=True)
