"""The three browser engines our users hold, behind one small interface, so a
browser test is written once and run in each:

  chromium  Blink: Debian's chromium, through chromium-driver (WebDriver) and
            its DevTools protocol, in the new headless mode.
  webkit    WebKit, the engine of Safari and most iPhone and iPad browsers:
            Debian's WebKitGTK, its MiniBrowser driven by WebKitWebDriver
            (WebDriver), in an Xvfb display of its own.
  firefox   Gecko: Debian's firefox-esr, headless, over WebDriver BiDi, which
            it speaks itself (Debian has no geckodriver): the few commands a
            test needs, over python3-websocket.

Everything a test does goes through what a person does (open, type, press,
click, look) or through a script in the page. What only one engine can show
(Chromium's DevTools protocol: installability, the heap, a disabled HTTP
cache) is asked for through `cdp`, which the others refuse with Unsupported:
the test then says so and checks what that engine can show.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

ENGINES = ("chromium", "webkit", "firefox")
TIMEOUT = 60  # seconds; only a hang comes near it
ENTER = "\n"  # in typed text: the Enter key


class Unsupported(Exception):
    """What this engine cannot show."""


# A script's body, run as an async function in the page: it may await, and
# what it returns (JSON-like) is the result; arguments arrive as `args`.
def _wrapped(body):
    return "async (...args) => {\n%s\n}" % body


class Engine:
    name = None

    def version(self):
        raise NotImplementedError

    # Navigation.
    def get(self, url):
        raise NotImplementedError

    def refresh(self):
        raise NotImplementedError

    def run(self, body, *args):
        """Runs `body` (a function body, which may await) in the page."""
        raise NotImplementedError

    def type(self, element_id, text):
        """Focuses the element as a click would, then types `text` (ENTER
        for the Enter key), key by key."""
        raise NotImplementedError

    def keys(self, text):
        """Types `text` into whatever has the focus."""
        raise NotImplementedError

    def click(self, element_id):
        """A real click in the element's middle, as a person's: it counts as
        the person's gesture (focus, clipboard, the on-screen keyboard)."""
        raise NotImplementedError

    def drag(self, start, end):
        """Presses the mouse's button at `start` and releases it at `end`
        ((x, y) in the viewport's CSS pixels), as a person selects text."""
        raise NotImplementedError

    def viewport(self, width, height, mobile=False):
        """The page's viewport in CSS pixels, or None for the default;
        Unsupported where the engine's window cannot be made that small."""
        raise NotImplementedError

    def screenshot(self, path):
        raise NotImplementedError

    def console_messages(self):
        """The errors and warnings the page's console logged since the last
        call (of this or console_errors), each as ("error" or "warning",
        its text)."""
        raise Unsupported("%s: the page's console is not shown to its driver" % self.name)

    def console_errors(self):
        """The errors the page's console logged since the last call."""
        return [text for level, text in self.console_messages() if level == "error"]

    def requests(self):
        """The URLs the browser requested since the last call, the worker's
        requests included."""
        raise Unsupported("%s: the browser's requests are not shown to its driver" % self.name)

    def cdp(self, command, params=None):
        raise Unsupported("%s: no DevTools protocol (%s)" % (self.name, command))

    def quit(self):
        raise NotImplementedError


