#!/usr/bin/python3
"""Measures the page and the site in each browser engine (tests/engines.py).

Usage: bench/page_figures.py QUICKPICK_HTML [--runs N] [--site SITE_DIR]
                             [--engines chromium,webkit,firefox] [--memory]
                             [--program QUICKPICK_JS] [--before OLD_HTML]
                             [--counts 100000,1000000,10000000] [--count-runs N]

For each engine, side by side, medians of N:
1. Opening the page (from disk) to the program's first output, the prompt:
   the page's own performance mark, in ms since navigation began.
2. With --site (build/web/site), opening the site to the prompt from the
   service worker's cache, offline: served with no-store by a host process
   on 127.0.0.1, which is then killed and replaced by one answering 503.
3. The time a count takes on the page, from the Enter that sends it to the
   pause request on the screen (a frame drawn after it), for each count,
   against the program's own time: the same WebAssembly (QUICKPICK_JS,
   by default build/web/quickpick.js beside the page) under node, writing
   to /dev/null as the runner writes to a file, from the count's line
   handed to it to the pause request written (node's start-up and the
   compilation left out, as the page has done both before the Enter). The page's time is taken inside the page
   (a listener for the Enter, an observer of the status line that
   announces the pause), so no driver's round trip is in it. Per ticket,
   each count less a count of 0 (the prompt, the error message, the pause),
   and between one count and the next, which leaves out what any count's
   end costs (laying out the screen's last 2,000 lines): the flatness of
   the cost from the smallest count to the largest.
   With --before, an older build of the page is measured in the same run,
   before the page.
Also the page's size and the site's. With --memory, in Chromium alone: the
tab's memory for 1,000, 1,000,000 and 10,000,000 tickets, each in a browser
of its own: the peak resident size of the page's renderer process (VmHWM)
once the tickets are on the screen, and at the prompt before.
Needs what the browser tests need (tests/page_test.py).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import engines  # noqa: E402
from engines import ENTER  # noqa: E402
from page_test import PAUSE, PROMPT, Host  # noqa: E402


def screen(browser):
    return browser.run("return document.getElementById('output').textContent")


def wait_for(condition, seconds=600):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            sys.exit("timed out")
        time.sleep(0.01)


def renderer_peaks_kib():
    """VmHWM of every Chromium renderer process: pid -> KiB."""
    peaks = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if b"--type=renderer" not in f.read():
                    continue
            with open("/proc/%s/status" % pid) as f:
                peaks[pid] = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
        except OSError:
            pass
    return peaks


def opening_times(browser, url, runs):
    """ms from navigation to the program's first output, the prompt, for
    `runs` openings."""
    marks = []
    for _ in range(runs):
        browser.get(url)
        wait_for(lambda: screen(browser) == PROMPT)
        marks.append(browser.run(
            "return performance.getEntriesByName('quickpick-first-output')[0].startTime"))
    return marks


def site_offline_times(browser, site, runs):
    root = tempfile.mkdtemp()
    shutil.copytree(site, os.path.join(root, "quickpick"))
    host = Host(root, "--cache-control", "no-store")
    url = host.url("quickpick/")
    try:
        browser.get(url)
        wait_for(lambda: browser.run("const r = await navigator.serviceWorker.getRegistration();"
                                     "return !!(r && r.active && r.active.state === 'activated')"))
        browser.get(url)
        wait_for(lambda: browser.run("return navigator.serviceWorker.controller !== null"))
        host.go_down()
        return opening_times(browser, url, runs)
    finally:
        host.kill()
        shutil.rmtree(root)


# Set in the page before the count is typed: window.figure becomes the ms
# from the Enter to a frame after the status line announces the pause.
TIMER = """
window.figure = null;
let sent = null;
addEventListener("keydown", (event) => {
  if (event.key === "Enter" && sent === null) sent = performance.now();
}, true);
const status = document.getElementById("status");
new MutationObserver((_, observer) => {
  if (sent === null || !status.textContent.endsWith(args[0])) return;
  observer.disconnect();
  requestAnimationFrame(() => setTimeout(() => { window.figure = performance.now() - sent; }));
}).observe(status, {childList: true, subtree: true, characterData: true});
"""


def page_seconds(browser, url, count):
    """Seconds from the Enter that sends `count` to the pause on the screen."""
    browser.get(url)
    wait_for(lambda: screen(browser) == PROMPT)
    browser.run(TIMER, PAUSE)
    browser.type("entry", "%d" % count + ENTER)
    wait_for(lambda: browser.run("return window.figure") is not None)
    if not screen(browser).endswith(PAUSE):
        sys.exit("the pause is announced but not on the screen")
    return browser.run("return window.figure") / 1000


# Run by node with the program's path and a count: the program, loaded as a
# module, asked for the count by a host of this script's own that writes to
# /dev/null as the runner does into a file (a byte stream, each block at
# once); prints the seconds from the count's line handed over to the second
# read, which comes once the pause request is written.
NODE_TIMER = """
const fs = require("fs");
const [program, count] = process.argv.slice(-2);
const sink = fs.openSync("/dev/null", "w");
const lines = [count + "\\n", "x\\n"].map((line) => new TextEncoder().encode(line));
let sent = 0;
require(program)({ quickpickHost: {
  screen: false,
  read() {
    if (lines.length === 1) console.log((performance.now() - sent) / 1000);
    if (lines.length === 2) sent = performance.now();
    return lines.shift() || new Uint8Array(0);
  },
  write(bytes) { fs.writeSync(sink, bytes); return true; },
} }).then((module) => module.ccall("main", "number", [], [], { async: true }));
"""


def node_seconds(program, counts, runs):
    """The program's own time under node, writing to /dev/null, from the
    count's line to the pause request: {count: median seconds}."""
    times = {count: [] for count in counts}
    for _ in range(runs):
        for count in counts:
            out = subprocess.run(["node", "-e", NODE_TIMER, "--", os.path.abspath(program), str(count)],
                                 check=True, capture_output=True, text=True).stdout
            times[count].append(float(out))
    return {count: statistics.median(values) for count, values in times.items()}


