#!/usr/bin/env python3
"""Window tests: the real program under its own Xvfb and D-Bus session, on the local test site.

Each case starts a fresh X server, test site and program with throw-away folders, lets the site's
page run its checks through the bridge, and reads what the page reported to the site.
Usage: gui_test.py --case NAME --app PATH --x11-window PATH --site-dir DIR --cert PEM --key PEM --port N
                   [--update-key KEY]
"""
import argparse
import http.server
import json
import os
import shutil
import signal
import ssl
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import display  # noqa: E402

SCREEN = (1600, 1000)
# The window for that screen: 0.9 of it held to 1280 x 980, centred.
WINDOW = (160, 50, 1280, 900)


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


class Session:
    def __init__(self, args, store=None):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="varnello-gui-")
        self.report = os.path.join(self.dir, "report.jsonl")
        self.opened = os.path.join(self.dir, "opened.txt")
        self.data = os.path.join(self.dir, "data")
        self.processes = []
        self.app = None
        self.bus = None
        self.extra_env = {}
        try:
            os.makedirs(os.path.join(self.data, "app.varnello.desktop"))
            if store is not None:
                with open(self.state_file(), "w") as f:
                    json.dump(store, f)
            self.write_opener()
            self.display = self.start_x()
            self.start_site()
        except BaseException:
            self.close()  # an X server left behind would hold the test runner's output open
            raise

    def state_file(self):
        return os.path.join(self.data, "app.varnello.desktop", "state.json")

    def write_opener(self):
        # A default handler for web and mail links that only notes what it was given.
        script = os.path.join(self.dir, "opener.sh")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >> "{self.opened}"\n')
        os.chmod(script, 0o755)
        apps = os.path.join(self.data, "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test opener\n"
                    f"Exec={script} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n")
        config = os.path.join(self.dir, "config")
        os.makedirs(config)
        # Downloads land in the session's own folder.
        os.makedirs(os.path.join(self.dir, "Downloads"))
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in ("http", "https", "mailto"):
                f.write(f"x-scheme-handler/{scheme}=test-opener.desktop\n")

    def start_x(self):
        server, name = display.start_display(*SCREEN, self.dir)
        self.processes.append(server)
        expect(name, f"the {display.BACKEND} display did not start")
        return name

    def release_dir(self):
        """The folder of the update the site offers."""
        return os.path.join(self.dir, "release")

    def start_site(self):
        # The site's port is fixed by the build, and other test runs on this machine may hold it.
        deadline = time.monotonic() + 120
        os.makedirs(self.release_dir(), exist_ok=True)
        while True:
            site = subprocess.Popen([sys.executable, os.path.join(self.args.site_dir, "server.py"), "--port",
                                     str(self.args.port), "--cert", self.args.cert, "--key", self.args.key,
                                     "--report", self.report, "--release", self.release_dir()],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.processes.append(site)
            if site.stdout.readline().strip() == "ready":
                return
            self.processes.pop()
            display.stop([site])
            expect(time.monotonic() < deadline, "the test site did not start")
            time.sleep(1)

    def env(self):
        env = dict(os.environ)
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        env.update(HOME=self.dir, XDG_DATA_HOME=self.data,
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"), XDG_CACHE_HOME=os.path.join(self.dir, "cache"),
                   XDG_RUNTIME_DIR=self.dir, NO_AT_BRIDGE="1", WEBKIT_DISABLE_DMABUF_RENDERER="1")
        env.update(self.extra_env)
        return display.backend_env(env, self.display)

    def start_app(self, *args, cwd=None):
        """The program on a session bus of its own, which later starts can reach too."""
        bus, self.bus = display.start_bus()
        self.processes.append(bus)
        expect(self.bus, "no D-Bus session")
        self.app = subprocess.Popen([self.args.app, *args], env=self.env(), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True, cwd=cwd)
        self.processes.append(self.app)

    def reports(self):
        if not os.path.exists(self.report):
            return []
        with open(self.report) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_for(self, page, name, timeout=60, after=0, where=lambda entry: True):
        """The first report `name` from `page` that is `where`, among the reports after the first `after`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for entry in self.reports()[after:]:
                if entry["page"] == page and entry["name"] == name and where(entry):
                    return entry
            expect(self.app.poll() is None, f"the program ended (status {self.app.poll()}) before {page} {name}")
            time.sleep(0.1)
        raise Failure(f"no report {page} {name} within {timeout} s; got {self.reports()}")

    def pixel(self, x, y):
        shot = os.path.join(self.dir, "shot.png")
        subprocess.run(["import", "-display", self.display, "-window", "root", shot], check=True)
        if os.environ.get("VARNELLO_KEEP_SHOT"):
            shutil.copy(shot, os.environ["VARNELLO_KEEP_SHOT"])
        text = subprocess.run(["convert", shot, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"], check=True,
                              capture_output=True, text=True).stdout
        # "0,0: (20,20,22)  #141416  srgb(20,20,22)" after a comment line
        return text.splitlines()[1].split("#", 1)[1][:6].lower()

    def window(self, action):
        return subprocess.run([self.args.x11_window, action, "Varnello"], env=self.env(), capture_output=True,
                              text=True).stdout.strip()

    def close(self):
        display.stop(self.processes, group_leaders=[self.app])
        shutil.rmtree(self.dir, ignore_errors=True)


def ground_pixel(session):
    # Bottom right of the window, where the page puts nothing.
    x, y, width, height = WINDOW
    return session.pixel(x + width - 12, y + height - 12)


class LoggingHost:
    """Another site on loopback (HTTPS, with the test site's certificate) that notes every request."""

    def __init__(self, args):
        self.requests = []
        log = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *_):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length) if length else b""
                log.append((self.command, self.path, body.decode(errors="replace")))
                page = b"<!doctype html><p>elsewhere</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            do_GET = do_POST = answer

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def case_bridge(session):
    """The page's checks through the bridge, the refused frame, the splash, the events, the guard."""
    # What a killed run of an earlier version left in the runtime folder.
    earlier = os.path.join(session.dir, "varnello-web-Ab12Cd")
    os.makedirs(earlier)
    open(os.path.join(earlier, "varnello-web.so"), "w").close()
    session.start_app()
    session.wait_for("/app", "holding")
    colour = ground_pixel(session)
    expect(colour == "141416", f"dark ground colour: #{colour}")
    done = session.wait_for("/app", "done")
    failed = [e for e in session.reports() if e["page"] == "/app" and not e["ok"]]
    expect(not failed, f"page checks failed: {failed}")
    names = {e["name"] for e in session.reports()}
    for name in ("desktop-info", "version", "store-round-trip", "wide-call", "call-order", "hidden-channel", "argument-error",
                 "unknown-command", "frame-refused", "event", "splash"):
        expect(name in names, f"check {name} did not report")
    expect(done["ok"], "first page not done")
    # The one-shot start path was taken and removed.
    with open(session.state_file()) as f:
        expect("openOn" not in json.load(f), "openOn is still stored")

    stayed = session.wait_for("/app", "stayed")
    expect(stayed["ok"], f"the window left the site: {stayed}")
    second = session.wait_for("/app/second", "second-load")
    expect(second["ok"], f"second load: {second}")
    with open(session.opened) as f:
        expect(f.read().split() == ["https://localhost:47443/elsewhere"], "the opener got the other host's link")
    # The web processes run the build's own module, from its folder beside the program's.
    module = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(session.args.app))), "lib",
                          "varnello-desktop", "varnello-web.so")
    mapped = display.mapped_files(session.app.pid, "varnello-web.so")
    expect(mapped == {module}, f"the web processes mapped {mapped}, not {module}")
    # Ended as a session's end ends it, the program leaves no folder behind for the module, and an
    # earlier run's is gone.
    session.app.terminate()
    session.app.wait(timeout=20)
    left = [os.path.join(folder, name) for folder in (session.dir, os.path.join(session.dir, "cache"))
            if os.path.isdir(folder) for name in os.listdir(folder) if name.startswith("varnello-web")]
    expect(not left, f"left behind: {left}")


