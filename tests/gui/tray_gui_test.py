#!/usr/bin/env python3
"""Window tests of later starts, deep links, the tray's Quit and the restart into an update, on the local
test site.

The program and its later starts share one D-Bus session, as they would on a desktop. The tray's menu
is driven the way a status-notifier host drives it: through the menu the program exports on the bus.
Usage: tray_gui_test.py --case NAME (and the options of gui_test.py)
"""
import functools
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_test  # noqa: E402
from gui_test import Failure, expect  # noqa: E402

APP_ID = "app.varnello.desktop"
TRAY_PATH = "/org/ayatana/NotificationItem/app_varnello_desktop"


class BusSession(gui_test.Session):
    """A session with later starts and the tray's menu, both reached over the program's bus."""

    def start_again(self, *args, cwd=None):
        """A later start: it hands its arguments over and ends."""
        later = subprocess.run([self.args.app, *args], env=self.env(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=30, cwd=cwd)
        expect(later.returncode == 0, f"the later start ended with {later.returncode}")

    def gdbus(self, path, method, *args):
        done = subprocess.run(["gdbus", "call", "--session", "--dest", APP_ID, "--object-path", path,
                               "--method", method, "--", *args], env=self.env(), capture_output=True,
                              text=True, timeout=10)
        expect(done.returncode == 0, f"{method} failed: {done.stderr.strip()}")
        return done.stdout

    def tray_menu(self):
        """The tray menu's object path and its layout as gdbus prints it."""
        menu = re.search(r"'(/[^']*)'", self.gdbus(TRAY_PATH, "org.freedesktop.DBus.Properties.Get",
                                                   "org.kde.StatusNotifierItem", "Menu")).group(1)
        return menu, self.gdbus(menu, "com.canonical.dbusmenu.GetLayout", "0", "-1", "@as []")

    def tray_labels(self):
        """The tray menu's labels; none while the menu is not on the bus."""
        try:
            return re.findall(r"'label': <'([^']*)'>", self.tray_menu()[1])
        except (Failure, AttributeError):
            return []

    def choose_in_tray(self, label):
        menu, layout = self.tray_menu()
        found = re.search(r"\((\d+), \{[^}]*'label': <'" + re.escape(label) + "'>", layout)
        expect(found, f"no tray item {label!r} in {layout}")
        self.gdbus(menu, "com.canonical.dbusmenu.Event", found.group(1), "clicked", "<int32 0>", "0")

    def wait_for_exit(self, timeout=20):
        try:
            return self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program still runs {timeout} s after Quit")


class SilentServer:
    """Accepts connections and never answers, so a download from it stays in flight."""

    def __init__(self):
        self.socket = socket.create_server(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]
        self.accepted = threading.Event()
        self.held = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.held.append(connection)
            self.accepted.set()


def case_second_start(session):
    """Two files handed over by a later start reach the page; a lone link lands on its page."""
    session.start_app()
    session.wait_for("/app", "done")
    files = [os.path.join(session.dir, name) for name in ("b clip.mxf", "a.mov")]
    for path in files:
        with open(path, "w") as f:
            f.write("x")
    session.start_again("--ignored", files[0], session.dir, os.path.join(session.dir, "missing"), files[1])
    opened = session.wait_for("/app", "open-files", timeout=20)
    expect(opened["detail"] == files, f"vn-open-files carried {opened['detail']}")
    taken = session.wait_for("/app", "taken", timeout=20)
    expect(taken["detail"] == files, f"vn_take_opened answered {taken['detail']}")

    session.start_again("varnello://t/AbC-123?x=1#y")
    landed = session.wait_for("/t/AbC123", "landed", timeout=30)
    origin = f"https://127.0.0.1:{session.args.port}"
    expect(landed["detail"] == origin + "/t/AbC123?x=1#y", f"the link landed on {landed['detail']}")


def case_relative_file(session):
    """A later start made in another folder hands over a file by a relative name: the page gets that
    folder's file by its absolute path, not a file of the same name where the program was started."""
    first, videos = (os.path.join(session.dir, name) for name in ("first", "Videos"))
    for folder in (first, videos):
        os.makedirs(folder)
        with open(os.path.join(folder, "clip.mxf"), "w") as f:
            f.write(folder)
    session.start_app(cwd=first)
    session.wait_for("/app", "done")
    session.start_again("clip.mxf", cwd=videos)
    opened = session.wait_for("/app", "open-files", timeout=20)
    wanted = [os.path.join(videos, "clip.mxf")]
    expect(opened["detail"] == wanted, f"vn-open-files carried {opened['detail']}")


def case_deep_link_at_start(session):
    """A program started by a link opens the link's page instead of the start page."""
    session.start_app("varnello://t/zz9?from=start")
    landed = session.wait_for("/t/zz9", "landed", timeout=60)
    expect(landed["detail"].endswith("/t/zz9?from=start"), f"the start link landed on {landed['detail']}")


def case_quit_idle(session):
    """Quit with nothing busy ends the program with status 0."""
    session.start_app()
    session.wait_for("/app", "done")
    session.choose_in_tray("Quit Varnello")
    status = session.wait_for_exit()
    expect(status == 0, f"the program ended with {status}")


def case_quit_busy(session):
    """Quit while the page reports work asks the page and keeps running."""
    session.start_app()
    session.wait_for("/app", "busy")
    session.choose_in_tray("Quit Varnello")
    session.wait_for("/app", "quit-asked", timeout=20)
    time.sleep(1)
    expect(session.app.poll() is None, "the program ended although the page reported work")


def case_quit_transfer(session):
    """Quit while only a download runs cancels it and ends the program with status 0 at once."""
    server = SilentServer()
    with open(session.state_file(), "w") as f:
        f.write('{"openOn":"/app?stall=%d"}' % server.port)
    session.start_app()
    session.wait_for("/app", "done")
    expect(server.accepted.wait(30), "the download never reached the server")
    # Closing keeps the program while the download is registered; that proves it is.
    session.window("close")
    time.sleep(2)
    expect(session.app.poll() is None, "closing ended the program while a download ran")
    session.choose_in_tray("Quit Varnello")
    status = session.wait_for_exit()
    expect(status == 0, f"the program ended with {status}")


def offer_update(session, package, version):
    """The site offers `package` as `version`, signed with this build's update key."""
    release = session.release_dir()
    shutil.copy(package, os.path.join(release, "package"))
    signature = os.path.join(release, "package.minisig")
    subprocess.run(["minisign", "-S", "-s", session.args.update_key, "-m", os.path.join(release, "package"),
                    "-x", signature, "-t", f"varnello {version} linux-x86_64"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(signature) as f:
        platform = {"url": f"https://127.0.0.1:{session.args.port}/transfers/desktop/package",
                    "signature": f.read()}
    with open(os.path.join(release, "latest.json"), "w") as f:
        json.dump({"version": version, "pub_date": "2026-12-15T00:00:00Z",
                   "platforms": {"linux-x86_64": platform}}, f)


def case_restart_after_update(session, start_with):
    """A restart into an installed update starts the program with its name alone: a link or a file the
    first start was given (`start_with`: "link" or "file") is not opened again."""
    # The update replaces the running file, so the program runs from a copy of its own.
    program = os.path.join(session.dir, "bin", "varnello")
    os.makedirs(os.path.dirname(program))
    shutil.copy(session.args.app, program)
    first_file = os.stat(program).st_ino
    offer_update(session, session.args.app, "0.3.6")
    clip = os.path.join(session.dir, "clip.mxf")
    with open(clip, "w") as f:
        f.write("x")
    session.args.app = program
    # A link opens its page only as the lone argument.
    session.start_app("varnello://t/zz9?code=once" if start_with == "link" else clip)

    # An update that comes soon after start restarts at once; a later one waits for the tray's item.
    # The restart execs the new file in the same process.
    exe = f"/proc/{session.app.pid}/exe"
    deadline = time.monotonic() + 120
    asked = False
    while True:
        expect(session.app.poll() is None, f"the program ended (status {session.app.poll()})")
        if os.stat(exe).st_ino != first_file:
            break
        expect(time.monotonic() < deadline, "the program did not restart into the update")
        if not asked and "Restart to update to 0.3.6" in session.tray_labels():
            session.choose_in_tray("Restart to update to 0.3.6")
            asked = True
        time.sleep(0.2)
    restarted_at = len(session.reports())
    argv = []
    while not argv:  # empty while the exec is still setting the new process up
        expect(session.app.poll() is None, f"the program ended (status {session.app.poll()}) as it restarted")
        with open(f"/proc/{session.app.pid}/cmdline", "rb") as f:
            argv = f.read().split(b"\0")[:-1]
    expect(argv == [program.encode()], f"the restart was started with {argv}")

    # The first start opened its link or a one-time start page; the restart opens the plain start page.
    start_files = session.wait_for("/app", "start-files", after=restarted_at,
                                   where=lambda entry: entry["detail"]["search"] == "")
    files = start_files["detail"]["files"]
    expect(files == [], f"the restart was left the first start's files: {files}")


CASES = {
    "second-start": (case_second_start, {}),
    "relative-file": (case_relative_file, {}),
    "deep-link-at-start": (case_deep_link_at_start, {}),
    "quit-idle": (case_quit_idle, {}),
    "quit-busy": (case_quit_busy, {"openOn": "/app?busy=1"}),
    "quit-transfer": (case_quit_transfer, {}),
    "restart-after-link": (functools.partial(case_restart_after_update, start_with="link"), {"openOn": "/app?first=1"}),
    "restart-after-file": (functools.partial(case_restart_after_update, start_with="file"), {"openOn": "/app?first=1"}),
}


if __name__ == "__main__":
    sys.exit(gui_test.run_case(CASES, BusSession))
