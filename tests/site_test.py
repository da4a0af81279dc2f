#!/usr/bin/python3
"""The site in a real browser: the page as a web app that a phone installs
and that opens with no connection, in headless Chromium (the new headless
mode, which judges installability as the browser does).

Usage: site_test.py --site DIR --axe AXE_MIN_JS --remake "MAKE_SITE_COMMAND"
                    [--screenshots DIR] [unittest arguments]

The site is served under a sub-path (/quickpick/) by a server process of its
own on 127.0.0.1, whose log of requests is what the browser and the service
worker asked for. --remake is the command that made DIR, which the update
test runs again with another version and another output folder (it appends
--version and --output).

The tests run in order in one browser, as one person's visits: installable,
then offline, then an update.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import page_test
from page_test import PAUSE, PROMPT, SITE_POLICY, TICKET, BrowserCase, page_policy, run_axe, start_browser
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

TIMEOUT = 60  # seconds; only a hang comes near it
SUB_PATH = "quickpick"
ARGS = None


def png_header(path):
    """(width, height, colour type, whether it has transparency) of a PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"\x89PNG\r\n\x1a\n") or data[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG" % path)
    width, height, _, colour_type = struct.unpack(">IIBB", data[16:26])
    chunks, offset = [], 8
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        chunks.append(kind)
        offset += 12 + length
    return width, height, colour_type, b"tRNS" in chunks or colour_type in (4, 6)


class Server:
    """python's http.server in a process of its own, serving ROOT on a port
    that stays the same across restarts; its log is every request's path."""

    def __init__(self, root):
        self.root = root
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        self.log = tempfile.TemporaryFile()
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1",
             "--directory", self.root, str(self.port)],
            stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def kill(self):
        """Kills the process: the browser's open connections die with it."""
        self.process.kill()
        self.process.wait()

    def paths(self):
        """Every path requested so far."""
        self.log.seek(0)
        return re.findall(r'"GET (\S+) HTTP', self.log.read().decode(errors="replace"))


