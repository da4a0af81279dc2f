#!/usr/bin/env python3
"""A time-stamping authority for tests: answers RFC 3161 queries over HTTP on
127.0.0.1 with `openssl ts -reply`, as a signing service's authority would,
but from a throwaway key. It writes the port it listens on to PORT_FILE once
it listens, and serves until it is killed.

Usage: timestamp_responder.py OPENSSL_TS_CONFIG PORT_FILE
"""
import http.server
import os
import subprocess
import sys
import tempfile


class Responder(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as scratch:
            query_file = os.path.join(scratch, "query.tsq")
            reply_file = os.path.join(scratch, "reply.tsr")
            with open(query_file, "wb") as file:
                file.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", sys.argv[1], "-queryfile", query_file,
                                   "-out", reply_file], capture_output=True)
            if made.returncode != 0:
                sys.stderr.write(made.stderr.decode(errors="replace"))
                self.send_error(500)
                return
            with open(reply_file, "rb") as file:
                reply = file.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, format, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Responder)
    with open(sys.argv[2] + ".part", "w") as file:
        file.write(f"{server.server_address[1]}\n")
    os.rename(sys.argv[2] + ".part", sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