def case_leave(session):
    """A link, a form post, a script and a site redirect that would take the top frame to another host
    send nothing from the window: that host hears only from the frame the page put it in, and the
    desktop's opener gets each address; the window stays on the site."""
    other = LoggingHost(session.args)
    try:
        with open(session.state_file(), "w") as f:
            json.dump({"openOn": f"/app?away={other.port}"}, f)
        session.start_app()
        left = session.wait_for("/app", "left", timeout=90)
        expect(left["ok"], f"the window left the site: {left}")
        elsewhere = f"https://localhost:{other.port}"
        wanted = sorted(elsewhere + path for path in ("/link?token=once#there", "/form", "/assigned", "/redirected"))
        deadline = time.monotonic() + 10
        opened = []
        while time.monotonic() < deadline:
            if os.path.exists(session.opened):
                with open(session.opened) as f:
                    opened = sorted(f.read().split())
            if opened == wanted:
                break
            time.sleep(0.1)
        expect(opened == wanted, f"the opener got {opened}, not {wanted}")
        expect(other.requests == [("GET", "/framed", "")], f"the other host was sent {other.requests}")
    finally:
        other.close()


def case_module_missing(session):
    """A program whose module can't be loaded (no file, and a folder for it that others can change)
    starts and shows the site, but fails closed: no way off the site sends a request, whatever frame
    it is for (so frames of other sites stay empty), and the opener is given nothing."""
    program = os.path.join(session.dir, "program", "bin", "varnello")
    os.makedirs(os.path.dirname(program))
    shutil.copy2(os.path.realpath(session.args.app), program)
    os.makedirs(os.path.join(session.dir, "program", "lib"))
    os.chmod(os.path.join(session.dir, "program", "lib"), 0o777)
    session.args.app = program
    other = LoggingHost(session.args)
    try:
        with open(session.state_file(), "w") as f:
            json.dump({"openOn": f"/app?away={other.port}"}, f)
        session.start_app()
        done = session.wait_for("/app", "done", timeout=90)
        failed = {e["name"] for e in session.reports() if e["page"] == "/app" and not e["ok"]}
        expect(done["ok"] and failed == {"frame-refused"}, f"page checks failed: {failed}")
        left = session.wait_for("/app", "left", timeout=90)
        expect(left["ok"], f"the window left the site: {left}")
        expect(not display.mapped_files(session.app.pid, "varnello-web.so"), "a web module was loaded")
        expect(other.requests == [], f"the other host was sent {other.requests}")
        expect(not os.path.exists(session.opened), "the opener was given an address")
        expect(os.listdir(os.path.join(session.dir, "program", "lib")) == [], "something was written for the module")
    finally:
        other.close()


