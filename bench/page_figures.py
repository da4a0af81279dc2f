#!/usr/bin/python3
"""Measures the page in headless Chromium.

Usage: bench/page_figures.py QUICKPICK_HTML [--runs N]

1. Size of the file.
2. Time from opening the page (from disk) to the program's first output, the
   prompt: the page's own performance mark, in ms since navigation began;
   median of N openings.
3. Tickets per second on the page: 1,000,000 tickets, from the Enter that
   sends the count to the pause request on the screen.
4. The tab's memory for 1,000, 1,000,000 and 10,000,000 tickets, each in a
   browser of its own: the peak resident size of the page's renderer process
   (VmHWM) once the tickets are on the screen, and at the prompt before.
Needs what the page's browser test needs (tests/page_test.py).
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from page_test import PAUSE, PROMPT, start_browser  # noqa: E402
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    url = "file://" + os.path.abspath(args.page)
    print("size: %d bytes" % os.path.getsize(args.page))

    browser = start_browser()
    try:
        marks = []
        for _ in range(args.runs):
            browser.get(url)
            wait_for(lambda: screen(browser) == PROMPT)
            marks.append(browser.execute_script(
                "return performance.getEntriesByName('quickpick-first-output')[0].startTime"))
        print("opening to the prompt: median %.1f ms (%s)" % (
            statistics.median(marks), ", ".join("%.0f" % m for m in marks)))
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
