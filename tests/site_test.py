#!/usr/bin/python3
"""The site in a real browser: the page as a web app that a phone installs
and that opens with no connection, in one of the three engines (engines.py),
served by hosts that behave as real ones do (static_host.py): caching, and
redirecting index.html to its folder.

Usage: site_test.py --engine chromium|webkit|firefox --site DIR --axe AXE_MIN_JS
                    --remake "MAKE_SITE_COMMAND" [--screenshots DIR]
                    [unittest arguments]
       site_test.py --site DIR SiteFiles      (the files alone, no browser)

Each case serves its own copy of the site under a sub-path with capitals, a
space and a name that is not ASCII (SUB_PATH), as a repository's Pages may be,
from a host process of its own on its own port, so each is a first visit to
an origin of its own. --remake is the command that made DIR, which the update
case runs again with another version and another output folder (it appends
--version and --output).
"""

import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import zlib

import engines
import page_test
from page_test import PAUSE, SITE_POLICY, BrowserCase, Host, page_policy, run_axe

# A repository's name may hold capitals, and a folder any character: a
# worker that compares paths in other forms (one side still escaped, or
# either folded to one case) answers for none of the site's files.
SUB_PATH = "Quick Pick/くじ"
SITE_PATH = "/%s/" % urllib.parse.quote(SUB_PATH)  # as a browser sends it, and the host logs it
MASK_SAFE_RADIUS = 0.4  # of an icon's size: what every launcher's mask keeps
# A real static host's caching: GitHub Pages sends max-age=600, with
# Last-Modified and an ETag.
CACHING = ["--cache-control", "max-age=600", "--validators"]
# The Content-Type a browser must be given for each kind of file the site
# keeps: the page as a page, the icons as pictures, the manifest as one.
KEPT_TYPES = {".html": "text/html; charset=utf-8", ".png": "image/png", ".ico": "image/x-icon",
              ".webmanifest": "application/manifest+json"}
ARGS = None


