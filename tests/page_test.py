#!/usr/bin/python3
"""The page in a real browser: headless Chromium, driven through WebDriver as
a person uses it, by the keyboard and what is visible.

Usage: page_test.py --page QUICKPICK_HTML --axe AXE_MIN_JS [--screenshots DIR]
                    [unittest arguments]

The page is opened from disk and from a local HTTP server on 127.0.0.1. Its
tickets are checked against the draw rule for a seed between the clocks read
before and after it was opened. Needs Debian's chromium, chromium-driver and
python3-selenium (hence /usr/bin/python3), and axe-core from npm.
"""

import argparse
import functools
import http.server
import json
import os
import re
import sys
import threading
import time
import unittest

from blackbox import draw_tickets
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

PROMPT = "何口ですか:"
ERROR = "エラーです"
PAUSE = "Please press any key."
TICKET = re.compile(r"^(\d\d ){5}$")
TIMEOUT = 60  # seconds; only a hang comes near it

ARGS = None


def ticket_lines(seed, count):
    """The first `count` ticket lines for `seed`, by the black-box suite's
    rendering of the draw rule."""
    return ["".join("%02d " % n for n in ticket) for ticket in draw_tickets(seed, count)]


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    # No background traffic of the browser's own: what the network log shows
    # is the page's.
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--window-size=1280,800"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = start_browser()
        folder, name = os.path.split(os.path.abspath(ARGS.page))
        handler = functools.partial(QuietHandler, directory=folder)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.urls = {"disk": "file://" + os.path.abspath(ARGS.page),
                    "server": "http://127.0.0.1:%d/%s" % (cls.server.server_port, name)}

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.shutdown()

    def setUp(self):
        self.browser.get_log("browser")  # what earlier tests left
        self.browser.get_log("performance")
        self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def tearDown(self):
        errors = [entry for entry in self.browser.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [], "the browser's console")

    # What a person does and sees.

    def open(self, where="disk"):
        """Opens the page; the seeds it may have taken, as a range."""
        before = int(time.time() * 1000)
        self.browser.get(self.urls[where])
        self.wait_for(lambda: self.screen() == PROMPT, "the prompt")
        return range(before, int(time.time() * 1000) + 1)

    def element(self, name):
        return self.browser.find_element(By.ID, name)

    def screen(self):
        return self.browser.execute_script("return document.getElementById('output').textContent")

    def status(self):
        return self.element("status").text

    def type_line(self, text):
        entry = self.element("entry")
        self.wait_for(entry.is_displayed, "the entry")
        entry.send_keys(text + Keys.ENTER)

    def wait_for(self, condition, what, seconds=TIMEOUT):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("waited for %s; the screen holds %r" % (what, self.screen()))
            time.sleep(0.05)

    def wait_for_end(self):
        self.wait_for(lambda: self.status() in ("終了しました。", "中止しました。"), "the end")

    def ended(self):
        return not self.element("entry").is_enabled()

    def assert_tickets(self, lines, seeds=None):
        for line in lines:
            numbers = [int(n) for n in line.split()]
            self.assertRegex(line, TICKET)
            self.assertEqual(numbers, sorted(set(numbers)))
            self.assertTrue(1 <= numbers[0] and numbers[-1] <= 31, line)
        if seeds is not None:
            self.assertTrue(any(ticket_lines(seed % 2**32, len(lines)) == lines for seed in seeds),
                            "no seed in the clock's milliseconds explains %r" % lines)

    # The dialogue as on a console: (name, lines typed, what the screen shows
    # at the end, with T for each ticket line).
    ROWS = [
        ("a count", ["3", "x"], PROMPT + "3\nT\nT\nT\n" + PAUSE + "x\n"),
        ("zero", ["0", "x"], PROMPT + "0\n" + ERROR + PAUSE + "x\n"),
        ("below zero", ["-3", "x"], PROMPT + "-3\n" + ERROR + PAUSE + "x\n"),
        ("letters end the pause at once", ["abc"], PROMPT + "abc\n" + ERROR + PAUSE),
        ("a second number ends the pause at once", ["2 5"], PROMPT + "2 5\nT\nT\n" + PAUSE),
        ("letters after the count", ["2abc"], PROMPT + "2abc\nT\nT\n" + PAUSE),
        ("empty lines before the count", ["", "  ", "+2", "x"],
         PROMPT + "\n  \n+2\nT\nT\n" + PAUSE + "x\n"),
        ("empty lines at the pause", ["1", "", "   ", "k"], PROMPT + "1\nT\n" + PAUSE + "\n   \nk\n"),
        ("2^32 + 1 is one", ["4294967297", "x"], PROMPT + "4294967297\nT\n" + PAUSE + "x\n"),
        ("2^31 is below zero", ["2147483648", "x"], PROMPT + "2147483648\n" + ERROR + PAUSE + "x\n"),
    ]

    def run_row(self, where, keys, expected):
        seeds = self.open(where)
        for key in keys:
            self.assertFalse(self.ended(), "ended before %r was typed" % key)
            echoed = self.screen() + key + "\n"
            self.type_line(key)
            # Typed as a person types: each line once the last one shows.
            self.wait_for(lambda: self.screen().startswith(echoed), "the echo of %r" % key)
        self.wait_for_end()
        self.assertEqual(self.status(), "終了しました。")
        lines = self.screen().split("\n")
        tickets = [line for line in lines if TICKET.match(line)]
        self.assertEqual(re.sub(r"(?m)^(\d\d ){5}$", "T", self.screen()), expected)
        self.assert_tickets(tickets, seeds)

    def test_the_dialogue_from_disk(self):
        for name, keys, expected in self.ROWS:
            with self.subTest(name):
                self.run_row("disk", keys, expected)

    def test_the_dialogue_from_a_server(self):
        for name, keys, expected in self.ROWS[:2]:
            with self.subTest(name):
                self.run_row("server", keys, expected)

    def test_the_pause_waits_for_a_line_with_something_in_it(self):
        self.open()
        self.type_line("1")
        self.wait_for(lambda: self.screen().endswith(PAUSE), "the pause request")
        self.type_line("")
        time.sleep(0.5)
        self.assertFalse(self.ended(), "an empty line ended the pause")
        self.type_line("k")
        self.wait_for_end()

    def test_copy_puts_exactly_the_ticket_lines_on_the_clipboard(self):
        self.open("server")
        self.browser.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": self.urls["server"].rsplit("/", 1)[0],
            "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        self.type_line("4")
        self.type_line("x")
        self.wait_for_end()
        tickets = [line for line in self.screen().split("\n") if TICKET.match(line)]
        self.assertEqual(len(tickets), 4)
        self.element("copy").click()
        self.wait_for(lambda: "コピーしました" in self.status(), "the copy")
        copied = self.browser.execute_async_script(
            "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0]('' + e))")
        self.assertEqual(copied, "".join(line + "\n" for line in tickets))
        self.assertEqual(self.status(), "4 口の番号をコピーしました。")

    def test_start_again_begins_a_new_session(self):
        self.open()
        self.type_line("2")
        self.type_line("x")
        self.wait_for_end()
        first = self.screen()
        time.sleep(0.01)  # a new millisecond, so a new seed
        self.element("again").click()
        self.wait_for(lambda: self.screen() == PROMPT, "a new prompt")
        self.type_line("2")
        self.type_line("x")
        self.wait_for_end()
        self.assertNotEqual(self.screen(), first)

    def test_a_long_count_is_stopped_and_the_page_answers_meanwhile(self):
        self.open()
        self.type_line("10000000")
        progress = lambda: int(re.sub(r"\D", "", self.element("progress").text.split("行")[0]) or 0)
        self.wait_for(lambda: progress() > 20_000, "tickets on the screen")
        # While it draws, the page answers: it scrolls, and its script runs.
        terminal = self.element("terminal")
        self.browser.execute_script("arguments[0].scrollTop = 0", terminal)
        time.sleep(0.3)
        self.assertEqual(self.browser.execute_script("return arguments[0].scrollTop", terminal), 0,
                         "the screen scrolled back to the end while the user read its start")
        self.assertFalse(self.ended())
        self.element("stop").click()
        self.wait_for_end()
        self.assertEqual(self.status(), "中止しました。")
        lines = self.screen().split("\n")
        self.assertLess(progress(), 10_000_000)
        self.assertLessEqual(len(lines), 2000, "the scrollback")
        self.assert_tickets([line for line in lines if TICKET.match(line)])

    def test_nothing_leaves_the_page_and_nothing_is_kept(self):
        self.open("server")
        self.type_line("3")
        self.type_line("x")
        self.wait_for_end()
        # The Content-Security-Policy forbids connections: even a fetch to the
        # page's own server fails.
        outcome = self.browser.execute_async_script(
            "fetch(location.href).then(() => arguments[0]('fetched'), (e) => arguments[0]('refused'))")
        self.assertEqual(outcome, "refused")
        requests = [json.loads(entry["message"])["message"] for entry in self.browser.get_log("performance")]
        urls = [m["params"]["request"]["url"] for m in requests if m["method"] == "Network.requestWillBeSent"]
        self.assertEqual(urls, [self.urls["server"]], "requests the browser made")
        self.assertEqual(self.browser.get_cookies(), [])
        self.assertEqual(self.browser.execute_script(
            "return [document.cookie, localStorage.length, sessionStorage.length]"), ["", 0, 0])
        self.browser.get_log("browser")  # the refused fetch's report is expected

    def test_accessibility(self):
        with open(ARGS.axe, encoding="utf-8") as f:
            axe = f.read()
        self.open()
        for state, keys in (("at the prompt", []), ("after a session", ["3", "x"])):
            with self.subTest(state):
                for key in keys:
                    self.type_line(key)
                if keys:
                    self.wait_for_end()
                self.browser.execute_script(axe)
                result = self.browser.execute_async_script(
                    "axe.run(document).then((r) => arguments[0](r.violations), (e) => arguments[0]('' + e))")
                self.assertEqual([(v["id"], v["help"], [n["target"] for n in v["nodes"]]) for v in result], [])
        self.assertEqual(self.browser.execute_script("return document.documentElement.lang"), "ja")

    def test_a_phone_reads_it_without_zooming_or_scrolling_sideways(self):
        for width, height in ((360, 740), (390, 844)):
            with self.subTest(width=width):
                self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": 2, "mobile": True})
                self.open()
                self.type_line("12")
                self.wait_for(lambda: self.screen().endswith(PAUSE), "the pause request")
                sizes = self.browser.execute_script(
                    "const e = document.documentElement; return [e.scrollWidth, e.clientWidth,"
                    " parseFloat(getComputedStyle(document.getElementById('screen')).fontSize)]")
                self.assertLessEqual(sizes[0], sizes[1], "the page is wider than the screen")
                self.assertGreaterEqual(sizes[2], 16, "font size in CSS pixels")
                if ARGS.screenshots and width == 390:
                    self.browser.save_screenshot(os.path.join(ARGS.screenshots, "page-phone.png"))
                self.type_line("x")
                self.wait_for_end()
        if ARGS.screenshots:
            self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
            self.open()
            self.type_line("5")
            self.type_line("x")
            self.wait_for_end()
            self.browser.save_screenshot(os.path.join(ARGS.screenshots, "page-desktop.png"))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--axe", required=True)
    parser.add_argument("--screenshots")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
