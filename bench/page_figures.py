#!/usr/bin/python3
"""Measures the page in headless Chromium.

Usage: bench/page_figures.py QUICKPICK_HTML [--runs N] [--site SITE_DIR]

1. Size of the file.
2. Time from opening the page (from disk) to the program's first output, the
   prompt: the page's own performance mark, in ms since navigation began;
   median of N openings.
3. Tickets per second on the page: 1,000,000 tickets, from the Enter that
   sends the count to the pause request on the screen.
4. The tab's memory for 1,000, 1,000,000 and 10,000,000 tickets, each in a
   browser of its own: the peak resident size of the page's renderer process
   (VmHWM) once the tickets are on the screen, and at the prompt before.
With --site, first the site (build/web/site): its total size, and the time
from opening it to the prompt, served by a server process on 127.0.0.1 from
the network (service worker bypassed, HTTP cache off) and from the service
worker's cache with the server's process killed; medians of N openings.
Needs what the page's browser test needs (tests/page_test.py).
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from page_test import PAUSE, PROMPT, start_browser  # noqa: E402
from site_test import Server  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402


def screen(browser):
    return browser.execute_script("return document.getElementById('output').textContent")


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
        marks.append(browser.execute_script(
            "return performance.getEntriesByName('quickpick-first-output')[0].startTime"))
    return marks


def report(what, marks):
    print("%s: median %.1f ms (%s)" % (what, statistics.median(marks), ", ".join("%.0f" % m for m in marks)))


def site_figures(site, runs):
    print("site: %d bytes in all" % sum(os.path.getsize(os.path.join(site, name)) for name in os.listdir(site)))
    root = tempfile.mkdtemp()
    shutil.copytree(site, os.path.join(root, "quickpick"))
    server = Server(root)
    url = "http://127.0.0.1:%d/quickpick/" % server.port
    browser = start_browser()
    try:
        browser.execute_cdp_cmd("Network.enable", {})
        browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
        browser.execute_cdp_cmd("Network.setBypassServiceWorker", {"bypass": True})
        report("site, opening to the prompt from the network", opening_times(browser, url, runs))
        browser.execute_cdp_cmd("Network.setBypassServiceWorker", {"bypass": False})
        browser.get(url)
        wait_for(lambda: browser.execute_script("return navigator.serviceWorker.controller !== null"))
        server.kill()
        report("site, opening to the prompt from the cache, offline", opening_times(browser, url, runs))
    finally:
        browser.quit()
        server.kill()
        shutil.rmtree(root)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--site")
    args = parser.parse_args()
    if args.site:
        site_figures(args.site, args.runs)
    url = "file://" + os.path.abspath(args.page)
    print("size: %d bytes" % os.path.getsize(args.page))

    browser = start_browser()
    try:
        report("opening to the prompt", opening_times(browser, url, args.runs))
    finally:
        browser.quit()

    for count in (1_000, 1_000_000, 10_000_000):  # each in a browser of its own
        browser = start_browser()
        try:
            browser.get(url)
            wait_for(lambda: screen(browser) == PROMPT)
            before = renderer_peaks_kib()
            start = time.monotonic()
            browser.find_element(By.ID, "entry").send_keys("%d" % count + Keys.ENTER)
            wait_for(lambda: screen(browser).endswith(PAUSE))
            seconds = time.monotonic() - start
            after = renderer_peaks_kib()
            pid = max(after, key=lambda p: after[p] - before.get(p, 0))
            print("%d tickets: %.2f s, %.0f tickets/s; the page's renderer at its peak %d KiB"
                  " (%d KiB at the prompt)" % (count, seconds, count / seconds, after[pid],
                                               before.get(pid, 0)))
        finally:
            browser.quit()


if __name__ == "__main__":
    main()
