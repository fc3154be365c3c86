#!/usr/bin/env python3
"""Window tests of the desktop's habits: bringing the window back, quitting after the busy page went,
a web process that dies, the session's end, the window's identity, its keys and menu, where it
opens, and a scaled screen.

X11 cases run under a window manager (openbox), as a user's desktop has one; "tray" cases add a
system tray (trayer). Usage: desktop_gui_test.py --case NAME (and the options of gui_test.py)
"""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import display  # noqa: E402
import gui_test  # noqa: E402
import tray_gui_test  # noqa: E402
from gui_test import Failure, expect  # noqa: E402

APP_ID = "app.varnello.desktop"
X11 = display.BACKEND == "x11"


def wait_until(condition, text, timeout=20):
    deadline = time.monotonic() + timeout
    while not condition():
        expect(time.monotonic() < deadline, text)
        time.sleep(0.1)


class DesktopSession(tray_gui_test.BusSession):
    def spawn(self, command):
        process = subprocess.Popen(command, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def start_desktop(self, tray=False):
        """A window manager, and a system tray when asked, on the X display."""
        if not X11:
            return
        self.spawn(["openbox", "--sm-disable"])
        wait_until(lambda: "window id" in self.xprop_root("_NET_SUPPORTING_WM_CHECK"), "openbox did not start")
        if tray:
            self.spawn(["trayer", "--edge", "top", "--align", "right", "--height", "24", "--width", "10"])
            wait_until(lambda: subprocess.run(["xdotool", "search", "--classname", "trayer"], env=self.env(),
                                              capture_output=True).returncode == 0, "trayer did not start")

    def xprop_root(self, name):
        return subprocess.run(["xprop", "-root", name], env=self.env(), capture_output=True, text=True).stdout

    def state(self):
        return self.window("state")

    def wait_state(self, wanted, timeout=10):
        wait_until(lambda: self.state() == wanted, f"the window is {self.state()}, not {wanted}", timeout)

    def keys(self, *keys):
        """Keys typed into the window, which has the focus."""
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Varnello$", "windowactivate", "--sync"],
                       env=self.env(), capture_output=True, timeout=20)
        for key in keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=self.env(), check=True, timeout=20)
            time.sleep(0.3)

    def geometry(self):
        """[x, y, width, height] of the window's inside on the screen; [] while there is no window."""
        place = self.window("geometry")
        return [] if place == "missing" else [int(n) for n in place.split()]

    def start_app(self, *args, cwd=None):
        os.makedirs(self.runtime_dir(), exist_ok=True)
        if self.args.icons:  # the installed icons, where the icon theme finds them
            icons = os.path.join(self.data, "icons")
            os.makedirs(icons, exist_ok=True)
            if not os.path.lexists(os.path.join(icons, "hicolor")):
                os.symlink(os.path.abspath(self.args.icons), os.path.join(icons, "hicolor"))
        super().start_app(*args, cwd=cwd)

    def runtime_dir(self):
        return os.path.join(self.dir, "runtime")

    def env(self):
        env = super().env()
        if X11:  # weston's socket is in the session's folder itself
            env["XDG_RUNTIME_DIR"] = self.runtime_dir()
        return env

    def count(self, page, name):
        return sum(1 for e in self.reports() if e["page"] == page and e["name"] == name)

    def store(self):
        with open(self.state_file()) as f:
            return json.load(f)


def new_report(session, page, name, before, timeout=60):
    """Waits for one more report `name` than `before`."""
    wait_until(lambda: session.count(page, name) > before, f"no new {page} {name}", timeout)


def case_bring_back(session):
    """A window closed while busy is minimised where no tray shows, hidden where one does; a plain
    later start brings it back either way."""
    session.start_desktop(tray=False)
    session.start_app()
    session.wait_for("/app", "busy")
    if X11:
        session.window("close")
        session.wait_state("minimised")
    session.start_again()
    if X11:
        session.wait_state("shown")
    expect(session.app.poll() is None, "the program ended")


def case_bring_back_tray(session):
    """With a tray the close while busy hides the window; a later start shows it again."""
    session.start_desktop(tray=True)
    session.start_app()
    session.wait_for("/app", "busy")
    session.window("close")
    session.wait_state("hidden")
    session.start_again()
    session.wait_state("shown")


def case_quit_after_busy_page(session):
    """The busy page gives way to a page that claims nothing (a deep link): Quit ends the program."""
    session.start_app()
    session.wait_for("/app", "busy")
    session.start_again("varnello://t/quiet")
    session.wait_for("/t/quiet", "landed")
    session.choose_in_tray("Quit Varnello")
    status = session.wait_for_exit()
    expect(status == 0, f"the program ended with {status}")


