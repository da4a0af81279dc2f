#!/usr/bin/python3
"""Measures the page and the site in each browser engine (tests/engines.py).

Usage: bench/page_figures.py QUICKPICK_HTML [--runs N] [--site SITE_DIR]
                             [--engines chromium,webkit,firefox] [--memory]

For each engine, side by side, medians of N:
1. Opening the page (from disk) to the program's first output, the prompt:
   the page's own performance mark, in ms since navigation began.
2. With --site (build/web/site), opening the site to the prompt from the
   service worker's cache, offline: served with no-store by a host process
   on 127.0.0.1, which is then killed and replaced by one answering 503.
3. Tickets per second shown on the page: 1,000,000 tickets, from the Enter
   that sends the count to the pause request on the screen.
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


def tickets_per_second(browser, url, count, runs):
    rates = []
    for _ in range(runs):
        browser.get(url)
        wait_for(lambda: screen(browser) == PROMPT)
        start = time.monotonic()
        browser.type("entry", "%d" % count + ENTER)
        wait_for(lambda: screen(browser).endswith(PAUSE))
        rates.append(count / (time.monotonic() - start))
    return rates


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
    args = parser.parse_args()
    url = "file://" + os.path.abspath(args.page)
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
            row.append(statistics.median(tickets_per_second(browser, url, 1_000_000, 3)))
        finally:
            browser.quit()
        rows.append(row)
        print("%s: page %.0f ms, site offline %s ms, %.0f tickets/s" % (
            row[0], row[1], "-" if row[2] is None else "%.0f" % row[2], row[3]), flush=True)
    if args.memory:
        memory(url)


if __name__ == "__main__":
    main()
