#!/usr/bin/env python3
"""The local test site: static pages over HTTPS on loopback, plus what the pages report.

POST /report appends the JSON body as one line to the report file; /download/NAME answers a small
attachment named NAME (percent-decoded); /bytes/N answers N bytes (for throughput); /redirect?to=URL
redirects there; /sdk/... serves the site's kit (the page is written with it); with --release DIR,
/transfers/desktop/latest.json answers DIR/latest.json once (a program restarted into the update must
not take it again) and /transfers/desktop/NAME answers DIR/NAME; every other path serves a file of the
site folder ("/app", "/app?..." and deep-link targets "/t/..." serve app.html, a folder its index.html).
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
from urllib.parse import parse_qs, quote, unquote, urlsplit

TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
         ".json": "application/json", ".mp4": "video/mp4", ".webm": "video/webm"}


def inside(folder, path):
    """The file `path` names under `folder`, or None when it is not a file there."""
    file = os.path.normpath(os.path.join(folder, path.lstrip("/")))
    return file if file.startswith(folder + os.sep) and os.path.isfile(file) else None


def make_handler(root, sdk, report, release):
    lock = threading.Lock()
    manifest_taken = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send_body(self, status, body, content_type, extra=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for name, value in extra:
                self.send_header(name, value)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            if urlsplit(self.path).path != "/report":
                return self.send_body(404, b"no such place", "text/plain")
            with lock, open(report, "ab") as out:
                out.write(body.replace(b"\n", b" ") + b"\n")
            self.send_body(204, b"", "text/plain")

        def do_GET(self):
            path = urlsplit(self.path).path
            if path == "/redirect":
                target = parse_qs(urlsplit(self.path).query).get("to", ["/app"])[0]
                return self.send_body(302, b"", "text/plain", [("Location", target)])
            if path.startswith("/download/"):
                name = unquote(path.rsplit("/", 1)[1])
                return self.send_body(200, b"%PDF-1.4 test\n", "application/pdf",
                                      [("Content-Disposition", f"attachment; filename*=UTF-8''{quote(name)}")])
            if path.startswith("/bytes/"):
                return self.send_bytes(int(path.rsplit("/", 1)[1]))
            if path.endswith("/"):
                path += "index.html"
            if path == "/app" or path.startswith("/app/") or path.startswith("/t/"):
                path = "/app.html"
            if path.startswith("/sdk/"):
                file = inside(sdk, path[len("/sdk/"):])
            elif release and path.startswith("/transfers/desktop/"):
                file = inside(release, path[len("/transfers/desktop/"):])
                if path.endswith("/latest.json"):
                    with lock:
                        file = None if manifest_taken.is_set() else file
                        manifest_taken.set()
            else:
                file = inside(root, path)
            if file is None:
                return self.send_body(404, b"no such page", "text/plain")
            with open(file, "rb") as f:
                body = f.read()
            self.send_body(200, body, TYPES.get(os.path.splitext(file)[1], "application/octet-stream"))

        do_HEAD = do_GET

        def send_bytes(self, count):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(count))
            self.send_header("Cache-Control", "no-store")
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            chunk = bytes(range(256)) * 4096
            while count > 0:
                piece = chunk[:min(count, len(chunk))]
                self.wfile.write(piece)
                count -= len(piece)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--sdk", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sdk"))
    parser.add_argument("--report", default=os.devnull)
    parser.add_argument("--release", help="folder of the update the site offers")
    args = parser.parse_args()
    release = args.release and os.path.abspath(args.release)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port),
                                             make_handler(os.path.abspath(args.root), os.path.abspath(args.sdk),
                                                          args.report, release))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
