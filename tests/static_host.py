#!/usr/bin/python3
"""A static host on 127.0.0.1, as the hosts that serve the site behave, in a
process of its own (so a test can kill it, and the browser's connections die
with it). Every request's line goes to standard error.

Usage: static_host.py --root DIR --port PORT [--cache-control VALUE]
                      [--validators] [--redirect-index] [--unavailable]
                      [--fail PATH=STATUS]... [--change PATH]...

  --cache-control   sent with every file (GitHub Pages sends max-age=600;
                    no-store keeps every file out of the HTTP cache)
  --validators      an ETag beside Last-Modified, and 304 for a request that
                    names the current one
  --redirect-index  a request for .../index.html is answered with a 301 to
                    its folder, as some hosts do
  --unavailable     every request is answered 503: the host is down, but the
                    port still answers, so a browser sees a failure at once
  --fail            a request for PATH (spelt as the request spells it,
                    percent-escapes and all; its query string aside) is answered
                    with STATUS (404, 503): one file missing or refused for
                    a moment, the rest served
  --change          a request for PATH is answered 200 with the file's
                    bytes, one of them changed: a host or a cache on the
                    way that hands back something other than what was
                    deployed
"""

import argparse
import functools
import http.server
import os


class Host(http.server.SimpleHTTPRequestHandler):
    options = None

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if self.options.unavailable:
            self.send_error(503)
            return
        if path in self.options.fail:
            self.send_error(self.options.fail[path])
            return
        if path in self.options.change:
            with open(self.translate_path(path), "rb") as f:
                body = bytearray(f.read())
            body[len(body) // 2] ^= 0x01
            self.send_response(200)
            self.send_header("Content-Type", self.guess_type(path))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.options.redirect_index and path.endswith("/index.html"):
            self.send_response(301)
            self.send_header("Location", path[:-len("index.html")] + self.path[len(path):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.options.validators:
            tag = self.etag()
            if tag and tag == self.headers.get("If-None-Match"):
                self.send_response(304)
                self.end_headers()
                return
        super().do_GET()

    def etag(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            path = os.path.join(path, "index.html")
        try:
            status = os.stat(path)
        except OSError:
            return None
        return '"%x-%x"' % (status.st_mtime_ns, status.st_size)

    def send_response(self, code, message=None):
        self.code = code
        super().send_response(code, message)

    def end_headers(self):
        if self.options.cache_control:
            self.send_header("Cache-Control", self.options.cache_control)
        tag = self.options.validators and self.code in (200, 304) and self.etag()
        if tag:
            self.send_header("ETag", tag)
        super().end_headers()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cache-control")
    parser.add_argument("--validators", action="store_true")
    parser.add_argument("--redirect-index", action="store_true")
    parser.add_argument("--unavailable", action="store_true")
    parser.add_argument("--fail", action="append", default=[], metavar="PATH=STATUS")
    parser.add_argument("--change", action="append", default=[], metavar="PATH")
    options = parser.parse_args()
    options.fail = {path: int(status) for path, status in (f.rsplit("=", 1) for f in options.fail)}
    Host.options = options
    handler = functools.partial(Host, directory=options.root)
    http.server.ThreadingHTTPServer(("127.0.0.1", options.port), handler).serve_forever()


if __name__ == "__main__":
    main()