def peak_memory_kib(process):
    with open(f"/proc/{process.pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


def case_flood(session):
    """A frame of another site posting 200 MiB is refused without the window taking the body in,
    while the site's own call answers; the site's own call with more than a command can use is refused."""
    session.start_app()
    session.wait_for("/app", "unknown-command")
    before = peak_memory_kib(session.app)
    flood = session.wait_for("/app", "flood-refused", timeout=120)
    expect(flood["ok"], f"flood: {flood}")
    grown = peak_memory_kib(session.app) - before
    expect(grown < 100 * 1024, f"the window's peak memory grew by {grown} KiB")
    too_large = session.wait_for("/app", "too-large", timeout=120)
    expect(too_large["ok"], f"too large: {too_large}")


def case_media(session):
    """A registered file read with a byte range from the media server, headers readable by the page,
    and the same bytes through vn_read as an ArrayBuffer (they are not JSON, so a wrong type shows);
    a read of megabytes, which comes by way of the media server, arrives whole, also when the page follows a
    link to another host just before; a video plays."""
    media = os.path.join(session.dir, "clip.mp4")
    with open(media, "wb") as f:
        f.write(bytes(range(16)))  # the page checks bytes 2..5
    big = os.path.join(session.dir, "big.bin")
    size = 3 * 1024 * 1024 + 5
    with open(big, "wb") as f:
        f.write(bytes(i % 251 for i in range(size)))
    # One second of 160 x 120 video the page plays in a <video> element.
    video = os.path.join(session.dir, "clip.webm")
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!",
                    "video/x-raw,width=160,height=120,framerate=30/1", "!", "vp8enc", "!", "webmmux", "!",
                    "filesink", f"location={video}"], check=True)
    with open(session.state_file(), "w") as f:
        json.dump({"openOn": f"/app?media={media}&size=16&hex=02030405&read={media}&bigread={big}&bigsize={size}"
                             f"&video={video}"}, f)
    session.start_app()
    for name in ("media-range", "raw-read", "big-read", "big-read-while-leaving", "video-play"):
        entry = session.wait_for("/app", name)
        expect(entry["ok"], f"{name}: {entry}")