def count_figures(browser, url, counts, runs):
    """{count: median seconds on the page}, 0 included, the counts in turn
    round after round."""
    times = {count: [] for count in (0,) + tuple(counts)}
    for _ in range(runs):
        for count in times:
            times[count].append(page_seconds(browser, url, count))
    return {count: statistics.median(values) for count, values in times.items()}


def print_count_table(node, pages, counts):
    """pages: [(label, {count: seconds})]."""
    print()
    print("from the Enter to the pause on the screen, medians; node's from the count's line to"
          " the pause request written")
    print("| tickets | node, to /dev/null | " + " | ".join(label for label, _ in pages) + " |")
    print("|---|---|" + "---|" * len(pages))
    for count in counts:
        cells = ["%.3f s (%.1f×)" % (figures[count], figures[count] / node[count]) for _, figures in pages]
        print("| {:,} | {:.3f} s | {} |".format(count, node[count], " | ".join(cells)))
    print("| 0 | | " + " | ".join("%.3f s" % figures[0] for _, figures in pages) + " |")
    print("per ticket, less the 0-ticket run, in ns: " + "; ".join(
        "%s %s" % (label, ", ".join("{:,}: {:.0f}".format(c, 1e9 * (f[c] - f[0]) / c) for c in counts))
        for label, f in pages))
    print("per ticket between one count and the next, in ns (what the screen's last 2,000 lines"
          " cost at the end cancels out): " + "; ".join(
              "%s %s" % (label, ", ".join("{:,} to {:,}: {:.0f}".format(a, b, 1e9 * (f[b] - f[a]) / (b - a))
                                           for a, b in zip(counts, counts[1:])))
              for label, f in pages))
    print("node per ticket in ns: " + ", ".join("{:,}: {:.0f}".format(c, 1e9 * node[c] / c) for c in counts))


def memory(url):
    for count in (1_000, 1_000_000, 10_000_000):  # each in a browser of its own
        browser = engines.start("chromium")
        try:
            browser.get(url)
            wait_for(lambda: screen(browser) == PROMPT)
            before = renderer_peaks_kib()
            start = time.monotonic()
            browser.type("entry", "%d" % count + ENTER)
            wait_for(lambda: screen(browser).endswith(PAUSE))
            seconds = time.monotonic() - start
            after = renderer_peaks_kib()
            pid = max(after, key=lambda p: after[p] - before.get(p, 0))
            print("%d tickets: %.2f s, %.0f tickets/s; the page's renderer at its peak %d KiB"
                  " (%d KiB at the prompt)" % (count, seconds, count / seconds, after[pid],
                                               before.get(pid, 0)))
        finally:
            browser.quit()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--site")
    parser.add_argument("--engines", default=",".join(engines.ENGINES))
    parser.add_argument("--memory", action="store_true")
    parser.add_argument("--program")
    parser.add_argument("--before")
    parser.add_argument("--counts", default="100000,1000000,10000000")
    parser.add_argument("--count-runs", type=int, default=3)
    args = parser.parse_args()
    url = "file://" + os.path.abspath(args.page)
    program = args.program or os.path.join(os.path.dirname(os.path.abspath(args.page)), "quickpick.js")
    counts = tuple(int(c) for c in args.counts.split(","))
    print("node: %s" % subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip())
    node = node_seconds(program, counts, 2 * args.count_runs + 1)
    pages = []
    print("page: %d bytes" % os.path.getsize(args.page))
    if args.site:
        print("site: %d bytes in all" % sum(os.path.getsize(os.path.join(args.site, name))
                                            for name in os.listdir(args.site)))
    rows = []
    for name in args.engines.split(","):
        browser = engines.start(name)
        try:
            row = [browser.version(), statistics.median(opening_times(browser, url, args.runs))]
            row.append(statistics.median(site_offline_times(browser, args.site, args.runs)) if args.site else None)
            if args.before:
                pages.append(("%s, before" % row[0], count_figures(
                    browser, "file://" + os.path.abspath(args.before), counts, args.count_runs)))
            pages.append((row[0], count_figures(browser, url, counts, args.count_runs)))
            row.append(pages[-1][1][1_000_000] if 1_000_000 in counts else None)
        finally:
            browser.quit()
        rows.append(row)
        print("%s: page %.0f ms, site offline %s ms, %s tickets/s at 1,000,000" % (
            row[0], row[1], "-" if row[2] is None else "%.0f" % row[2],
            "-" if row[3] is None else "{:,.0f}".format(1_000_000 / row[3])), flush=True)
    print_count_table(node, pages, counts)
    if args.memory:
        memory(url)


if __name__ == "__main__":
    main()
