"""A throw-away display (an X server, or a headless Wayland compositor when VARNELLO_GUI_DISPLAY is
"wayland") and D-Bus session bus for the window tests, and a way to stop what they start."""
import os
import signal
import subprocess
import time

BACKEND = os.environ.get("VARNELLO_GUI_DISPLAY", "x11")


def start_xvfb(width, height):
    """An X server on a free display: (process, ":N"); the display is "" when it did not start."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    return xvfb, ":" + number if number else ""


def start_weston(width, height, runtime_dir):
    """weston's headless backend with one output: (process, socket name under runtime_dir); the name
    is "" when it did not start."""
    name = "wayland-vn-test"
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--use-pixman", f"--width={width}",
                               f"--height={height}", f"--socket={name}", "--idle-time=0",
                               "--shell=desktop-shell.so"], env=dict(os.environ, XDG_RUNTIME_DIR=runtime_dir),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket = os.path.join(runtime_dir, name)
    deadline = time.monotonic() + 30
    while not os.path.exists(socket) and weston.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    return weston, name if os.path.exists(socket) else ""


def start_display(width, height, runtime_dir):
    """The chosen backend's display: (process, name); the name is "" when it did not start."""
    if BACKEND == "wayland":
        return start_weston(width, height, runtime_dir)
    return start_xvfb(width, height)


def backend_env(env, name):
    """Points a program's environment at the display `name` of the chosen backend, and only at it."""
    if BACKEND == "wayland":
        env.pop("DISPLAY", None)
        env.update(WAYLAND_DISPLAY=name, GDK_BACKEND="wayland")
    else:
        env.pop("WAYLAND_DISPLAY", None)
        env.update(DISPLAY=name, GDK_BACKEND="x11")
    return env


def start_bus():
    """A D-Bus session bus: (process, address); the address is "" when it did not start."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return bus, bus.stdout.readline().strip()


def stop(processes, group_leaders=()):
    """Ends the processes, last started first; a group leader's whole process group goes with it."""
    for process in reversed(processes):
        if process.poll() is not None:
            continue
        leader = process in group_leaders
        try:
            os.killpg(process.pid, signal.SIGTERM) if leader else process.terminate()
            process.wait(timeout=10)
        except (subprocess.TimeoutExpired, ProcessLookupError):
            try:
                os.killpg(process.pid, signal.SIGKILL) if leader else process.kill()
            except ProcessLookupError:
                pass
            process.wait()


def mapped_files(pid, suffix):
    """The files whose names end in `suffix` that the process `pid`, or a process it started (a web
    process of the window), has mapped."""
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                # "pid (name) state ppid ...": the name may hold spaces and parentheses.
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            pass

    def below(process):
        while process in parents:
            if process == pid:
                return True
            process = parents[process]
        return False

    found = set()
    for process in filter(below, parents):
        try:
            with open(f"/proc/{process}/maps") as f:
                found.update(line.split(None, 5)[5].strip() for line in f
                             if len(line.split(None, 5)) == 6 and line.rstrip().endswith(suffix))
        except OSError:
            pass
    return found