class TunnelProxy:
    """An HTTPS proxy on loopback that sends every host ending in `suffix` to the test site, and other
    hosts where they say; the window reaches a preview deployment's name through it."""

    def __init__(self, suffix, site_port):
        self.suffix, self.site_port = suffix, site_port
        self.hosts = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}"
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            client, _ = self.listener.accept()
            threading.Thread(target=self.tunnel, args=(client,), daemon=True).start()

    def tunnel(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            words = head.split(b"\r\n", 1)[0].decode().split()
            if len(words) < 2 or words[0] != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            host, port = words[1].rsplit(":", 1)
            self.hosts.append(host)
            target = ("127.0.0.1", self.site_port) if host.endswith(self.suffix) else (host, int(port))
            try:
                upstream = socket.create_connection(target)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                back = threading.Thread(target=self.pump, args=(upstream, client), daemon=True)
                back.start()
                self.pump(client, upstream)
                back.join()

    @staticmethod
    def pump(source, sink):
        try:
            while chunk := source.recv(65536):
                sink.sendall(chunk)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def case_preview_read(session):
    """A frame of a preview deployment reads megabytes through vn_read: the one-time link they come
    by answers the frame's own origin, not only the site's."""
    big = os.path.join(session.dir, "big.bin")
    size = 3 * 1024 * 1024 + 5
    with open(big, "wb") as f:
        f.write(bytes(i % 251 for i in range(size)))
    preview = "t." + session.args.preview_host
    proxy = TunnelProxy("." + session.args.preview_host, session.args.port)
    session.extra_env = {"https_proxy": proxy.url, "HTTPS_PROXY": proxy.url, "no_proxy": "", "NO_PROXY": ""}
    with open(session.state_file(), "w") as f:
        json.dump({"openOn": f"/app?preview={preview}&bigread={big}&bigsize={size}"}, f)
    session.start_app()
    entry = session.wait_for("/app", "preview-read")
    expect(preview in proxy.hosts, f"the window did not go through the proxy: {proxy.hosts}")
    expect(entry["ok"], f"preview-read: {entry}")


def case_busy_close(session):
    """Closing the window while the page reports busy work keeps the program and its window: without
    a tray to hide it to, the window is minimised (only a window manager shows that; see
    desktop_gui_test.py)."""
    session.start_app()
    session.wait_for("/app", "done")
    expect(session.window("state") == "shown", "the window is not shown")
    session.window("close")
    time.sleep(2)
    expect(session.app.poll() is None, "the program ended")
    expect(session.window("state") != "missing", "the window is gone")


def case_light(session):
    """A light theme paints the light ground."""
    session.start_app()
    session.wait_for("/app", "holding")
    colour = ground_pixel(session)
    expect(colour == "f6f6f7", f"light ground colour: #{colour}")


def case_close(session):
    """Closing the window while nothing is busy ends the program."""
    session.start_app()
    session.wait_for("/app", "done")
    expect(session.window("state") == "shown", "the window is not shown")
    session.window("close")
    status = session.app.wait(timeout=20)
    expect(status == 0, f"the program ended with {status}")


def case_long_name(session):
    """Downloads whose names are longer than a file system takes, started by the page and by a frame of
    another origin: the window goes on answering and each file lands under a name cut to fit. Then a
    download folder too deep to look into: the download fails."""
    deep = session.dir
    while len(deep) < 4080:
        deep = os.path.join(deep, "d" * min(200, 4089 - len(deep)))
    os.makedirs(deep)
    with open(session.state_file(), "w") as f:
        json.dump({"openOn": f"/app?longname=1&deepdir={deep}"}, f)
    session.start_app()
    ended = session.wait_for("/app", "long-name")
    expect(ended["ok"], f"long names: {ended}")
    after = session.wait_for("/app", "after-long-name", timeout=20)
    expect(after["ok"], f"the bridge after long names: {after}")
    finished = [p for p in ended["detail"] if p["phase"] == "finished"]
    expect(all(p["ok"] for p in finished), f"a download failed: {finished}")
    # 255 bytes less the web view's ".wkdownload" while it writes; the extension stays.
    landed = sorted(os.listdir(os.path.join(session.dir, "Downloads")))
    for name in ("\u00e9" * 120 + ".pdf", "f" * 240 + ".pdf"):
        expect(name in landed, f"{name!r} did not land: {landed}")
        with open(os.path.join(session.dir, "Downloads", name), "rb") as f:
            expect(f.read() == b"%PDF-1.4 test\n", f"{name!r} holds something else")
    refused = session.wait_for("/app", "unsearchable-folder", timeout=20)
    expect(refused["ok"], f"the download into the deep folder: {refused}")
    expect(os.listdir(deep) == [], "something landed in the deep folder")
def colour_count(session, colour):
    """How many pixels of the screen have exactly this colour."""
    shot = os.path.join(session.dir, "shot.png")
    subprocess.run(["import", "-display", session.display, "-window", "root", shot], check=True)
    count = subprocess.run(["convert", shot, "-alpha", "off", "-fill", "black", "+opaque", colour, "-fill", "white",
                            "-opaque", colour, "-format", "%[fx:round(mean*w*h)]", "info:"], check=True,
                           capture_output=True, text=True).stdout
    return int(count)


def case_latin1(session):
    """The program in a locale whose character set isn't UTF-8 (made here with localedef): a failure's
    system text reaches the page converted, where it used to arrive empty."""
    locales = os.path.join(session.dir, "locales")
    os.makedirs(locales)
    made = subprocess.run(["localedef", "-i", "pt_BR", "-f", "ISO-8859-1", os.path.join(locales, "pt_BR.ISO-8859-1")],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    expect(made.returncode == 0, "localedef can't make pt_BR.ISO-8859-1 (the locales package)")
    session.extra_env = {"LOCPATH": locales, "LC_ALL": "pt_BR.ISO-8859-1", "LANGUAGE": ""}
    session.start_app()
    entry = session.wait_for("/app", "latin1")
    expect(entry["ok"], f"latin1: {entry}")


def case_offline(session):
    """Started with the site down, the window shows the program's own page (its Retry button is the
    only large patch of its blue); once the site answers again the window loads it without a click."""
    site = next(p for p in session.processes if "server.py" in " ".join(map(str, p.args)))
    display.stop([site])
    session.processes.remove(site)
    session.start_app()
    deadline = time.monotonic() + 60
    while colour_count(session, "#2f54eb") < 1000:
        expect(time.monotonic() < deadline, "the window shows no page of its own for the site that is down")
        expect(session.app.poll() is None, "the program ended")
        time.sleep(0.5)
    session.start_site()
    session.wait_for("/app", "done", timeout=60)


CASES = {
    "bridge": (case_bridge, {"theme": "dark", "openOn": "/app?navigate=1"}),
    "light": (case_light, {"theme": "light"}),
    "close": (case_close, {}),
    "busy_close": (case_busy_close, {"openOn": "/app?busy=1"}),
    "media": (case_media, {}),
    "leave": (case_leave, {}),
    "module_missing": (case_module_missing, {}),
    "flood": (case_flood, {"openOn": "/app?flood=200"}),
    "preview_read": (case_preview_read, {}),
    "long_name": (case_long_name, {}),
    "offline": (case_offline, {}),
    "latin1": (case_latin1, {"openOn": "/app?latin1=1"}),
}


def run_case(cases, session_class):
    """Runs the case named on the command line in a fresh session; the process's exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", choices=sorted(cases), required=True)
    for option in ("--app", "--x11-window", "--site-dir", "--cert", "--key"):
        parser.add_argument(option, required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--preview-host", default="preview.varnello.app")
    parser.add_argument("--update-key", help="the minisign secret key this build's updates are signed with")
    parser.add_argument("--icons", default="", help="the program's icons, as installed under hicolor")
    args = parser.parse_args()
    body, store = cases[args.case]
    # A test runner's timeout still stops what the session started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    session = None
    try:
        session = session_class(args, store)
        body(session)
    except Failure as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    finally:
        if session is not None:
            session.close()
    print(f"ok {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(run_case(CASES, Session))
