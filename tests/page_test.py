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
import tempfile
import threading
import time
import unittest

from blackbox import draw_tickets
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

PROMPT = "何口ですか:"
ERROR = "エラーです"
PAUSE = "Please press any key."
TICKET = re.compile(r"^(\d\d ){5}$")
TIMEOUT = 60  # seconds; only a hang comes near it
LONGEST_COUNT = 2**31 - 1  # cannot be drawn within any test's time

# The page's Content-Security-Policy, directive by directive: its one script
# and style sheet (by hash) and WebAssembly, and nothing from anywhere. A site
# also admits its own icons, manifest and service worker.
POLICY = {
    "default-src": ["'none'"], "script-src": ["sha256", "'wasm-unsafe-eval'"], "style-src": ["sha256"],
    "connect-src": ["'none'"], "img-src": ["'none'"], "font-src": ["'none'"], "media-src": ["'none'"],
    "object-src": ["'none'"], "frame-src": ["'none'"], "worker-src": ["'none'"], "manifest-src": ["'none'"],
    "base-uri": ["'none'"], "form-action": ["'none'"],
}
SITE_POLICY = dict(POLICY, **{name: ["'self'"] for name in ("img-src", "worker-src", "manifest-src")})

ARGS = None


def ticket_lines(seed, count):
    """The first `count` ticket lines for `seed`, by the black-box suite's
    rendering of the draw rule."""
    return ["".join("%02d " % n for n in ticket) for ticket in draw_tickets(seed, count)]


def page_policy(browser):
    """The page's policy as parsed: directive -> sources, each script or style
    hash as 'sha256'."""
    content = browser.execute_script(
        "return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content")
    policy = {}
    for directive in content.split(";"):
        name, *sources = directive.split()
        policy[name] = [re.sub(r"^'sha256-[A-Za-z0-9+/]{43}='$", "sha256", s) for s in sources]
    return policy


def run_axe(browser):
    """axe-core's violations on the page as it is: (rule, help, elements)."""
    with open(ARGS.axe, encoding="utf-8") as f:
        browser.execute_script(f.read())
    result = browser.execute_async_script(
        "axe.run(document).then((r) => arguments[0](r.violations), (e) => arguments[0]('' + e))")
    return [(v["id"], v["help"], [n["target"] for n in v["nodes"]]) for v in result]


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


class BrowserCase(unittest.TestCase):
    """What a person sees of the page in cls.browser, and waiting for it."""

    def screen(self):
        return self.browser.execute_script("return document.getElementById('output').textContent")

    def wait_for(self, condition, what, seconds=TIMEOUT):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("waited for %s; the screen holds %r" % (what, self.screen()))
            time.sleep(0.05)


