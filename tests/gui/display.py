"""A throw-away X server and D-Bus session bus for the window tests, and a way to stop what they start."""
import os
import signal
import subprocess


def start_xvfb(width, height):
    """An X server on a free display: (process, ":N"); the display is "" when it did not start."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
                             "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    return xvfb, ":" + number if number else ""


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