class Site(BrowserCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp()
        cls.folder = os.path.join(cls.root, SUB_PATH)
        shutil.copytree(ARGS.site, cls.folder)
        cls.files = sorted(os.listdir(ARGS.site))
        cls.server = Server(cls.root)
        cls.url = "http://127.0.0.1:%d/%s/" % (cls.server.port, SUB_PATH)
        cls.browser = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.kill()
        shutil.rmtree(cls.root)

    def setUp(self):
        self.browser.get_log("browser")

    def tearDown(self):
        errors = [entry for entry in self.browser.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [], "the browser's console")

    def open(self):
        self.browser.get(self.url)
        self.wait_for(lambda: self.screen() == PROMPT, "the prompt")

    def version(self):
        return self.browser.find_element(By.CLASS_NAME, "version").text

    def cache_names(self):
        return self.browser.execute_async_script("caches.keys().then(arguments[0])")

    def controlled(self):
        return self.browser.execute_script("return navigator.serviceWorker.controller !== null")

    def worker_active(self):
        return self.browser.execute_async_script(
            "navigator.serviceWorker.getRegistration().then((r) => arguments[0](!!(r && r.active"
            " && r.active.state === 'activated')), () => arguments[0](false))")

    def draw_three(self):
        entry = self.browser.find_element(By.ID, "entry")
        entry.send_keys("3" + Keys.ENTER)
        self.wait_for(lambda: self.screen().endswith(PAUSE), "the pause request")
        lines = self.screen().split("\n")[1:-1]
        self.assertEqual(len(lines), 3, lines)
        for line in lines:
            self.assertRegex(line, TICKET)
            numbers = [int(n) for n in line.split()]
            self.assertEqual(numbers, sorted(set(numbers)))
            self.assertTrue(1 <= numbers[0] and numbers[-1] <= 31, line)
        entry.send_keys("x" + Keys.ENTER)

    def test_1_installable(self):
        self.open()
        manifest = self.browser.execute_cdp_cmd("Page.getAppManifest", {})
        self.assertEqual(manifest["errors"], [])
        self.assertEqual(manifest["url"], self.url + "manifest.webmanifest")
        self.assertEqual(self.browser.execute_cdp_cmd("Page.getInstallabilityErrors", {}),
                         {"installabilityErrors": []})
        self.assertEqual(page_policy(self.browser), SITE_POLICY)

        # Every URL in the site is relative, so any path serves it.
        with open(os.path.join(ARGS.site, "manifest.webmanifest"), encoding="utf-8") as f:
            raw = json.load(f)
        urls = [raw["id"], raw["start_url"], raw["scope"]] + [icon["src"] for icon in raw["icons"]]
        with open(os.path.join(ARGS.site, "index.html"), encoding="utf-8") as f:
            page = f.read()
        linked = re.findall(r'<link rel="[^"]+" href="([^"]+)"', page)
        for url in urls + linked:
            self.assertNotRegex(url, r"^(/|[a-z]+:)", "not relative")
        self.assertEqual(raw["start_url"], "./")
        self.assertEqual((raw["lang"], raw["display"]), ("ja", "standalone"))

        # Each icon is a PNG of the size it declares; iOS's is 180 x 180 and
        # opaque, as is the maskable one, which fills its square.
        icons = [(icon["src"], icon["sizes"], icon["purpose"]) for icon in raw["icons"]]
        self.assertEqual(sorted((sizes, purpose) for _, sizes, purpose in icons),
                         [("192x192", "any"), ("512x512", "any"), ("512x512", "maskable")])
        apple = re.search(r'<link rel="apple-touch-icon" href="([^"]+)"', page).group(1)
        for name, sizes, purpose in icons + [(apple, "180x180", "apple-touch-icon")]:
            with self.subTest(name):
                width, height, _, transparent = png_header(os.path.join(ARGS.site, name))
                self.assertEqual("%dx%d" % (width, height), sizes)
                if purpose != "any":
                    self.assertFalse(transparent, "%s is not opaque" % name)
        favicon = re.search(r'<link rel="icon" href="([^"]+)"', page).group(1)
        self.assertIn(favicon, self.files)

        self.assertEqual(run_axe(self.browser), [])
        self.browser.get(self.url)  # the axe-core script is not the page's own
        self.wait_for(lambda: self.screen() == PROMPT, "the prompt")

    def test_2_offline(self):
        # A page that was loaded while the worker installed stays uncontrolled;
        # the next load, once it is active, is the worker's.
        self.open()
        self.wait_for(self.worker_active, "an active service worker")
        self.browser.refresh()
        self.wait_for(self.controlled, "a service worker controlling the page")
        # A browser keeps connections open ahead of need and caches what it
        # can: only with the server's process gone and the HTTP cache off is
        # the page's opening the worker's doing.
        self.server.kill()
        try:
            self.browser.execute_cdp_cmd("Network.enable", {})
            self.browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
            self.browser.refresh()
            self.wait_for(lambda: self.screen() == PROMPT, "the prompt, offline")
            self.draw_three()
            if ARGS.screenshots:
                self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True})
                self.browser.refresh()
                self.wait_for(lambda: self.screen() == PROMPT, "the prompt, offline")
                self.browser.find_element(By.ID, "entry").send_keys("8" + Keys.ENTER)
                self.wait_for(lambda: self.screen().endswith(PAUSE), "the pause request")
                self.browser.save_screenshot(os.path.join(ARGS.screenshots, "site-phone.png"))
                self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        finally:
            self.browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": False})
            self.server.start()

    def test_3_update(self):
        self.open()
        self.wait_for(self.controlled, "a service worker controlling the page")
        old_version, old_caches = self.version(), self.cache_names()
        self.assertEqual(len(old_caches), 1, old_caches)
        # A deployment: new files, new modification times, in the old ones'
        # place.
        new_version = old_version + "-next"
        made = os.path.join(self.root, "next")
        subprocess.run(shlex.split(ARGS.remake) + ["--version", new_version, "--output", made], check=True)
        shutil.rmtree(self.folder)
        os.rename(made, self.folder)
        # The first visit after it is still the old page, from the cache,
        # while the new worker fetches the new files and takes over.
        self.open()
        self.assertEqual(self.version(), old_version)
        self.wait_for(lambda: self.cache_names() not in ([], old_caches) and
                      len(self.cache_names()) == 1, "the new cache alone")
        # The next visit is the new page.
        self.open()
        self.assertEqual(self.version(), new_version)
        self.assertNotEqual(self.cache_names(), old_caches)
        self.draw_three()

    def test_4_nothing_but_the_sites_files_is_asked_for(self):
        # By the browser or the worker, in every test before: the log of the
        # server's process, which sees them all.
        allowed = {"/%s/" % SUB_PATH} | {"/%s/%s" % (SUB_PATH, name) for name in self.files}
        paths = self.server.paths()
        self.assertTrue(paths)
        self.assertEqual(sorted(set(paths) - allowed), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--axe", required=True)
    parser.add_argument("--remake", required=True)
    parser.add_argument("--screenshots")
    ARGS, rest = parser.parse_known_args()
    page_test.ARGS = ARGS  # run_axe reads the checker's path from it
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
