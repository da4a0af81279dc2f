#!/usr/bin/python3
"""The page in a real browser, driven as a person uses it, by the keyboard and
what is visible, in one of the three engines our users hold (engines.py):
Chromium, WebKit (Safari's engine, and most iPhone and iPad browsers') or Firefox.

Usage: page_test.py --engine chromium|webkit|firefox --page QUICKPICK_HTML
                    --axe AXE_MIN_JS [--screenshots DIR] [unittest arguments]

One case, or a few, by name: unittest's -k PATTERN (repeatable) runs the
cases whose names hold PATTERN, e.g. `-k scrollback`; -f stops at the first
failure.

The page is opened from disk and from a static host on 127.0.0.1. Its
tickets are checked against the draw rule for a seed between the clocks read
before and after it was opened. Every case runs in every engine; where an
engine cannot show something (only Chromium's DevTools protocol gives the
heap and the tab's busy time), the case says so and checks what it can.
Needs Debian's chromium and chromium-driver, webkit2gtk-driver and xvfb,
firefox-esr, python3-selenium and python3-websocket (hence /usr/bin/python3),
and axe-core from npm.
"""

import argparse
import base64
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import engines
import text_diff
from blackbox import draw_tickets
from engines import ENTER, Unsupported
from program_texts import ERROR, PAUSE, PROMPT

TICKET = re.compile(r"^(\d\d ){5}$")
TIMEOUT = 60  # seconds; only a hang comes near it
LONGEST_COUNT = 2**31 - 1  # cannot be drawn within any test's time
NO_WEBASSEMBLY = ("WebAssembly が使えないため、quickpick を起動できません。多くの場合、ロックダウンモードが原因です。"
                  "このサイトだけ除外するには、Safari でサイトを開き、アドレスバーの左のボタン（iOS 16・17 は「ぁあ」、"
                  "18 以降はページメニュー）から「Webサイトの設定」を開いて、「ロックダウンモード」をオフにします"
                  "（ホーム画面のアプリではできません）。ロックダウンモードでなければブラウザーが古いためで、"
                  "Safari 16、Chrome 97、Firefox 102 以降が必要です。")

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

# Window sizes a page must fit with nothing drawn over anything: phones held
# upright and sideways, the smallest first, a tablet and a desktop.
SIZES = [(320, 320), (320, 568), (568, 320), (390, 844), (844, 390), (768, 1024), (1280, 800)]

ARGS = None


def ticket_lines(seed, count):
    """The first `count` ticket lines for `seed`, by the black-box suite's
    rendering of the draw rule."""
    return ["".join("%02d " % n for n in ticket) for ticket in draw_tickets(seed, count)]


def page_policy(browser):
    """The page's policy as parsed: directive -> sources, each script or style
    hash as 'sha256'."""
    content = browser.run(
        "return document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content")
    policy = {}
    for directive in content.split(";"):
        name, *sources = directive.split()
        policy[name] = [re.sub(r"^'sha256-[A-Za-z0-9+/]{43}='$", "sha256", s) for s in sources]
    return policy


def run_axe(browser):
    """axe-core's violations on the page as it is: (rule, help, elements)."""
    with open(ARGS.axe, encoding="utf-8") as f:
        checker = f.read()
    result = browser.run(checker + "\nreturn (await axe.run(document)).violations"
                         ".map((v) => [v.id, v.help, v.nodes.map((n) => n.target)]);")
    return [tuple(v) for v in result]


def variant(page, folder, name, script_prefix="", policy=lambda p: p):
    """A copy of the page whose script starts with `script_prefix`, its hash
    in the policy made anew, and whose policy is then passed through
    `policy`: a browser that lacks something, made from the page itself."""
    with open(page, encoding="utf-8") as f:
        html = f.read()
    start = html.rindex("<script>") + len("<script>")
    end = html.rindex("</script>")
    script = script_prefix + html[start:end]
    digest = base64.b64encode(hashlib.sha256(script.encode()).digest()).decode()
    html = html[:start] + script + html[end:]
    html = re.sub(r"script-src '[^']+'", "script-src 'sha256-%s'" % digest, html, count=1)
    html = re.sub(r'(http-equiv="Content-Security-Policy" content=")([^"]*)',
                  lambda m: m.group(1) + policy(m.group(2)), html, count=1)
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(html)
    return path


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Host:
    """static_host.py in a process of its own, serving ROOT on one port across
    restarts (a new process with other options is the same origin); its log
    is every request's path."""

    def __init__(self, root, *options):
        self.root = root
        self.port = free_port()
        self.log = tempfile.TemporaryFile()
        self.process = None
        self.start(*options)

    def start(self, *options):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-u", os.path.join(os.path.dirname(os.path.abspath(__file__)), "static_host.py"),
             "--root", self.root, "--port", str(self.port)] + list(options),
            stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None:  # nothing is coming
                    self.log.seek(0)
                    lines = self.log.read().decode(errors="replace").strip().split("\n")
                    raise RuntimeError("static_host.py ended with status %d: %s" % (
                        self.process.returncode, lines[-1]))
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def kill(self):
        """Kills the process: the browser's open connections die with it."""
        self.process.kill()
        self.process.wait()

    def go_down(self):
        """The host gone, as a browser meets it offline: the process killed,
        so no open connection answers, and another on its port answering 503
        to everything, so a request fails at once."""
        self.kill()
        self.start("--unavailable")

    def url(self, path=""):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def paths(self):
        """Every path requested so far."""
        self.log.seek(0)
        return re.findall(r'"GET (\S+) HTTP', self.log.read().decode(errors="replace"))