class Page(BrowserCase):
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
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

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

    def status(self):
        return self.element("status").text

    def type_line(self, text):
        entry = self.element("entry")
        self.wait_for(entry.is_displayed, "the entry")
        entry.send_keys(text + Keys.ENTER)

    def wait_for_end(self):
        self.wait_for(lambda: self.status() in ("終了しました。", "中止しました。"), "the end")

    def ended(self):
        return not self.element("entry").is_enabled()

    def focused(self):
        return self.browser.execute_script("return document.activeElement.id")

    def press_enter(self):
        """Enter, to whatever has the focus, as a person presses it."""
        ActionChains(self.browser).send_keys(Keys.ENTER).perform()

    def progress(self):
        """How many lines the page counts below the screen (0 below 1,000)."""
        return int(re.sub(r"\D", "", self.element("progress").text.split("行")[0]) or 0)

    def copy(self):
        """Presses 番号をコピー; what the clipboard then holds."""
        self.browser.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": self.urls["server"].rsplit("/", 1)[0],
            "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        before = self.status()
        self.element("copy").click()
        self.wait_for(lambda: self.status() != before, "the copy")
        return self.browser.execute_async_script(
            "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0]('' + e))")

    def busy_seconds(self, seconds):
        """The seconds the tab's main thread was busy in the next `seconds`
        (its tasks: scripts, WebAssembly, layout, painting)."""
        self.browser.execute_cdp_cmd("Performance.enable", {})
        metric = lambda: next(m["value"] for m in self.browser.execute_cdp_cmd(
            "Performance.getMetrics", {})["metrics"] if m["name"] == "TaskDuration")
        before = metric()
        time.sleep(seconds)
        return metric() - before

    def heap_bytes(self):
        """The JavaScript heap in use once garbage is collected."""
        self.browser.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        self.browser.execute_cdp_cmd("Performance.enable", {})
        return next(m["value"] for m in self.browser.execute_cdp_cmd(
            "Performance.getMetrics", {})["metrics"] if m["name"] == "JSHeapUsedSize")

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
        # A Japanese keyboard's full-width forms reach the program as ASCII;
        # the screen shows what was typed.
        ("full-width digits", ["３", "x"], PROMPT + "３\nT\nT\nT\n" + PAUSE + "x\n"),
        ("full-width signs and spaces", ["　＋２　５　"], PROMPT + "　＋２　５　\nT\nT\n" + PAUSE),
        ("a full-width minus", ["－１", "x"], PROMPT + "－１\n" + ERROR + PAUSE + "x\n"),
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
        self.assertFalse(self.element("entry").is_enabled(), "the entry after the end")
        self.assertFalse(self.element("stop").is_enabled(), "中止 after the end")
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

    # What 番号をコピー takes: exactly the ticket lines the screen shows,
    # never a typed line. (name, lines typed, how many tickets the screen
    # shows or None for every one drawn, whether lines scrolled away.)
    COPIES = [
        ("a count", ["4", "x"], 4, False),
        ("digits typed after the count are no ticket", ["2 01 02 03 04 05 "], 2, False),
        ("a typed line that looks like a ticket is no ticket", ["", "01 02 03 04 05 "], 1, False),
        ("3,000 tickets: the last 2,000 lines", ["3000", "x"], 1998, True),
    ]

    def test_copy_takes_exactly_the_ticket_lines_on_the_screen(self):
        for name, keys, count, scrolled in self.COPIES:
            with self.subTest(name):
                self.open("server")
                for key in keys:
                    self.type_line(key)
                self.wait_for_end()
                # The typed lines left out (a drawn ticket equal to one would
                # be too: 1 in 169,911).
                tickets = [line for line in self.screen().split("\n")
                           if TICKET.match(line) and line not in keys]
                self.assertEqual(len(tickets), count)
                self.assertEqual(self.focused(), "copy", "the focus after the end")
                self.assertEqual(self.copy(), "".join(line + "\n" for line in tickets))
                self.assertEqual(self.status(), ("画面に残っている最後の 2,000 行から、" if scrolled else "") +
                                 "{:,} 口の番号をコピーしました。".format(count))

    def test_one_enter_too_many_keeps_the_tickets(self):
        # A second Enter, a held key or an IME user's confirm-then-send lands
        # wherever the focus went at the end: it must not start again.
        self.open()
        self.type_line("5")
        self.type_line("x")
        self.wait_for_end()
        shown = self.screen()
        for _ in range(3):
            self.press_enter()
        time.sleep(0.3)
        self.assertEqual(self.screen(), shown)
        self.assertEqual(len([line for line in shown.split("\n") if TICKET.match(line)]), 5)
        # With no ticket to copy, the focus goes to the screen, to scroll it.
        self.open()
        self.type_line("0")
        self.type_line("x")
        self.wait_for_end()
        self.assertEqual(self.focused(), "terminal")
        self.press_enter()
        time.sleep(0.3)
        self.assertEqual(self.screen(), PROMPT + "0\n" + ERROR + PAUSE + "x\n")

    def test_an_enter_that_confirms_a_composition_is_not_sent(self):
        # Chrome and Firefox mark that Enter isComposing; Safari has ended the
        # composition by then and gives it keyCode 229.
        for name, init in (("isComposing", "{key: 'Enter', isComposing: true}"),
                           ("keyCode 229", "{key: 'Enter', keyCode: 229}")):
            with self.subTest(name):
                self.open()
                sent = self.browser.execute_script(
                    "const entry = document.getElementById('entry'); entry.value = '３';"
                    "const event = new KeyboardEvent('keydown', Object.assign({bubbles: true, cancelable: true}, %s));"
                    "entry.dispatchEvent(event); return [event.keyCode, event.isComposing];" % init)
                self.assertEqual(sent, [229, False] if name == "keyCode 229" else [0, True])
                time.sleep(0.3)
                self.assertEqual(self.screen(), PROMPT, "the confirming Enter sent the line")
                self.assertEqual(self.element("entry").get_attribute("value"), "３")

    def test_a_browser_without_webassembly_is_told_so(self):
        # Where WebAssembly is missing, and where the page's policy is refused
        # the 'wasm-unsafe-eval' it needs (as in Safari 15): the message, and
        # no control that seems to work.
        refused = os.path.join(tempfile.mkdtemp(), "refused.html")
        with open(ARGS.page, encoding="utf-8") as f, open(refused, "w", encoding="utf-8") as out:
            out.write(f.read().replace(" 'wasm-unsafe-eval'", ""))
        for name, url, script in (("WebAssembly removed", self.urls["disk"], "delete globalThis.WebAssembly;"),
                                  ("refused by the policy", "file://" + refused, None)):
            with self.subTest(name):
                added = script and self.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                                                 {"source": script})
                try:
                    self.browser.get(url)
                    self.wait_for(lambda: "WebAssembly" in self.status(), "the failure")
                finally:
                    if added:
                        self.browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", added)
                self.assertEqual(self.status(), "このブラウザーでは quickpick を動かせません。WebAssembly が使えないためです"
                                 "（このページには Safari 16、Chrome 97、Firefox 102 以降が必要です）。")
                self.assertEqual(self.screen(), "")
                for control in ("entry", "stop", "copy", "again"):
                    self.assertFalse(self.element(control).is_enabled(), "%s is enabled" % control)
        self.browser.get_log("browser")  # the refused compilation's reports are expected

    def test_each_question_has_the_keyboard_and_is_announced(self):
        # The focus is checked before anything is typed: typing would focus
        # the entry itself.
        self.open()
        self.assertEqual(self.focused(), "entry", "at the prompt")
        self.assertEqual(self.status(), PROMPT)
        self.assertFalse(self.element("stop").is_enabled(), "中止 at a question")
        self.type_line("3")
        self.wait_for(lambda: self.screen().endswith(PAUSE), "the pause request")
        self.wait_for(lambda: self.status().endswith(PAUSE), "the pause request announced")
        self.assertEqual(self.status(), "3 行を表示しました。" + PAUSE)
        self.assertEqual(self.browser.execute_script(
            "return [...document.getElementById('status').querySelectorAll('[lang]')]"
            ".map((e) => [e.lang, e.textContent])"), [["en", PAUSE]])
        self.assertFalse(self.element("stop").is_enabled(), "中止 at a question")
        self.type_line("x")
        self.wait_for_end()
        self.element("again").click()
        self.wait_for(lambda: self.screen() == PROMPT, "a new prompt")
        self.assertEqual(self.focused(), "entry", "at the prompt after もう一度")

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

    def start_longest_count(self):
        self.open()
        self.type_line(str(LONGEST_COUNT))
        self.wait_for(lambda: self.progress() > 20_000, "tickets on the screen")
        self.assertTrue(self.element("stop").is_enabled(), "中止 while drawing")

    def test_start_again_in_a_long_run_ends_the_old_program(self):
        self.start_longest_count()
        self.element("again").click()
        self.wait_for(lambda: self.screen() == PROMPT, "a new prompt")
        # The old program's writes fail from now on, so it stops drawing: the
        # tab falls back to idle (drawing keeps it busy all of the time), and
        # nothing more reaches the screen.
        busy = self.busy_seconds(1.0)
        print("busy seconds in a second after もう一度: %.3f" % busy, file=sys.stderr)
        self.assertLess(busy, 0.2, "busy seconds in a second at the prompt")
        self.assertEqual(self.screen(), PROMPT)
        self.assertEqual(self.progress(), 0)

    def test_a_long_count_is_stopped_and_the_page_answers_meanwhile(self):
        self.start_longest_count()
        terminal = self.element("terminal")
        at_end = ("const t = arguments[0];"
                  "return t.scrollTop + t.clientHeight >= t.scrollHeight - 8")
        # While it draws, the screen follows the end...
        time.sleep(0.3)
        self.assertTrue(self.browser.execute_script(at_end, terminal), "the screen left the end")
        # ...unless the user scrolled up to read: the page answers, and the
        # screen stays where it was put.
        self.browser.execute_script("arguments[0].scrollTop = 0", terminal)
        time.sleep(0.3)
        self.assertEqual(self.browser.execute_script("return arguments[0].scrollTop", terminal), 0,
                         "the screen scrolled back to the end while the user read its start")
        self.assertFalse(self.ended())
        self.element("stop").click()
        self.wait_for_end()
        self.assertEqual(self.status(), "中止しました。")
        lines = self.screen().split("\n")
        self.assertLess(self.progress(), LONGEST_COUNT)
        self.assertLessEqual(len(lines), 2000, "the scrollback")
        self.assert_tickets([line for line in lines if TICKET.match(line)])

    # The page's memory does not grow with the count: the scrollback is
    # trimmed and nothing else is kept. Bound: a tenth of what the lines of
    # a million tickets would take if they were kept (1,000,000 strings of 15
    # characters take over 20 MB in V8).
    HEAP_BOUND = 2 * 1024 * 1024

    def test_memory_stays_bounded_for_a_million_tickets(self):
        self.open()
        at_prompt = self.heap_bytes()
        self.type_line("1000000")
        self.type_line("x")
        self.wait_for_end()
        grown = self.heap_bytes() - at_prompt
        print("heap after 1,000,000 tickets: %+d bytes" % grown, file=sys.stderr)
        self.assertLess(grown, self.HEAP_BOUND)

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

    def test_the_policy_is_exactly_the_pages(self):
        self.open()
        self.assertEqual(page_policy(self.browser), POLICY)

    def test_accessibility(self):
        # At the prompt; after a session that fits the screen; after one that
        # overflows it, whose screen must then be scrollable by the keyboard;
        # and in the dark.
        for state, keys, dark in (("at the prompt", [], False), ("after a session", ["3", "x"], False),
                                  ("after 200 tickets", ["200", "x"], False),
                                  ("in the dark, after 200 tickets", ["200", "x"], True)):
            with self.subTest(state):
                self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                    "features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})
                self.open()
                for key in keys:
                    self.type_line(key)
                if keys:
                    self.wait_for_end()
                self.assertEqual(run_axe(self.browser), [])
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