def paeth(a, b, c):
    """PNG's Paeth predictor: of left, above and upper left, the one nearest
    left + above - upper left, ties going in that order."""
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def png(path):
    """(width, height, colour type, rows of pixel bytes, palette,
    whether it has transparency) of an 8-bit PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"\x89PNG\r\n\x1a\n") or data[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG" % path)
    width, height, depth, colour_type = struct.unpack(">IIBB", data[16:26])
    chunks, offset = {}, 8
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        chunks[kind] = chunks.get(kind, b"") + data[offset + 8:offset + 8 + length]
        offset += 12 + length
    transparent = b"tRNS" in chunks or colour_type in (4, 6)
    if depth != 8:
        raise AssertionError("%s: depth %d" % (path, depth))
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    raw, rows, stride = zlib.decompress(chunks[b"IDAT"]), [], width * channels
    previous = bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b, c = previous[x], previous[x - channels] if x >= channels else 0
            predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
            line[x] = (line[x] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    palette = chunks.get(b"PLTE", b"")
    return width, height, colour_type, rows, [palette[i:i + 3] for i in range(0, len(palette), 3)], transparent


class SiteFiles(unittest.TestCase):
    """What the site's files say, as any browser reads them."""

    def read(self, name):
        with open(os.path.join(ARGS.site, name), encoding="utf-8") as f:
            return f.read()

    def manifest(self):
        return json.loads(self.read("manifest.webmanifest"))

    def test_every_url_is_relative(self):
        # So any path serves it.
        raw, page = self.manifest(), self.read("index.html")
        urls = [raw["id"], raw["start_url"], raw["scope"]] + [icon["src"] for icon in raw["icons"]]
        for url in urls + re.findall(r'<link rel="[^"]+" href="([^"]+)"', page):
            self.assertNotRegex(url, r"^(/|[a-z]+:)", "not relative")
        self.assertEqual(raw["start_url"], "./")
        self.assertEqual((raw["lang"], raw["display"]), ("ja", "standalone"))

    def test_each_icon_is_what_it_declares(self):
        # A PNG of the size it declares; iOS's is 180 x 180 and opaque, as is
        # the maskable one, which fills its square.
        raw, page = self.manifest(), self.read("index.html")
        icons = [(icon["src"], icon["sizes"], icon["purpose"]) for icon in raw["icons"]]
        self.assertEqual(sorted((sizes, purpose) for _, sizes, purpose in icons),
                         [("192x192", "any"), ("512x512", "any"), ("512x512", "maskable")])
        apple = re.search(r'<link rel="apple-touch-icon" href="([^"]+)"', page).group(1)
        for name, sizes, purpose in icons + [(apple, "180x180", "apple-touch-icon")]:
            with self.subTest(name):
                width, height, _, _, _, transparent = png(os.path.join(ARGS.site, name))
                self.assertEqual("%dx%d" % (width, height), sizes)
                if purpose != "any":
                    self.assertFalse(transparent, "%s is not opaque" % name)
        favicon = re.search(r'<link rel="icon" href="([^"]+)"', page).group(1)
        self.assertIn(favicon, os.listdir(ARGS.site))

    def test_the_maskable_icon_keeps_inside_the_safe_circle(self):
        # A launcher may cut the icon to any shape that holds the circle of
        # 40 % of its size around its middle: every pixel that differs from
        # the background lies inside it.
        name = next(icon["src"] for icon in self.manifest()["icons"] if icon["purpose"] == "maskable")
        width, height, colour_type, rows, palette, _ = png(os.path.join(ARGS.site, name))
        self.assertEqual(colour_type, 3, "a palette image")
        background = rows[0][0]
        radius = MASK_SAFE_RADIUS * width
        outside = [(x, y) for y, row in enumerate(rows) for x, index in enumerate(row)
                   if index != background and (x + 0.5 - width / 2) ** 2 + (y + 0.5 - height / 2) ** 2 > radius ** 2]
        self.assertEqual(outside[:5], [], "%d drawn pixels outside the circle" % len(outside))
        drawn = sum(index != background for row in rows for index in row)
        self.assertGreater(drawn, width * height // 10, "the picture fills the circle")


class Site(BrowserCase):
    @classmethod
    def setUpClass(cls):
        cls.files = sorted(os.listdir(ARGS.site))
        cls.start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def setUp(self):
        super().setUp()
        self.root = tempfile.mkdtemp()
        self.folder = os.path.join(self.root, SUB_PATH)
        shutil.copytree(ARGS.site, self.folder)
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.kill()
        shutil.rmtree(self.root)
        super().tearDown()

    def serve(self, *options):
        """A host for this case's copy of the site; the site's URL on it."""
        self.host = Host(self.root, *options)
        self.hosts.append(self.host)
        return self.host.url(SITE_PATH[1:])

    def write_probe(self):
        """probe.html beside the site's files: a page of the same folder that
        the worker does not keep and whose scripts may fetch (the site's own
        page forbids any fetch)."""
        with open(os.path.join(self.folder, "probe.html"), "w", encoding="utf-8") as f:
            f.write('<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><link rel="icon" href="data:,">'
                    "<title>probe</title></head><body></body></html>\n")

    def version(self):
        return self.js("return document.querySelector('.version').textContent")

    def cache_names(self, scope):
        """The service worker caches of the site at `scope` (its URL)."""
        return [n for n in self.js("return await caches.keys()") if n.startswith("quickpick " + scope + " ")]

    def watched(self):
        # The worker's install, its activation and its taking over the page
        # show nowhere on the page.
        return super().watched() + [self.js(
            "const container = navigator.serviceWorker;"
            "const r = container && await container.getRegistration();"
            "return [r ? [r.installing, r.waiting, r.active].map((w) => w && w.state) : null,"
            "        container ? container.controller !== null : null];")]

    def controlled(self):
        return self.js("return navigator.serviceWorker.controller !== null")

    def worker_active(self):
        return self.js("const r = await navigator.serviceWorker.getRegistration();"
                       "return !!(r && r.active && r.active.state === 'activated');")

    def install(self, url):
        """The first visit, then the next one, which the worker controls."""
        self.open_url(url)
        self.wait_for(self.worker_active, "an active service worker")
        self.open_url(url)
        self.wait_for(self.controlled, "a service worker controlling the page")

    def go_offline(self):
        """The host gone; Chromium's HTTP cache off as well."""
        self.host.go_down()
        if self.browser.name == "chromium":
            self.browser.cdp("Network.enable")
            self.browser.cdp("Network.setCacheDisabled", {"cacheDisabled": True})

    def draw_three(self):
        self.type_line("3")
        self.wait_for(lambda: self.screen().endswith(PAUSE), "the pause request")
        lines = self.screen().split("\n")[1:-1]
        self.assertEqual(len(lines), 3, lines)
        self.assert_valid_tickets(lines)
        self.type_line("x")
        self.wait_for_end()

    def test_installable(self):
        url = self.serve()
        self.open_url(url)
        if self.browser.name == "chromium":
            manifest = self.browser.cdp("Page.getAppManifest")
            self.assertEqual(manifest["errors"], [])
            self.assertEqual(manifest["url"], url + "manifest.webmanifest")
            self.assertEqual(self.browser.cdp("Page.getInstallabilityErrors"), {"installabilityErrors": []})
        else:
            self.cannot_show("installability; it checks that the page links the manifest (SiteFiles checks it)")
            self.assertEqual(self.js("return document.querySelector('link[rel=manifest]').href"),
                             url + "manifest.webmanifest")
        self.assertEqual(page_policy(self.browser), SITE_POLICY)
        self.assertEqual(run_axe(self.browser), [])

    def test_offline(self):
        # Served with no-store, so no HTTP cache holds a file: only the
        # worker can answer once the host is gone. A shared link's query
        # string opens it too, and so does every other URL a host such as
        # GitHub Pages answers with index.html: its name without ".html",
        # and with a percent-escape the host undoes (a worker that left them
        # to the network would show, online, a page it never checked).
        url = self.serve("--cache-control", "no-store")
        self.install(url)
        self.go_offline()
        try:
            for where in (url, url + "?from=share", url + "index.html", url + "index", url + "ind%65x.html"):
                with self.subTest(where):
                    self.open_url(where)
                    self.draw_three()
            if ARGS.screenshots:
                try:
                    self.browser.viewport(390, 844, mobile=True)
                except engines.Unsupported as reason:
                    self.cannot_show(str(reason))
                self.open_url(url)
                self.type_line("8")
                self.wait_for(lambda: self.screen().endswith(PAUSE), "the pause request")
                self.browser.screenshot(os.path.join(ARGS.screenshots, "site-phone-%s.png" % ARGS.engine))
                self.browser.viewport(None, None)
        finally:
            if self.browser.name == "chromium":
                self.browser.cdp("Network.setCacheDisabled", {"cacheDisabled": False})

    def test_each_kept_file_is_served_offline_as_deployed(self):
        # What a browser asks for once the page has shown (the tab's icon,
        # the home screen's, the manifest) and the page itself, with no
        # host: each file's deployed bytes, with status 200 and its kind's
        # Content-Type, as the probe fetches them through the worker.
        url = self.serve("--cache-control", "no-store")
        self.write_probe()
        self.install(url)
        self.browser.get(url + "probe.html")
        self.wait_for(self.controlled, "the worker controlling the probe")
        self.go_offline()
        try:
            kept = [name for name in self.files if name != "sw.js"]
            served = self.js("""
                const answers = [];
                for (const name of args[0]) {
                  const response = await fetch(name);
                  const digest = await crypto.subtle.digest("SHA-256", await response.arrayBuffer());
                  const hex = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
                  answers.push([name, response.status, response.headers.get("Content-Type"), hex]);
                }
                return answers;""", kept)
            deployed = []
            for name in kept:
                with open(os.path.join(self.folder, name), "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                deployed.append([name, 200, KEPT_TYPES[os.path.splitext(name)[1]], digest])
            self.assertEqual(served, deployed)
        finally:
            if self.browser.name == "chromium":
                self.browser.cdp("Network.setCacheDisabled", {"cacheDisabled": False})

    def test_a_host_that_redirects_index_html_to_its_folder(self):
        # The worker keeps a plain copy of what the redirect brought: a
        # browser refuses a redirected response for a navigation.
        url = self.serve("--redirect-index", "--cache-control", "no-store")
        self.install(url)
        self.draw_three()
        self.open_url(url)
        self.draw_three()
        self.go_offline()
        self.open_url(url)
        self.draw_three()

    def test_an_update_arrives_through_a_caching_host(self):
        url = self.serve(*CACHING)
        # A second site on the same origin, which keeps its own cache.
        shutil.copytree(ARGS.site, os.path.join(self.root, "other"))
        other = self.host.url("other/")
        self.install(other)
        other_caches = self.cache_names(other)
        self.assertEqual(len(other_caches), 1, other_caches)

        self.install(url)
        old_version, old_caches = self.version(), self.cache_names(url)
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
        self.open_url(url)
        self.assertEqual(self.version(), old_version)
        self.wait_for(lambda: self.cache_names(url) not in ([], old_caches) and
                      len(self.cache_names(url)) == 1, "the new cache alone")
        # The next visit is the new page.
        self.open_url(url)
        self.assertEqual(self.version(), new_version)
        self.draw_three()
        self.assertEqual(self.cache_names(other), other_caches, "the other site's cache")

    def test_nothing_but_the_sites_files_is_asked_for(self):
        # By the browser or the worker, over two visits and a draw: the log
        # of the host's process, which sees them all.
        url = self.serve()
        self.install(url)
        self.draw_three()
        allowed = {SITE_PATH} | {SITE_PATH + urllib.parse.quote(name) for name in self.files}
        paths = self.host.paths()
        self.assertTrue(paths)
        self.assertEqual(sorted(set(paths) - allowed), [])

    def install_outcome(self):
        """How the worker's install ends: "activated", or "redundant" where it
        failed.

        The page has already registered the worker when this asks, and its
        install may end before the answer comes: Chromium joins this
        register() to the page's job still running and answers with the
        registration as it stands then, which after a failed install holds
        no worker at all (its one worker gone redundant, the registration
        dropped). A registration that holds none never activated one: that
        is the failed install."""
        return self.js("""
            const registration = await navigator.serviceWorker.register("sw.js");
            const worker = registration.installing || registration.waiting || registration.active;
            if (worker === null) {
              return "redundant";
            }
            while (worker.state !== "activated" && worker.state !== "redundant") {
              await new Promise((resolve) => worker.addEventListener("statechange", resolve, { once: true }));
            }
            return worker.state;""")

    def test_the_worker_keeps_no_error_and_no_changed_file_from_the_host(self):
        # The host answers one of the site's files with an error, or with one
        # byte changed, while the worker installs: index.html, which the
        # worker asks for by name while the page came by its folder. The
        # install fails and leaves no cache, so no worker takes over with
        # what the host sent; once the host answers rightly again, the next
        # visit installs it and the site opens with no connection.
        path = SITE_PATH + "index.html"
        rows = (("404", ("--fail", path + "=404")),
                ("503", ("--fail", path + "=503")),
                ("one byte changed", ("--change", path)))
        try:
            for name, fault in rows:
                with self.subTest(name):
                    options = ("--cache-control", "no-store")
                    url = self.serve(*options, *fault)
                    self.open_url(url)
                    self.assertEqual(self.install_outcome(), "redundant", "the install with %s" % name)
                    self.assertEqual(self.cache_names(url), [])
                    self.host.kill()
                    self.host.start(*options)
                    self.install(url)
                    self.go_offline()
                    self.open_url(url)
                    self.draw_three()
        finally:
            if self.browser.name == "chromium":
                self.browser.cdp("Network.setCacheDisabled", {"cacheDisabled": False})

    def plant_changed_index(self, url):
        """Changes one byte of the worker's copy of index.html, as another
        site of the same origin could through the same CacheStorage: the
        version's first digit, so a page served from it shows. Returns the
        version the copy now shows."""
        return self.js("""
            const [name] = (await caches.keys()).filter((n) => n.startsWith("quickpick " + args[0] + " "));
            const cache = await caches.open(name);
            const cached = await cache.match("index.html");
            const body = new Uint8Array(await cached.arrayBuffer());
            const marker = new TextEncoder().encode('<span class="version">');
            const text = new TextDecoder().decode(body);
            const at = new TextEncoder().encode(text.slice(0, text.indexOf('<span class="version">'))).length + marker.length;
            body[at] = body[at] === 0x39 ? 0x38 : 0x39;
            await cache.put("index.html", new Response(body, { headers: cached.headers }));
            const planted = new TextDecoder().decode(await (await cache.match("index.html")).arrayBuffer());
            return planted.match(/<span class="version">([^<]*)</)[1];""", url)

    def test_a_changed_copy_in_the_cache_is_fetched_again(self):
        # One byte of the cached index.html changed: the worker fetches the
        # file again rather than serve it (the host's log shows the request),
        # keeps the right copy in its place, and with no host to fetch from
        # it serves nothing rather than the changed copy.
        url = self.serve("--cache-control", "no-store")
        self.install(url)
        genuine = self.version()
        planted = self.plant_changed_index(url)
        self.assertNotEqual(planted, genuine)
        asked = self.host.paths().count(SITE_PATH + "index.html")
        self.open_url(url)
        self.assertEqual(self.version(), genuine)
        self.assertEqual(self.host.paths().count(SITE_PATH + "index.html"), asked + 1, "index.html fetched again")
        with open(os.path.join(self.folder, "index.html"), encoding="utf-8") as f:
            deployed = f.read()
        kept = self.js("""
            const [name] = (await caches.keys()).filter((n) => n.startsWith("quickpick " + args[0] + " "));
            return await (await (await caches.open(name)).match("index.html")).text();""", url)
        self.assertTrue(kept == deployed, "the cache holds the deployed index.html again")
        self.draw_three()

        self.plant_changed_index(url)
        self.go_offline()
        try:
            self.browser.get(url)
            shown = self.js("const v = document.querySelector('.version'); return v && v.textContent")
            self.assertNotEqual(shown, planted, "the changed copy was served")
        finally:
            if self.browser.name == "chromium":
                self.browser.cdp("Network.setCacheDisabled", {"cacheDisabled": False})

    def test_a_cached_copy_is_served_with_the_workers_own_headers(self):
        # The genuine index.html put back in the cache with headers of
        # another site's choosing, as anything on the same origin could:
        # the body passes the hash, so the worker serves it, but with the
        # status and headers it makes itself. The page shows as a page, and
        # the answer's headers, read by a page of the same folder the
        # worker does not keep (the site's own page forbids any fetch), are
        # the worker's alone.
        url = self.serve("--cache-control", "no-store")
        self.write_probe()
        self.install(url)
        genuine = self.version()
        planted_headers = [
            ("a Refresh that leads elsewhere", {"Content-Type": "text/html; charset=utf-8",
                                                "Refresh": "0; url=" + url + "probe.html?refreshed"}),
            ("a Content-Type that shows it as text", {"Content-Type": "text/plain"}),
        ]
        for name, headers in planted_headers:
            with self.subTest(name):
                self.js("""
                    const [name] = (await caches.keys()).filter((n) => n.startsWith("quickpick " + args[0] + " "));
                    const cache = await caches.open(name);
                    const body = await (await cache.match("index.html")).arrayBuffer();
                    await cache.put("index.html", new Response(body, { headers: args[1] }));""",
                        url, [list(pair) for pair in headers.items()])
                asked = self.host.paths().count(SITE_PATH + "index.html")
                self.open_url(url)
                self.assertEqual(self.version(), genuine)
                self.assertEqual(self.js("return [document.contentType, document.characterSet]"),
                                 ["text/html", "UTF-8"])
                self.assertEqual(self.host.paths().count(SITE_PATH + "index.html"), asked,
                                 "the genuine body served from the cache, not fetched again")
                self.browser.get(url + "probe.html")
                self.wait_for(self.controlled, "the worker controlling the probe")
                served = self.js("""
                    const response = await fetch(args[0] + "index.html");
                    return [response.status, [...response.headers].map((h) => h.join(": ")).sort()];""", url)
                self.assertEqual(served, [200, ["content-type: text/html; charset=utf-8"]])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", choices=engines.ENGINES)
    parser.add_argument("--site", required=True)
    parser.add_argument("--axe")
    parser.add_argument("--remake")
    parser.add_argument("--screenshots")
    ARGS, rest = parser.parse_known_args()
    page_test.ARGS = ARGS  # the shared helpers read the engine and the checker from it
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, warnings="ignore")


if __name__ == "__main__":
    main()