class BrowserCase(unittest.TestCase):
    """What a person sees of the page in cls.browser, and waiting for it."""

    browser = None

    @classmethod
    def start_browser(cls):
        cls.browser = engines.start(ARGS.engine)
        print("engine: %s" % cls.browser.version(), file=sys.stderr)

    def cannot_show(self, what):
        """Says, in the test's output, what this engine cannot show (once)."""
        said = self.__dict__.setdefault("said", set())
        if what not in said:
            said.add(what)
            print("\n  [%s cannot show %s]" % (self.browser.name, what), file=sys.stderr, end=" ")

    def setUp(self):
        try:
            self.browser.console_errors()  # what earlier tests left
            self.browser.requests()
        except Unsupported:
            pass

    def tearDown(self):
        try:
            self.assertEqual(self.browser.console_errors(), [], "the browser's console")
        except Unsupported:
            pass  # WebKit's driver shows no console: a failing script fails the case itself

    def js(self, body, *args):
        return self.browser.run(body, *args)

    # Both empty on a document that is not the page (a browser's own page
    # for a site it could not reach): watched() says which it is.
    def screen(self):
        return self.js("const e = document.getElementById('output'); return e ? e.textContent : ''")

    def status(self):
        return self.js("const e = document.getElementById('status'); return e ? e.innerText.trim() : ''")

    # A wait ends once nothing is coming: nothing the page shows (watched())
    # has changed for this long, counted from the start of the wait. The page
    # fetches nothing to start (its program is in its own script) and each
    # answer shows within a frame or two; a browser on a loaded machine may
    # hold a frame back for a second (a collection, a compile), so this is
    # longer than a terminal's.
    STILL_SECONDS = 3.0

    def watched(self):
        """What a wait watches for change: the screen, the status line, and
        whether the page has said it could not start (every control off, its
        status in bold), after which nothing changes; on a document that is not
        the page, what that document is."""
        return self.js("const output = document.getElementById('output');"
                       "const status = document.getElementById('status');"
                       "if (!output || !status) {"
                       "  return ['', '', false, location.href + ', titled ' + JSON.stringify(document.title) +"
                       "         ', saying ' + JSON.stringify(document.body ? document.body.innerText.slice(0, 200) : '')];"
                       "}"
                       "return [output.textContent, status.innerText.trim(), status.classList.contains('failure'), null];")

    def what_the_page_said(self, expected=None):
        """What the page and its console said, for a failure: the screen (with
        `expected`, where the two differ), the status line, the console's
        errors and warnings (where a program that could not start says
        why)."""
        screen, status, _, elsewhere = self.watched()[:4]
        if elsewhere is not None:
            return "not the page but %s" % elsewhere
        if expected is not None:
            shown = text_diff.describe(expected, screen, what="the screen")
        else:
            shown = "the screen's last lines:\n%s" % "\n".join(
                "  " + text_diff.visible(line) for line in screen.split("\n")[-5:])
        try:
            console = "the console: %s" % ("".join(
                "\n  %s: %s" % message for message in self.browser.console_messages()) or "no error or warning")
        except Unsupported as reason:
            console = str(reason)
        return "%s\nthe status line: %s\n%s" % (shown, text_diff.visible(status) or "empty", console)

    def wait_for(self, condition, what, seconds=TIMEOUT, expected=None, on_screen=False):
        """Waits until condition() holds. Fails once nothing the page shows has
        changed for STILL_SECONDS, or after `seconds`; for what the screen is
        to show (`on_screen`), at once when the page could not start. With
        `expected`, the whole screen awaited, the failure says where the two
        differ."""
        deadline = time.monotonic() + seconds
        before, since = None, time.monotonic()
        while not condition():
            now, moment = self.watched(), time.monotonic()
            if now != before:
                before, since = now, moment
            failed = on_screen and now[2] and not condition()
            if failed or moment - since >= self.STILL_SECONDS or moment > deadline:
                why = ("the page could not start" if failed else
                       "nothing on the page changed for %.0f s" % (moment - since) if moment <= deadline
                       else "%d s passed" % seconds)
                raise AssertionError("waited for %s; %s; %s" % (what, why, self.what_the_page_said(expected)))
            time.sleep(0.05)

    def wait_for_screen(self, condition, what, expected=None):
        self.wait_for(condition, what, expected=expected, on_screen=True)

    def open_url(self, url):
        self.browser.get(url)
        self.wait_for_screen(lambda: self.screen() == PROMPT, "the prompt", PROMPT)

    def type_line(self, text):
        self.wait_for(lambda: self.js("const e = document.getElementById('entry');"
                                      "return !e.disabled && e.getClientRects().length > 0"), "the entry")
        self.browser.type("entry", text + ENTER)

    def wait_for_end(self):
        self.wait_for_screen(lambda: self.status() in ("終了しました。", "中止しました。"), "the end")

    def assert_valid_tickets(self, lines):
        for line in lines:
            numbers = [int(n) for n in line.split()]
            self.assertRegex(line, TICKET)
            self.assertEqual(numbers, sorted(set(numbers)))
            self.assertTrue(1 <= numbers[0] and numbers[-1] <= 31, line)