def web_processes(session):
    """The web processes of the program: those in its session whose name says so."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
        except OSError:
            continue
        if int(fields[3]) == session.app.pid and b"WebKitWebProcess" in command:
            found.append(int(pid))
    return found


def kill_web_processes(session):
    pids = []
    wait_until(lambda: pids.extend(web_processes(session)) or pids, "no web process to kill")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


def case_crash(session):
    """A killed web process: the site loads again; after a few in a minute the program's own page
    stands in (its Reload button is the only large patch of its blue) and the button loads the site.
    The busy claim went with the page: Quit then ends the program."""
    session.start_desktop()
    session.start_app()
    session.wait_for("/app", "busy")
    for attempt in range(3):
        # Each kill once the page has settled (its splash gone), as a crash of a page in use comes.
        wait_until(lambda: session.count("/app", "desktop-info") > attempt, "the page did not settle", 60)
        before = session.count("/app", "start-files")
        kill_web_processes(session)
        try:
            new_report(session, "/app", "start-files", before)
        except Failure as failure:
            shown = gui_test.colour_count(session, "#2f54eb") if X11 else "unknown"
            raise Failure(f"after kill {attempt + 1}: {failure}; the own page's blue: {shown} pixels")
    if X11:
        own_page_after_kill(session)
        before = session.count("/app", "start-files")
        session.keys("Tab", "Return")  # the page's one button
        new_report(session, "/app", "start-files", before, timeout=20)
        session.wait_for("/app", "busy", after=len(session.reports()) - 1)
        own_page_after_kill(session)
    else:
        kill_web_processes(session)
        time.sleep(3)
    session.choose_in_tray("Quit Varnello")
    status = session.wait_for_exit()
    expect(status == 0, f"the program ended with {status}")


def own_page_after_kill(session):
    kill_web_processes(session)
    wait_until(lambda: gui_test.colour_count(session, "#2f54eb") > 1000, "the program's own page did not show")


def case_session_end(session):
    """SIGTERM, SIGHUP, SIGINT and the end of the session bus end the program with status 0 also
    while it is busy and a transfer runs, and nothing it made is left in the runtime folder."""
    # A desktop session has dconf's folder already; GTK's settings open it in any program.
    os.makedirs(os.path.join(session.runtime_dir(), "dconf"), exist_ok=True)
    server = tray_gui_test.SilentServer()
    for ending in ("SIGTERM", "SIGHUP", "SIGINT", "bus"):
        with open(session.state_file(), "w") as f:
            json.dump({"openOn": f"/app?busy=1&stall={server.port}"}, f)
        before = set(os.listdir(session.runtime_dir()))
        after_reports = len(session.reports())
        session.start_app()
        session.wait_for("/app", "busy", after=after_reports)
        expect(server.accepted.wait(30), "the download never reached the server")
        server.accepted.clear()
        if ending == "bus":
            bus = session.processes[-2]
            bus.terminate()
        else:
            os.kill(session.app.pid, getattr(signal, ending))
        try:
            status = session.app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program still runs 20 s after {ending}")
        expect(status == 0, f"{ending}: the program ended with {status}")
        # The harness's own files share the folder under Wayland.
        left = set(os.listdir(session.runtime_dir())) - before - {"report.jsonl"}
        expect(not left, f"{ending}: left in the runtime folder: {left}")
        # The web engine's data went under the program's own folders, not ones named after its file.
        for folder in (session.data, os.path.join(session.dir, "cache")):
            expect(sorted(set(os.listdir(folder)) & {"varnello", APP_ID}) == [APP_ID],
                   f"{folder} holds {sorted(os.listdir(folder))}")
        expect(os.path.isdir(os.path.join(session.data, APP_ID, "webkit")), "no web engine data")


def case_identity(session):
    """The window's class and icon, and the tray item, carry the desktop entry's id."""
    session.start_desktop()
    session.start_app()
    session.wait_for("/app", "start-files")
    identity = session.window("identity").split()
    expect(identity[:2] == [APP_ID, APP_ID], f"WM_CLASS is {identity[:2]}")
    expect(len(identity) > 2, "the window has no icon")
    item = session.gdbus(tray_gui_test.TRAY_PATH, "org.freedesktop.DBus.Properties.Get",
                         "org.kde.StatusNotifierItem", "Id")
    expect(f"'{APP_ID}'" in item, f"the tray item's id is {item.strip()}")


def case_keys(session):
    """F5, Ctrl+R and Ctrl+Shift+R reload; Ctrl+plus, Ctrl+minus and Ctrl+0 zoom within 0.7 to 1.4 and
    the zoom is kept; F11 makes the window full screen and back; Ctrl+Q quits; Ctrl+W closes."""
    session.start_desktop()
    session.start_app()
    # The page's own checks write the store too; the keys come after them.
    session.wait_for("/app", "done")
    session.keys(*["ctrl+plus"] * 6)
    expect(session.store().get("zoom") == 1.4, f"zoom after six steps up: {session.store().get('zoom')}")
    session.keys("ctrl+minus")
    expect(session.store().get("zoom") == 1.3, f"zoom after a step down: {session.store().get('zoom')}")
    session.keys("ctrl+0")
    expect(session.store().get("zoom") == 1.0, f"zoom after Ctrl+0: {session.store().get('zoom')}")
    session.keys("F11")
    wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in session.window("net-state"), "F11 did not go full screen")
    session.keys("F11")
    wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in session.window("net-state"), "F11 did not come back")
    for key in ("F5", "ctrl+r", "ctrl+shift+r"):
        before = session.count("/app", "start-files")
        session.keys(key)
        new_report(session, "/app", "start-files", before, timeout=30)
    session.keys("ctrl+q")
    status = session.wait_for_exit()
    expect(status == 0, f"Ctrl+Q: the program ended with {status}")

    # The zoom is where the next start reads it; Ctrl+W closes the window like its button.
    session.start_app()
    session.wait_for("/app", "start-files", after=len(session.reports()))
    session.keys("ctrl+w")
    status = session.wait_for_exit()
    expect(status == 0, f"Ctrl+W: the program ended with {status}")


def popup_heights(session):
    """Heights of the program's shown windows other than the main one: an open menu's."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", APP_ID], env=session.env(),
                         capture_output=True, text=True).stdout.split()
    main_size = session.geometry()[2:]
    heights = []
    for window in ids:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=session.env(),
                               capture_output=True, text=True).stdout
        size = dict(line.split("=", 1) for line in shell.split())
        if [int(size["WIDTH"]), int(size["HEIGHT"])] != main_size:
            heights.append(int(size["HEIGHT"]))
    return heights


