#!/usr/bin/env python3
"""A small storage host for the network-path benchmark: GET with one byte range from a folder, PUT
that reads and discards the body, HTTP/1.1 keep-alive, one thread per connection. With --cap, each
connection moves at most that many bytes per second either way, as storage front ends allow.

Usage: netpath_server.py --bind ADDR --port N --root DIR [--cap BYTES_PER_S]
"""
import argparse
import http.server
import os
import socketserver
import sys
import time

STEP = 64 * 1024


class Pacer:
    """Holds one connection to `cap` bytes per second (no limit when 0)."""

    def __init__(self, cap):
        self.cap = cap
        self.start = time.monotonic()
        self.moved = 0

    def account(self, n):
        self.moved += n
        if self.cap:
            ahead = self.moved / self.cap - (time.monotonic() - self.start)
            if ahead > 0:
                time.sleep(ahead)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    cap = 0

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = os.path.join(self.root, os.path.basename(self.path.split("?")[0]))
        try:
            f = open(path, "rb")
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            first, last, status = 0, size - 1, 200
            spec = self.headers.get("Range", "")
            if spec.startswith("bytes="):
                a, _, b = spec[6:].partition("-")
                first = int(a) if a else size - int(b)
                last = min(int(b), size - 1) if a and b else size - 1
                status = 206
            self.send_response(status)
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("ETag", '"netpath"')
            self.send_header("Content-Length", str(last - first + 1))
            if status == 206:
                self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
            self.end_headers()
            self.wfile.flush()
            pacer = Pacer(self.cap)
            at, end = first, last + 1
            while at < end:
                n = os.sendfile(self.connection.fileno(), f.fileno(), at, min(STEP, end - at))
                if n <= 0:
                    return
                at += n
                pacer.account(n)

    def do_PUT(self):
        left = int(self.headers.get("Content-Length", "0"))
        pacer = Pacer(self.cap)
        while left > 0:
            chunk = self.rfile.read(min(STEP, left))
            if not chunk:
                return
            left -= len(chunk)
            pacer.account(len(chunk))
        self.send_response(200)
        self.send_header("ETag", '"put"')
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # Clients close connections they no longer need (aria2c, a cut link): nothing to report.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError, TimeoutError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--cap", type=float, default=0)
    args = parser.parse_args()
    Handler.root = args.root
    Handler.cap = args.cap
    server = Server((args.bind, args.port), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