class Page(BrowserCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        shutil.copy(ARGS.page, cls.folder)
        name = os.path.basename(ARGS.page)
        # Every opening is a request the host sees: a page with no caching
        # rule of its own may be kept by a browser for a while.
        cls.host = Host(cls.folder, "--cache-control", "no-store")
        cls.urls = {"disk": "file://" + os.path.join(cls.folder, name), "server": cls.host.url(name)}
        cls.start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.host.kill()
        shutil.rmtree(cls.folder)

    def setUp(self):
        super().setUp()
        self.browser.viewport(None, None)
        if self.browser.name == "chromium":
            self.browser.cdp("Emulation.setEmulatedMedia", {"features": []})

    # What a person does and sees.

    def open(self, where="disk"):
        """Opens the page; the seeds it may have taken, as a range."""
        before = int(time.time() * 1000)
        self.open_url(self.urls[where])
        return range(before, int(time.time() * 1000) + 1)

    def enabled(self, name):
        return not self.js("return document.getElementById(args[0]).disabled", name)

    def ended(self):
        return not self.enabled("entry")

    def focused(self):
        return self.js("return document.activeElement.id")

    def progress(self):
        """How many lines the page counts below the screen (0 below 1,000)."""
        text = self.js("return document.getElementById('progress').textContent")
        return int(re.sub(r"\D", "", text.split("行")[0]) or 0)

    def copy(self):
        """Presses 番号をコピー; what the clipboard then holds. Chromium's
        clipboard is read back; WebKit's and Firefox's drivers cannot grant a
        read, so there it is what the page handed to the clipboard API."""
        if self.browser.name == "chromium":
            self.browser.cdp("Browser.grantPermissions", {
                "origin": self.urls["server"].rsplit("/", 1)[0],
                "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        else:
            self.cannot_show("the clipboard's content; it checks what the page handed to writeText")
            self.js("window.copied = null; navigator.clipboard.writeText ="
                    " (text) => { window.copied = text; return Promise.resolve(); };")
        before = self.status()
        self.browser.click("copy")
        self.wait_for(lambda: self.status() != before, "the copy")
        if self.browser.name == "chromium":
            return self.js("return await navigator.clipboard.readText()")
        return self.js("return window.copied")

    def assert_tickets(self, lines, seeds):
        self.assert_valid_tickets(lines)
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
        # Full-width forms as ASCII (FULL_WIDTH below): a second number, after
        # a full-width space, ends the pause at once.
        ("full-width signs and spaces", ["　＋２　５　"], PROMPT + "　＋２　５　\nT\nT\n" + PAUSE),
    ]

    # A Japanese keyboard in kana mode types full-width digits, signs and
    # spaces: each reaches the program as the ASCII meant, and the screen
    # shows what was typed. Every digit is in a count whose number of
    # tickets it decides: one taken as anything else (a letter, which ends
    # the count, or another digit) draws another number of tickets or none.
    # (name, the line typed, the tickets drawn, or None for the error)
    FULL_WIDTH = [
        ("１０: ten, not one", "１０", 10),
        ("０７: a leading zero", "０７", 7),
        ("２３", "２３", 23),
        ("４５", "４５", 45),
        ("６８", "６８", 68),
        ("９", "９", 9),
        ("a full-width plus between full-width spaces", "　＋２　", 2),
        ("a full-width minus", "－１", None),
        ("a full-width minus zero", "－０", None),
        # U+2212, the minus sign some Japanese input methods type for "-".
        ("a minus sign", "−１", None),
    ]

    def run_row(self, where, keys, expected):
        seeds = self.open(where)
        for key in keys:
            self.assertFalse(self.ended(), "ended before %r was typed" % key)
            echoed = self.screen() + key + "\n"
            self.type_line(key)
            # Typed as a person types: each line once the last one shows.
            self.wait_for_screen(lambda: self.screen().startswith(echoed), "the echo of %r" % key)
        self.wait_for_end()
        self.assertEqual(self.status(), "終了しました。")
        self.assertTrue(self.ended(), "the entry after the end")
        self.assertFalse(self.enabled("stop"), "中止 after the end")
        lines = self.screen().split("\n")
        tickets = [line for line in lines if TICKET.match(line)]
        text_diff.assert_text(self, re.sub(r"(?m)^(\d\d ){5}$", "T", self.screen()), expected,
                              what="the screen (T: a ticket line)")
        self.assert_tickets(tickets, seeds)

    def test_the_dialogue_from_disk(self):
        for name, keys, expected in self.ROWS:
            with self.subTest(name):
                self.run_row("disk", keys, expected)

    def test_full_width_digits_and_signs_reach_the_program_as_meant(self):
        # After the error, the pause waits for "x": a sign taken as a letter
        # would have answered it with the rest of the line.
        for name, typed, count in self.FULL_WIDTH:
            with self.subTest(name):
                self.run_row("disk", [typed, "x"], PROMPT + typed + "\n" + (
                    ERROR if count is None else "T\n" * count) + PAUSE + "x\n")

    def test_the_dialogue_from_a_server(self):
        for name, keys, expected in self.ROWS[:2]:
            with self.subTest(name):
                self.run_row("server", keys, expected)

    def test_the_pause_waits_for_a_line_with_something_in_it(self):
        self.open()
        self.type_line("1")
        self.wait_for_screen(lambda: self.screen().endswith(PAUSE), "the pause request")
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

    def test_copy_leaves_out_a_typed_line_on_the_screens_first_line(self):
        # The screen's first line is where the page forgets echoes that have
        # scrolled away: a line that looks like a ticket, typed ahead while
        # tickets are drawn and echoed after two blocks of them (the tap's
        # submission comes with the write after the first), is left with
        # exactly 1,998 tickets after it (the count chosen for it), so it is
        # the first line the screen still shows when the program ends.
        typed = "01 02 03 04 05 "
        self.open("server")
        self.start_tapped(1, "submit", typed)
        self.type_line("10188")  # the pause takes the typed line: nothing more to type
        self.wait_for_end()
        written, at = self.js("return [tap.written, tap.at]")
        lines = self.screen().split("\n")
        self.assertEqual(written[:at].count("\n"), 2 * 4095, "the tickets in two blocks, before the echo")
        self.assertEqual(lines[0], typed, "the echo on the screen's first line")
        self.assertEqual(lines[-1], PAUSE)
        tickets = lines[1:-1]
        self.assertEqual(len(tickets), 1998)
        self.assert_valid_tickets(tickets)
        self.assertEqual(self.copy(), "".join(line + "\n" for line in tickets))
        self.assertEqual(self.status(), "画面に残っている最後の 2,000 行から、1,998 口の番号をコピーしました。")

    def test_one_enter_too_many_keeps_the_tickets(self):
        # A second Enter, a held key or an IME user's confirm-then-send lands
        # wherever the focus went at the end: it must not start again.
        self.open()
        self.type_line("5")
        self.type_line("x")
        self.wait_for_end()
        shown = self.screen()
        self.browser.keys(ENTER * 3)
        time.sleep(0.3)
        self.assertEqual(self.screen(), shown)
        self.assertEqual(len([line for line in shown.split("\n") if TICKET.match(line)]), 5)
        # With no ticket to copy, the focus goes to the screen, to scroll it.
        self.open()
        self.type_line("0")
        self.type_line("x")
        self.wait_for_end()
        self.assertEqual(self.focused(), "terminal")
        self.browser.keys(ENTER)
        time.sleep(0.3)
        self.assertEqual(self.screen(), PROMPT + "0\n" + ERROR + PAUSE + "x\n")

    def test_an_enter_that_confirms_a_composition_is_not_sent(self):
        # Chrome and Firefox mark that Enter isComposing; Safari has ended the
        # composition by then and gives it keyCode 229. Neither may end the
        # line.
        for name, init in (("isComposing", "{key: 'Enter', isComposing: true}"),
                           ("keyCode 229", "{key: 'Enter', keyCode: 229}")):
            with self.subTest(name):
                self.open()
                sent = self.js(
                    "const entry = document.getElementById('entry'); entry.value = '３';"
                    "const event = new KeyboardEvent('keydown', Object.assign({bubbles: true, cancelable: true}, %s));"
                    "entry.dispatchEvent(event); return [event.keyCode, event.isComposing];" % init)
                self.assertEqual(sent, [229, False] if name == "keyCode 229" else [0, True])
                time.sleep(0.3)
                self.assertEqual(self.screen(), PROMPT, "the confirming Enter sent the line")
                self.assertEqual(self.js("return document.getElementById('entry').value"), "３")

    def test_a_browser_without_webassembly_is_told_so(self):
        # Where WebAssembly is missing (as in Lockdown Mode), and where the
        # page's policy is refused the 'wasm-unsafe-eval' it needs (as in
        # Safari 15): the message, and no control that seems to work.
        folder = tempfile.mkdtemp()
        try:
            cases = (("WebAssembly removed", variant(ARGS.page, folder, "removed.html",
                                                     script_prefix="delete globalThis.WebAssembly;")),
                     ("refused by the policy", variant(ARGS.page, folder, "refused.html",
                                                       policy=lambda p: p.replace(" 'wasm-unsafe-eval'", ""))))
            for name, path in cases:
                with self.subTest(name):
                    self.browser.get("file://" + path)
                    self.wait_for(lambda: "WebAssembly" in self.status(), "the failure")
                    self.assertEqual(self.status(), NO_WEBASSEMBLY)
                    self.assertEqual(self.screen(), "")
                    for control in ("entry", "stop", "copy", "again"):
                        self.assertFalse(self.enabled(control), "%s is enabled" % control)
                    if name == "refused by the policy" and self.browser.name == "firefox":
                        # Firefox reports the refused compilation, in a task
                        # of its own that a busy machine may hold back past
                        # this case: it is waited for, and nothing else may
                        # come with it.
                        reports = []

                        def reported():
                            reports.extend(self.browser.console_errors())
                            return any("(script-src)" in r and "WebAssembly" in r for r in reports)
                        self.wait_for(reported, "the policy's report of the refused compilation")
                        self.assertEqual([r for r in reports if "WebAssembly" not in r], [],
                                         "reports of anything else")
        finally:
            shutil.rmtree(folder)

    def test_each_question_has_the_keyboard_and_is_announced(self):
        # The focus is checked before anything is typed: typing would focus
        # the entry itself.
        self.open()
        self.assertEqual(self.focused(), "entry", "at the prompt")
        self.assertEqual(self.status(), PROMPT)
        self.assertFalse(self.enabled("stop"), "中止 at a question")
        self.type_line("3")
        self.wait_for_screen(lambda: self.screen().endswith(PAUSE), "the pause request")
        self.wait_for(lambda: self.status().endswith(PAUSE), "the pause request announced")
        self.assertEqual(self.status(), "3 行を表示しました。" + PAUSE)
        self.assertEqual(self.js(
            "return [...document.getElementById('status').querySelectorAll('[lang]')]"
            ".map((e) => [e.lang, e.textContent])"), [["en", PAUSE]])
        self.assertFalse(self.enabled("stop"), "中止 at a question")
        self.type_line("x")
        self.wait_for_end()
        self.browser.click("again")
        self.wait_for(lambda: self.screen() == PROMPT, "a new prompt")
        self.assertEqual(self.focused(), "entry", "at the prompt after もう一度")

    def test_start_again_focuses_the_entry_within_the_tap(self):
        # iOS brings up its keyboard only for a focus given while the tap is
        # handled: a listener of the page's own, run right after the page's
        # in the same click, finds the entry focused already.
        self.open()
        self.type_line("1")
        self.type_line("x")
        self.wait_for_end()
        self.js("window.focusInTap = null; document.getElementById('again').addEventListener('click',"
                " () => { window.focusInTap = document.activeElement.id; }, {once: true});")
        self.browser.click("again")
        self.wait_for(lambda: self.screen() == PROMPT, "a new prompt")
        self.assertEqual(self.js("return window.focusInTap"), "entry")

    def test_start_again_begins_a_new_session(self):
        self.open()
        self.type_line("2")
        self.type_line("x")
        self.wait_for_end()
        first = self.screen()
        time.sleep(0.01)  # a new millisecond, so a new seed
        self.browser.click("again")
        self.wait_for(lambda: self.screen() == PROMPT, "a new prompt")
        self.type_line("2")
        self.type_line("x")
        self.wait_for_end()
        self.assertNotEqual(self.screen(), first)

    def start_longest_count(self):
        self.open()
        self.type_line(str(LONGEST_COUNT))
        self.wait_for(lambda: self.progress() > 20_000, "tickets on the screen")
        self.assertTrue(self.enabled("stop"), "中止 while drawing")

    def test_start_again_in_a_long_run_ends_the_old_program(self):
        self.start_longest_count()
        self.browser.click("again")
        self.wait_for(lambda: self.screen() == PROMPT, "a new prompt")
        # The old program's writes fail from now on, so it stops drawing: the
        # tab falls back to idle (drawing keeps it busy all of the time), and
        # nothing more reaches the screen.
        if self.browser.name == "chromium":
            self.browser.cdp("Performance.enable")
            metric = lambda: next(m["value"] for m in self.browser.cdp("Performance.getMetrics")["metrics"]
                                  if m["name"] == "TaskDuration")
            before = metric()
            time.sleep(1.0)
            busy = metric() - before
            print("busy seconds in a second after もう一度: %.3f" % busy, file=sys.stderr)
            self.assertLess(busy, 0.2, "busy seconds in a second at the prompt")
        else:
            self.cannot_show("the tab's busy time; it checks that nothing more is drawn")
            time.sleep(1.0)
        self.assertEqual(self.screen(), PROMPT)
        self.assertEqual(self.progress(), 0)

    def test_a_long_count_is_stopped_and_the_page_answers_meanwhile(self):
        self.start_longest_count()
        at_end = ("const t = document.getElementById('terminal');"
                  "return t.scrollTop + t.clientHeight >= t.scrollHeight - 8")
        # While it draws, the screen follows the end...
        time.sleep(0.3)
        self.assertTrue(self.js(at_end), "the screen left the end")
        # ...unless the user scrolled up to read: the page answers, and the
        # screen stays where it was put.
        self.js("document.getElementById('terminal').scrollTop = 0")
        time.sleep(0.3)
        self.assertEqual(self.js("return document.getElementById('terminal').scrollTop"), 0,
                         "the screen scrolled back to the end while the user read its start")
        self.assertFalse(self.ended())
        self.browser.click("stop")
        self.wait_for_end()
        self.assertEqual(self.status(), "中止しました。")
        lines = self.screen().split("\n")
        self.assertLess(self.progress(), LONGEST_COUNT)
        self.assertLessEqual(len(lines), 2000, "the scrollback")
        self.assert_valid_tickets([line for line in lines if TICKET.match(line)])

    # The page's memory does not grow with the count: the scrollback is
    # trimmed and nothing else is kept. Bound: a tenth of what the lines of
    # a million tickets would take if they were kept (1,000,000 strings of 15
    # characters take over 20 MB in V8).
    HEAP_BOUND = 2 * 1024 * 1024

    def heap_bytes(self):
        """The JavaScript heap in use once garbage is collected (Chromium)."""
        self.browser.cdp("HeapProfiler.collectGarbage")
        self.browser.cdp("Performance.enable")
        return next(m["value"] for m in self.browser.cdp("Performance.getMetrics")["metrics"]
                    if m["name"] == "JSHeapUsedSize")

    def test_memory_stays_bounded_for_a_million_tickets(self):
        measured = self.browser.name == "chromium"
        if not measured:
            self.cannot_show("the JavaScript heap; it checks that the screen keeps 2,000 lines")
        self.open()
        at_prompt = self.heap_bytes() if measured else None
        self.type_line("1000000")
        self.type_line("x")
        self.wait_for_end()
        self.assertGreater(self.progress(), 1000000)
        self.assertEqual(len(self.screen().split("\n")), 2000)
        if measured:
            grown = self.heap_bytes() - at_prompt
            print("heap after 1,000,000 tickets: %+d bytes" % grown, file=sys.stderr)
            self.assertLess(grown, self.HEAP_BOUND)

    def test_nothing_leaves_the_page_and_nothing_is_kept(self):
        requested_before = len(self.host.paths())
        try:
            self.browser.requests()  # what the cases before this one asked for is theirs
        except Unsupported:
            pass
        self.open("server")
        self.type_line("3")
        self.type_line("x")
        self.wait_for_end()
        # The Content-Security-Policy forbids connections: even a fetch to the
        # page's own server fails, and the browser reports the refusal. Firefox
        # sends the report in a task of its own after the fetch has failed, on
        # a busy machine well after (another case's console showed it): so it
        # is waited for, and every report of this case is of that fetch.
        outcome = self.js("try { await fetch(location.href); return 'fetched'; } catch (e) { return 'refused'; }")
        self.assertEqual(outcome, "refused")
        reports = []

        def reported():
            reports.extend(self.browser.console_errors())
            return any("connect-src" in r for r in reports)
        try:
            self.wait_for(reported, "the policy's report of the refused fetch")
            self.assertEqual([r for r in reports if self.urls["server"] not in r], [], "reports of anything else")
        except Unsupported:
            pass
        # The host saw the page asked for once; a browser that shows its
        # requests shows no other, to any host.
        self.assertEqual(self.host.paths()[requested_before:], ["/" + os.path.basename(ARGS.page)])
        try:
            # A data: URL reaches no host (Firefox reports one of its own, a
            # font, among the page's requests).
            requested = [url for url in self.browser.requests() if not url.startswith("data:")]
            self.assertEqual(requested, [self.urls["server"]], "requests the browser made")
        except Unsupported as reason:
            self.cannot_show("its requests to other hosts; the policy forbids them (%s)" % reason)
        self.assertEqual(self.js("return [document.cookie, localStorage.length, sessionStorage.length]"),
                         ["", 0, 0])

    def test_the_policy_is_exactly_the_pages(self):
        self.open()
        self.assertEqual(page_policy(self.browser), POLICY)

    def test_accessibility(self):
        # At the prompt; after a session that fits the screen; after one that
        # overflows it, whose screen must then be scrollable by the keyboard;
        # and in the dark, where the engine can be asked for it.
        for state, keys, dark in (("at the prompt", [], False), ("after a session", ["3", "x"], False),
                                  ("after 200 tickets", ["200", "x"], False),
                                  ("in the dark, after 200 tickets", ["200", "x"], True)):
            with self.subTest(state):
                if dark:
                    if self.browser.name != "chromium":
                        self.cannot_show("the dark scheme: its driver cannot ask for it")
                        continue
                    self.browser.cdp("Emulation.setEmulatedMedia", {
                        "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
                self.open()
                for key in keys:
                    self.type_line(key)
                if keys:
                    self.wait_for_end()
                self.assertEqual(run_axe(self.browser), [])
        self.assertEqual(self.js("return document.documentElement.lang"), "ja")

    def test_a_phone_reads_it_without_zooming_or_scrolling_sideways(self):
        for width, height in ((360, 740), (390, 844)):
            with self.subTest(width=width):
                try:
                    self.browser.viewport(width, height, mobile=True)
                except Unsupported as reason:
                    # The narrowest window it has instead: the screenshot.
                    self.cannot_show(str(reason))
                self.open()
                self.type_line("12")
                self.wait_for_screen(lambda: self.screen().endswith(PAUSE), "the pause request")
                sizes = self.js(
                    "const e = document.documentElement; return [e.scrollWidth, e.clientWidth,"
                    " parseFloat(getComputedStyle(document.getElementById('screen')).fontSize)]")
                self.assertLessEqual(sizes[0], sizes[1], "the page is wider than the screen")
                self.assertGreaterEqual(sizes[2], 16, "font size in CSS pixels")
                if ARGS.screenshots and width == 390:
                    self.browser.screenshot(os.path.join(ARGS.screenshots, "page-phone-%s.png" % ARGS.engine))
                self.type_line("x")
                self.wait_for_end()
        if ARGS.screenshots:
            self.browser.viewport(None, None)
            self.open()
            self.type_line("5")
            self.type_line("x")
            self.wait_for_end()
            self.browser.screenshot(os.path.join(ARGS.screenshots, "page-desktop-%s.png" % ARGS.engine))

    def test_nothing_overlaps_at_any_size(self):
        # Each part of the page in its own box, at every size: a tap on one
        # never lands on another (the status line over the notices' summary
        # was a phone held sideways).
        parts = ["h1", "#terminal", "#progress", ".controls", "#status", "footer summary"]
        for width, height in SIZES:
            with self.subTest("%d x %d" % (width, height)):
                try:
                    self.browser.viewport(width, height, mobile=width < 1000)
                except Unsupported as reason:
                    self.cannot_show(str(reason) + "; it checks the narrowest it has")
                self.open()
                self.type_line("3")
                self.wait_for_screen(lambda: self.screen().endswith(PAUSE), "the pause request")
                boxes = self.js("return args[0].map((s) => { const r = document.querySelector(s)"
                                ".getBoundingClientRect(); return [s, r.top + scrollY, r.bottom + scrollY]; })",
                                parts)
                for (upper, _, upper_bottom), (lower, lower_top, _) in zip(boxes, boxes[1:]):
                    self.assertLessEqual(upper_bottom, lower_top, "%s reaches over %s" % (upper, lower))
                self.assertLessEqual(self.js("return document.documentElement.scrollWidth - innerWidth"), 0,
                                     "the page is wider than the window")
                self.type_line("x")
                self.wait_for_end()

    # Faults a person meets at the edges of the host: a line typed ahead, a
    # copy that fails, a line longer than a read, the keyboard after a
    # question, a tap that selects text.

    def start_tapped(self, lines, then, line=None):
        """Starts the next session (by もう一度) with a tap on what the program
        writes through its host (Shift_JIS, in blocks of many lines, each
        question flushing what came before it): every byte is kept, decoded,
        in `tap.written`, and at the first write that brings it to `lines`
        lines (the prompt has none) `tap.at` is how much had been written,
        and either the program is held there until `tap.release()` ("hold"),
        or `line` is submitted from the entry at once, as its Enter submits
        it ("submit"). For the latter the program's first write of lines is
        answered in a task of its own, as in a long run: the program runs on
        from there, no longer within the submission of the line before,
        which a form does not nest another in."""
        self.js("""
            const [lines, then, line] = args;
            const real = createQuickpick;
            const tap = window.tap = { written: "", at: null, release: null, resumed: false };
            window.createQuickpick = (options) => {
              window.createQuickpick = real;  // this session only
              const host = options.quickpickHost;
              const decoder = new TextDecoder("shift_jis");
              let ended = 0;
              const write = (bytes) => {
                const text = decoder.decode(bytes, { stream: true });
                tap.written += text;
                ended += text.split("\\n").length - 1;
                const answer = host.write(bytes);
                if (then === "submit" && ended > 0 && !tap.resumed) {
                  tap.resumed = true;
                  return new Promise((resolve) => setTimeout(() => resolve(answer)));
                }
                if (tap.at !== null || ended < lines) return answer;
                tap.at = tap.written.length;
                if (then === "hold") return new Promise((resolve) => { tap.release = () => resolve(answer); });
                const entry = document.getElementById("entry");
                entry.value = line;
                entry.form.requestSubmit();
                return answer;
              };
              return real(Object.assign({}, options, { quickpickHost: Object.assign({}, host, { write }) }));
            };""", lines, then, line)
        self.browser.click("again")
        self.wait_for(lambda: self.screen() == PROMPT, "a new prompt")

    def test_a_line_typed_ahead_is_echoed_after_what_was_written_before_it(self):
        # Typed while the tickets are drawn, the answer to the pause is echoed
        # where a terminal echoes it: after everything the program wrote
        # before the Enter, drawn on the screen or not yet. A driver's Enter
        # cannot be placed between a write and the page's next frame, so the
        # tap submits the line right after a write: the second block of
        # 10,000 tickets' three, so that the echo stands among the screen's
        # last 2,000 lines with tickets on both sides of it.
        self.open()
        self.start_tapped(5000, "submit", "x")
        self.type_line("10000")
        self.wait_for_end()
        written, at = self.js("return [tap.written, tap.at]")
        self.assertTrue(written.startswith(PROMPT), written)
        self.assertTrue(TICKET.match(written[:at].split("\n")[-2]) and TICKET.match(written[at:].split("\n")[0]),
                        "the line was typed between two blocks of tickets")
        whole = PROMPT + "10000\n" + written[len(PROMPT):at] + "x\n" + written[at:]
        self.assertEqual(self.screen(), "\n".join(whole.split("\n")[-2000:]))

    # 番号をコピー where the clipboard API refuses: (name, how writeText
    # fails, what document.execCommand("copy") answers for the selection
    # fallback, what the status then says).
    FAILED_COPY = "コピーできませんでした。番号を選んでコピーしてください。"
    COPY_REFUSALS = [
        ("refused; the selection copies", "reject", True, "5 口の番号をコピーしました。"),
        ("refused, and the selection fails too", "reject", False, FAILED_COPY),
        ("no clipboard API, and the selection fails", "absent", False, FAILED_COPY),
    ]

    def test_a_copy_that_fails_says_so(self):
        for name, refusal, copied, said in self.COPY_REFUSALS:
            with self.subTest(name):
                self.open()
                self.type_line("5")
                self.type_line("x")
                self.wait_for_end()
                tickets = "".join(line + "\n" for line in self.screen().split("\n") if TICKET.match(line))
                self.js("""
                    const [refusal, copied] = args;
                    navigator.clipboard.writeText = refusal === "absent" ? undefined
                      : () => Promise.reject(new DOMException("refused", "NotAllowedError"));
                    window.selected = null;
                    document.execCommand = (command) => {
                      const area = document.querySelector("textarea");
                      window.selected = [command, area && area.value];
                      return copied;
                    };""", refusal, copied)
                before = self.status()
                self.browser.click("copy")
                try:
                    self.wait_for(lambda: self.status() != before, "the copy's answer", seconds=5)
                except AssertionError:
                    pass  # said below
                self.assertEqual(self.status(), said)
                self.assertEqual(self.js("return window.selected"), ["copy", tickets], "the selection fallback")

    # A line over the program's read size (its 16 KiB input buffer, which
    # asks the host for at most that much): the rest comes with the next
    # reads. (name, line, how many tickets it asks for)
    READ_SIZE = 16 * 1024
    LONG_LINES = [
        ("the count across the first read's end", " " * (READ_SIZE - 1) + "12", 12),
        ("the count in the third read", " " * (2 * READ_SIZE + 100) + "3", 3),
    ]

    def test_a_line_longer_than_a_read_loses_nothing(self):
        blanks = lambda text: re.sub(r" {100,}", lambda m: "<%d blanks>" % len(m.group()), text)
        for name, line, count in self.LONG_LINES:
            with self.subTest(name):
                self.open()
                # Pasted: as many key presses would take minutes.
                self.js("document.getElementById('entry').value = args[0]", line)
                self.browser.keys(ENTER)
                try:
                    self.wait_for_screen(lambda: self.screen().endswith(PAUSE), "the pause request")
                except AssertionError:
                    pass  # said below
                self.assertEqual(blanks(re.sub(r"(?m)^(\d\d ){5}$", "T", self.screen())),
                                 blanks(PROMPT + line + "\n" + "T\n" * count + PAUSE))

    def test_the_entry_takes_the_keyboard_back_at_the_next_question(self):
        # The person taps elsewhere during a long run (the line below the
        # screen, while the program is held at its 500th ticket line): at
        # the pause the entry has the focus again, so a phone raises its
        # keyboard for the answer.
        self.open()
        self.start_tapped(500, "hold")
        self.type_line("1000")
        self.wait_for(lambda: self.js("return tap.release !== null"), "the program at its 500th line")
        self.browser.click("progress")
        self.assertNotEqual(self.focused(), "entry", "after the tap elsewhere")
        self.js("tap.release()")
        self.wait_for_screen(lambda: self.screen().endswith(PAUSE), "the pause request")
        self.assertEqual(self.focused(), "entry", "at the pause")

    def test_a_tap_that_selects_text_keeps_the_selection(self):
        # At the pause, the person drags over the first ticket to copy it:
        # the click that ends the drag leaves the selection, and the focus,
        # where they are. A tap that selects nothing then brings the
        # keyboard back.
        self.open()
        self.type_line("3")
        self.wait_for(lambda: self.status().endswith(PAUSE), "the pause request announced")
        # Past a double click's interval since the click on the entry, so the
        # press begins a selection of its own.
        time.sleep(0.6)
        ticket = self.screen().split("\n")[1].rstrip()
        # The first and the last point within each text, in the viewport.
        (start, end), (pause, _) = self.js("""
            const texts = document.createTreeWalker(document.getElementById("output"), NodeFilter.SHOW_TEXT);
            const nodes = [];
            while (texts.nextNode()) nodes.push(texts.currentNode);
            return args.map((part) => {
              const text = nodes.find((node) => node.data.includes(part));
              const range = document.createRange();
              const at = text.data.indexOf(part);
              range.setStart(text, at);
              range.setEnd(text, at + part.length);
              // The widest of its boxes: WebKit adds an empty one where the
              // line before ends.
              const r = [...range.getClientRects()].reduce((a, b) => (b.width > a.width ? b : a));
              const y = Math.round(r.top + r.height / 2);
              return [[Math.ceil(r.left) + 1, y], [Math.floor(r.right) - 1, y]];
            });""", ticket, PAUSE)
        self.browser.drag(start, end)
        self.assertEqual(self.js("return String(getSelection())"), ticket, "the selection")
        self.assertNotEqual(self.focused(), "entry", "the focus after the selecting tap")
        self.browser.drag(pause, pause)
        self.assertEqual(self.focused(), "entry", "the focus after a tap that selects nothing")

    # The screen keeps the last 2,000 lines of any count as one text, in
    # order, whatever the page does to draw them fast (the output arrives in
    # blocks of about 4,000 lines; the lines are laid out in boxes, those out
    # of view skipped where the browser can): what a person does with the
    # scrollback works on all of it. (name, count, what the screen's first
    # line is.)
    # The last row lays out every box, as a browser without
    # content-visibility does (Safari 16): slower, and the same to a person.
    SCROLLBACKS = [
        ("1,997 tickets: the prompt is the first of 2,000 lines", 1997, PROMPT + "1997", False),
        ("10,000 tickets, in three blocks: the last 2,000 lines", 10000, None, False),
        ("10,000 tickets, every box laid out", 10000, None, True),
    ]

    def test_the_scrollback_is_found_selected_scrolled_and_announced_whole(self):
        for name, count, first, laid_out in self.SCROLLBACKS:
            with self.subTest(name):
                self.open("server")
                if laid_out:  # through the style sheet's object, which the policy allows
                    self.js("const sheet = document.styleSheets[0];"
                            "sheet.insertRule('#output > span { content-visibility: visible !important;"
                            " contain-intrinsic-size: none !important; }', sheet.cssRules.length);")
                self.type_line(str(count))
                self.wait_for_screen(lambda: self.screen().endswith(PAUSE), "the pause request")
                # Every line written is counted, and the question announced
                # with them, whatever the blocks.
                self.wait_for(lambda: self.status().endswith(PAUSE), "the pause request announced")
                self.assertEqual(self.status(), "{:,} 行を表示しました。".format(count) + PAUSE)
                self.type_line("x")
                self.wait_for_end()
                self.assertEqual(self.progress(), count + 2)
                lines = self.screen().split("\n")
                self.assertEqual(len(lines), 2000)
                self.assertEqual(lines[-2:], [PAUSE + "x", ""])
                if laid_out:
                    self.assertEqual(self.js("const box = document.querySelector('#output > span');"
                                             "return getComputedStyle(box).contentVisibility ?? 'visible';"),
                                     "visible", "every box laid out")
                tickets = lines[1:-2] if first else lines[:-2]
                self.assertEqual(len(tickets), 1997 if first else 1998)
                self.assert_valid_tickets(tickets)
                if first:
                    self.assertEqual(lines[0], first)
                self.assertEqual(self.copy(), "".join(line + "\n" for line in tickets))
                self.check_find(lines[0] if first else PAUSE + "x")
                self.check_selection(lines)
                self.check_scrolling(lines)

    def check_find(self, text):
        """The browser's find-in-page (window.find, which each engine here
        has) finds `text` on the screen, and selects it there (read a frame
        later, as for a selection)."""
        found = self.js("getSelection().removeAllRanges();"
                        "if (typeof window.find !== 'function') return null;"
                        "const found = window.find(args[0], true, false, true);"
                        "await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));"
                        "const s = getSelection();"
                        "return [found, String(s), s.rangeCount > 0 &&"
                        " document.getElementById('output').contains(s.getRangeAt(0).startContainer)];", text)
        if found is None:
            self.cannot_show("find-in-page: it has no window.find")
            return
        self.assertEqual(found, [True, text, True], "find-in-page for %r" % text)

    def check_selection(self, lines):
        """A selection from the middle of the screen's 11th line to the
        middle of its 1,511th, over many of the page's boxes of lines, holds
        exactly those lines' text: what copying it takes."""
        selected = self.js(
            "const output = document.getElementById('output');"
            "const walker = document.createTreeWalker(output, NodeFilter.SHOW_TEXT);"
            "const nodes = []; for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);"
            "const at = (offset) => { for (const n of nodes) { if (offset <= n.data.length) return [n, offset];"
            " offset -= n.data.length; } };"
            "const range = document.createRange(); range.setStart(...at(args[0])); range.setEnd(...at(args[1]));"
            "getSelection().removeAllRanges(); getSelection().addRange(range);"
            # A frame later, as a person copies: Firefox takes boxes skipped
            # by content-visibility into the selection's text only once a
            # frame has made them relevant to the user.
            "await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));"
            "return String(getSelection());",
            len("\n".join(lines[:10])) + 1 + 7, len("\n".join(lines[:1510])) + 1 + 7)
        self.assertEqual(selected, "\n".join(lines[10:1511])[7:-(len(lines[1510]) - 7)] if lines[1510][7:]
                         else "\n".join(lines[10:1511])[7:])
        if self.browser.name == "chromium":
            # And copied: the browser's copy command on the selection, read
            # back from the clipboard. (Its driver's Control+C does not reach
            # the copy command.)
            self.browser.cdp("Browser.grantPermissions", {
                "origin": self.urls["server"].rsplit("/", 1)[0],
                "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
            self.assertTrue(self.js("return document.execCommand('copy')"), "the copy command")
            self.assertEqual(self.js("return await navigator.clipboard.readText()"), selected)
        else:
            self.cannot_show("the clipboard; it checks the selection's text, which copying takes")
        self.js("getSelection().removeAllRanges()")

    def check_scrolling(self, lines):
        """Scrolled back to its start by the keyboard (Home on the screen),
        the screen shows its first line; End brings back the last.

        Each key's scroll is waited out before the next key and before the
        line is looked for: the screen at its start or its end, and still
        there two frames later, which is what the keys do, not merely a
        line in view. The first line is in view some pixels before Home's
        smooth scroll ends (the screen's padding), and an End pressed then,
        while Chromium still animated Home, was lost: in about one run in
        ten of the page's cases in Chromium on a busy machine, the screen
        stayed at its very start (scrollTop 0, every box laid out, the
        focus on the screen), the page whole and right. A person presses
        End once the screen has stopped; the case does too, then looks once.
        """
        terminal = "const t = document.getElementById('terminal');"
        # Stopped: the same place two frames apart, at the start for Home;
        # for End, away from the start (where Home left it) with the last
        # line in view, which is what a person looks for: a box not laid
        # out yet counts at its estimated height, so the end moves by a few
        # pixels as boxes come into view, and WebKit leaves End's scroll
        # where it aimed.
        stopped = (terminal + "const top = t.scrollTop;"
                   "if (args[0] ? top !== 0 : top === 0) return false;"
                   "await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));"
                   "return t.scrollTop === top;")
        shown = (terminal + "const s = t.getBoundingClientRect();"
                 "const walker = document.createTreeWalker(document.getElementById('output'), NodeFilter.SHOW_TEXT);"
                 "const nodes = []; for (let n = walker.nextNode(); n; n = walker.nextNode())"
                 " if (n.data) nodes.push(n);"
                 "const node = args[0] ? nodes[0] : nodes[nodes.length - 1];"
                 "const range = document.createRange();"
                 "const from = args[0] ? 0 : node.data.lastIndexOf(args[1]);"
                 "range.setStart(node, from); range.setEnd(node, from + args[1].length);"
                 "const r = range.getBoundingClientRect();"
                 "return [r.height > 0 && r.top >= s.top && r.bottom <= s.bottom,"
                 " {line: [r.top, r.bottom], screen: [s.top, s.bottom],"
                 "  scroll: [t.scrollTop, t.clientHeight, t.scrollHeight]}];")
        self.js("document.getElementById('terminal').focus()")
        for key, first, line, where in (("\ue011", True, lines[0], "start"), ("\ue010", False, lines[-2], "end")):
            self.browser.keys(key)
            try:
                self.wait_for(lambda: self.js(stopped, first) and self.js(shown, first, line)[0],
                              "the screen scrolled to its %s and stopped there" % where)
            except AssertionError:
                self.fail("the %s line not in view once the screen stopped after %s: %r, focus on %r" % (
                    "first" if first else "last", "Home" if first else "End", self.js(shown, first, line)[1],
                    self.js("return document.activeElement && document.activeElement.id")))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", choices=engines.ENGINES, required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--axe", required=True)
    parser.add_argument("--screenshots")
    ARGS, rest = parser.parse_known_args()
    # Debian's selenium warns of its own deprecated calls to WebKit's driver.
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, warnings="ignore")


if __name__ == "__main__":
    main()