class _Selenium(Engine):
    """An engine that classic WebDriver drives, through python3-selenium."""

    def _started(self, driver):
        self.driver = driver
        driver.set_script_timeout(TIMEOUT)

    def get(self, url):
        self.driver.get(url)

    def refresh(self):
        self.driver.refresh()

    def run(self, body, *args):
        result = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "(%s)(...Array.prototype.slice.call(arguments, 0, -1))"
            ".then((value) => done({value: value === undefined ? null : value}),"
            " (error) => done({error: String(error && error.stack || error)}));" % _wrapped(body), *args)
        if "error" in result:
            raise RuntimeError("in the page: " + result["error"])
        return result["value"]

    def _element(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    @staticmethod
    def _keys(text):
        from selenium.webdriver.common.keys import Keys
        return text.replace(ENTER, Keys.ENTER)

    def type(self, element_id, text):
        self._element(element_id).send_keys(self._keys(text))

    def keys(self, text):
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(self.driver).send_keys(self._keys(text)).perform()

    def click(self, element_id):
        self._element(element_id).click()

    def drag(self, start, end):
        from selenium.webdriver.common.actions.action_builder import ActionBuilder
        actions = ActionBuilder(self.driver)
        actions.pointer_action.move_to_location(*start).pointer_down().move_to_location(*end).pointer_up()
        actions.perform()

    def screenshot(self, path):
        self.driver.save_screenshot(path)

    def quit(self):
        self.driver.quit()


class Chromium(_Selenium):
    name = "chromium"

    def __init__(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        # No background traffic of the browser's own: what the network log
        # shows is the page's.
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                         "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--window-size=1280,800"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        self._started(webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options))

    def version(self):
        return "Chromium " + self.driver.capabilities["browserVersion"]

    def cdp(self, command, params=None):
        return self.driver.execute_cdp_cmd(command, params or {})

    def console_messages(self):
        levels = {"SEVERE": "error", "WARNING": "warning"}
        return [(levels[e["level"]], e["message"]) for e in self.driver.get_log("browser") if e["level"] in levels]

    def requests(self):
        messages = [json.loads(entry["message"])["message"] for entry in self.driver.get_log("performance")]
        return [m["params"]["request"]["url"] for m in messages if m["method"] == "Network.requestWillBeSent"]

    def viewport(self, width, height, mobile=False):
        if width is None:
            self.cdp("Emulation.clearDeviceMetricsOverride")
        else:
            self.cdp("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 2 if mobile else 1, "mobile": mobile})


class WebKit(_Selenium):
    name = "webkit"
    MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

    def __init__(self):
        from selenium import webdriver
        self.display = _Xvfb()
        options = webdriver.WebKitGTKOptions()
        options.binary_location = self.MINIBROWSER
        options.add_argument("--automation")
        # The driver, and the browser it starts, find the display here.
        os.environ["DISPLAY"] = self.display.name
        self._started(webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options))
        self._default = (1280, 800)
        self.viewport(None, None)

    def version(self):
        return "WebKitGTK " + self.driver.capabilities["browserVersion"]

    def viewport(self, width, height, mobile=False):
        # MiniBrowser's window is all page under automation, but its frame
        # may differ by a few pixels: the window is sized until the page's
        # viewport is what was asked for. GTK keeps it from growing narrower
        # than its header bar (447 pixels here).
        width, height = (width, height) if width is not None else self._default
        self.driver.set_window_size(width, height)
        for attempt in range(4):
            time.sleep(0.1)  # the window manager's answer
            inner = self.driver.execute_script("return [innerWidth, innerHeight]")
            if inner == [width, height]:
                return
            if attempt < 3:
                size = self.driver.get_window_size()
                self.driver.set_window_size(size["width"] + width - inner[0], size["height"] + height - inner[1])
        raise Unsupported("a viewport of %d x %d (its window's is %d x %d at the least)" % (
            width, height, *inner))

    def quit(self):
        try:
            super().quit()
        finally:
            self.display.stop()


class _Xvfb:
    """An X display of its own for a browser that needs one."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def stop(self):
        self.process.kill()
        self.process.wait()


class Firefox(Engine):
    """firefox-esr over WebDriver BiDi."""

    name = "firefox"

    def __init__(self):
        import websocket
        self.profile = tempfile.mkdtemp()
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            # The driver's own recommended settings come with the remote
            # agent; these keep the browser from reaching for the network.
            # Nor does it load tab icons, which it does of its own accord on
            # a timer after a page has shown (the page's icon links, else
            # /favicon.ico): through the site's service worker, where a
            # navigation while one is on its way aborts it and Firefox
            # reports that in the page's console as the worker's failure
            # ("Failed to load ''"); how often depends only on how busy the
            # machine is. Headless, there is no tab to show one in.
            for pref, value in (("browser.shell.checkDefaultBrowser", False),
                                ("app.update.disabledForTesting", True),
                                ("network.connectivity-service.enabled", False),
                                ("services.settings.server", "http://127.0.0.1:9/"),
                                ("browser.safebrowsing.update.enabled", False),
                                ("browser.chrome.site_icons", False)):
                f.write("user_pref(%s, %s);\n" % (json.dumps(pref), json.dumps(value)))
        self.process = subprocess.Popen(
            ["/usr/bin/firefox-esr", "--headless", "--no-remote", "--profile", self.profile,
             "--remote-debugging-port", "0", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        address = None
        deadline = time.monotonic() + TIMEOUT
        for line in self.process.stderr:
            found = re.search(r"WebDriver BiDi listening on (ws://\S+)", line)
            if found:
                address = found.group(1)
                break
            if time.monotonic() > deadline:
                break
        if not address:
            self.process.kill()
            raise RuntimeError("firefox-esr did not offer WebDriver BiDi")
        # The rest of its chatter is drained, so it never blocks on a full pipe.
        self._drain = subprocess.Popen(["cat"], stdin=self.process.stderr, stdout=subprocess.DEVNULL)
        self.socket = websocket.create_connection(address + "/session", timeout=TIMEOUT,
                                                  suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.capabilities = self.command("session.new", {"capabilities": {}})["capabilities"]
        self.context = self.command("browsingContext.getTree", {})["contexts"][0]["context"]
        self.command("session.subscribe", {"events": ["log.entryAdded", "network.beforeRequestSent"]})

    def command(self, method, params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("type") == "event":
                self.events.append(message)
            elif message.get("id") == self.next_id:
                if message.get("type") == "error":
                    raise RuntimeError("%s: %s: %s" % (method, message["error"], message.get("message")))
                return message["result"]

    def _take_events(self, method):
        self.command("session.status", {})  # every event so far has arrived
        taken = [e["params"] for e in self.events if e["method"] == method]
        self.events = [e for e in self.events if e["method"] != method]
        return taken

    def version(self):
        return "Firefox " + self.capabilities["browserVersion"]

    def get(self, url):
        self.command("browsingContext.navigate", {"context": self.context, "url": url, "wait": "complete"})

    def refresh(self):
        self.command("browsingContext.reload", {"context": self.context, "wait": "complete"})

    def run(self, body, *args):
        result = self.command("script.callFunction", {
            "functionDeclaration": _wrapped(body), "awaitPromise": True,
            "arguments": [_remote(a) for a in args], "target": {"context": self.context},
            "resultOwnership": "none"})
        if result["type"] == "exception":
            details = result["exceptionDetails"]
            raise RuntimeError("in the page: %s" % details.get("text"))
        return _local(result["result"])

    def _key_actions(self, text):
        actions = []
        for c in text:
            key = "\ue007" if c == ENTER else c
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.command("input.performActions", {"context": self.context, "actions": [
            {"type": "key", "id": "keyboard", "actions": actions}]})

    def type(self, element_id, text):
        self.click(element_id)
        self._key_actions(text)

    def keys(self, text):
        self._key_actions(text)

    def click(self, element_id):
        x, y = self.run("const e = document.getElementById(args[0]);"
                        "e.scrollIntoView({block: 'nearest'});"
                        "const r = e.getBoundingClientRect();"
                        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
                        element_id)
        self.command("input.performActions", {"context": self.context, "actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "x": x, "y": y, "origin": "viewport"},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})

    def drag(self, start, end):
        self.command("input.performActions", {"context": self.context, "actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "x": start[0], "y": start[1], "origin": "viewport"},
                {"type": "pointerDown", "button": 0},
                {"type": "pointerMove", "x": end[0], "y": end[1], "origin": "viewport"},
                {"type": "pointerUp", "button": 0}]}]})

    def viewport(self, width, height, mobile=False):
        self.command("browsingContext.setViewport", {
            "context": self.context,
            "viewport": None if width is None else {"width": width, "height": height},
            "devicePixelRatio": 2 if mobile else None})

    def screenshot(self, path):
        data = self.command("browsingContext.captureScreenshot", {"context": self.context})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def console_messages(self):
        levels = {"error": "error", "warn": "warning"}
        return [(levels[e.get("level")], e.get("text")) for e in self._take_events("log.entryAdded")
                if e.get("level") in levels]

    def requests(self):
        return [e["request"]["url"] for e in self._take_events("network.beforeRequestSent")]

    def quit(self):
        try:
            self.command("browser.close", {})
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._drain.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def _remote(value):
    """A Python value as a WebDriver BiDi local value."""
    if value is None:
        return {"type": "null"}
    if isinstance(value, bool):
        return {"type": "boolean", "value": value}
    if isinstance(value, (int, float)):
        return {"type": "number", "value": value}
    if isinstance(value, str):
        return {"type": "string", "value": value}
    if isinstance(value, (list, tuple)):
        return {"type": "array", "value": [_remote(v) for v in value]}
    raise TypeError("cannot pass %r to the page" % (value,))


def _local(remote):
    """A WebDriver BiDi remote value as Python's."""
    kind, value = remote["type"], remote.get("value")
    if kind in ("undefined", "null"):
        return None
    if kind in ("string", "boolean"):
        return value
    if kind == "number":
        return value if not isinstance(value, str) else float(value.replace("Infinity", "inf"))
    if kind == "array":
        return [_local(v) for v in value]
    if kind == "object":
        return {k if isinstance(k, str) else _local(k): _local(v) for k, v in value}
    return "<%s>" % kind


def start(name):
    return {"chromium": Chromium, "webkit": WebKit, "firefox": Firefox}[name]()