def case_context_menu(session):
    """The page's menu offers Reload, which reloads, and no Back, Forward or Stop: on an empty place of
    the page it holds Reload and, with the inspector built in, Inspect Element (two items and a
    separator, where a browser's has five)."""
    session.start_desktop()
    session.start_app()
    session.wait_for("/app", "done")
    x, y, width, height = session.geometry()
    before = session.count("/app", "start-files")
    subprocess.run(["xdotool", "mousemove", str(x + width - 30), str(y + height - 30), "click", "3"],
                   env=session.env(), check=True)
    heights = []
    wait_until(lambda: heights.extend(popup_heights(session)) or heights, "no menu opened")
    expect(max(heights) <= 2 * 30 + 15, f"the menu is {max(heights)} pixels high: more than two items")
    # Its last item is Reload.
    subprocess.run(["xdotool", "key", "Up", "Return"], env=session.env(), check=True)
    new_report(session, "/app", "start-files", before, timeout=30)


def case_window_place(session):
    """A moved, resized and then maximised window opens so again; a kept place no monitor holds any
    more gives the usual place."""
    session.start_desktop()
    session.start_app()
    session.wait_for("/app", "start-files")
    session.window("place=100,120,1000x700")
    wait_until(lambda: session.geometry()[2:] == [1000, 700],
               f"the window did not take its place: {session.geometry()}")
    time.sleep(0.5)
    moved = session.geometry()
    session.window("close")
    expect(session.wait_for_exit() == 0, "the close did not end the program")
    place_file = os.path.join(session.data, APP_ID, "window.json")
    with open(place_file) as f:
        kept = json.load(f)
    expect(kept["width"] == 1000 and kept["height"] == 700 and not kept["maximised"], f"kept {kept}")

    session.start_app()
    session.wait_for("/app", "start-files", after=len(session.reports()))
    wait_until(lambda: session.geometry() == moved, f"opened at {session.geometry()}, not {moved}")
    session.window("maximise")
    wait_until(lambda: "MAXIMIZED_HORZ" in session.window("net-state"), "the window did not maximise")
    session.window("close")
    expect(session.wait_for_exit() == 0, "the close did not end the program")

    session.start_app()
    wait_until(lambda: "MAXIMIZED_HORZ" in session.window("net-state"), "the window did not open maximised")
    session.window("close")
    expect(session.wait_for_exit() == 0, "the close did not end the program")

    with open(place_file, "w") as f:
        json.dump({"x": 5000, "y": 100, "width": 1000, "height": 700, "maximised": False}, f)
    session.start_app()
    x, y, width, height = gui_test.WINDOW
    wait_until(lambda: session.geometry()[2:] == [width, height], f"opened as {session.geometry()}")


def case_scaled_screen(session):
    """At scale 2 the 1600 x 1000 screen is 800 x 500: the window fits it whole."""
    session.extra_env = {"GDK_SCALE": "2"}
    session.start_app()
    session.wait_for("/app", "start-files")
    x, y, width, height = session.geometry()
    screen_width, screen_height = gui_test.SCREEN
    expect(x >= 0 and y >= 0 and x + width <= screen_width and y + height <= screen_height,
           f"the window is at {x},{y} sized {width}x{height} on a {screen_width}x{screen_height} screen")


CASES = {
    "bring-back": (case_bring_back, {"openOn": "/app?busy=1"}),
    "bring-back-tray": (case_bring_back_tray, {"openOn": "/app?busy=1"}),
    "quit-after-busy-page": (case_quit_after_busy_page, {"openOn": "/app?busy=1"}),
    "crash": (case_crash, {"openOn": "/app?busy=1"}),
    "session-end": (case_session_end, {}),
    "identity": (case_identity, {}),
    "keys": (case_keys, {}),
    "context-menu": (case_context_menu, {}),
    "window-place": (case_window_place, {}),
    "scaled-screen": (case_scaled_screen, {}),
}


if __name__ == "__main__":
    sys.exit(gui_test.run_case(CASES, DesktopSession))
