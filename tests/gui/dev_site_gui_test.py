#!/usr/bin/env python3
"""A site developer's run, as the README tells it: the program shows another site given at run time,
as an instance with folders of its own beside a running program, and refuses options it doesn't know.

Usage: dev_site_gui_test.py --case NAME (the options of gui_test.py)
"""
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gui_test import Failure, Session, expect, run_case  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_dev_site(session):
    """The developer's own site: another origin, served with the build's test certificate."""
    port = free_port()
    site = subprocess.Popen([sys.executable, os.path.join(session.args.site_dir, "server.py"), "--port", str(port),
                             "--cert", session.args.cert, "--key", session.args.key, "--report", session.report,
                             "--root", os.path.join(session.args.site_dir, "dev")],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    session.processes.append(site)
    expect(site.stdout.readline().strip() == "ready", "the developer's site did not start")
    return f"https://localhost:{port}"


def case_dev_site(session):
    # The program as a user runs it, on the build's site.
    session.start_app()
    session.wait_for("/app", "start-files")
    origin = start_dev_site(session)
    errors = os.path.join(session.dir, "dev-errors.txt")
    with open(errors, "w") as err:
        dev = subprocess.Popen([session.args.app, "--site-origin", origin, "--start-path", "/"], env=session.env(),
                               stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    session.processes.append(dev)
    entry = session.wait_for("/", "dev-page")
    detail = entry["detail"]
    expect(detail["origin"] == origin, f"the page came from {detail['origin']}")
    expect(detail["stored"] == {"seen": True}, f"the setting came back as {detail['stored']}")
    expect(detail["failure"] == {"name": "DesktopError", "code": "not_found", "message": "that file isn't there"},
           f"the failure reached the page as {detail['failure']}")
    expect(not detail["splash"], "the splash still covers the page after ready()")
    expect(detail["warned"] == ["vn_media_url failed: that file isn't there"], f"the console got {detail['warned']}")
    raw = detail["raw"]
    expect(isinstance(raw, dict) and raw["status"] == 200 and raw["type"].startswith("application/x-vn-failure")
           and raw["text"].startswith("couldn't open /no/such: "), f"a failed scheme call answered {raw}")
    expect(dev.poll() is None, f"the developer's run ended (status {dev.poll()}): it met the running program")
    with open(errors) as f:
        said = f.read()
    expect(f"showing {origin}/" in said, f"the run did not say what it shows: {said!r}")
    # Its settings are its own; the user's stay as they were.
    dev_state = os.path.join(session.data, "app.varnello.desktop.dev", "state.json")
    with open(dev_state) as f:
        expect(json.load(f).get("devPage") == {"seen": True}, "the developer's run kept its setting elsewhere")
    if os.path.exists(session.state_file()):
        with open(session.state_file()) as f:
            expect("devPage" not in json.load(f), "the developer's run wrote the user's settings")


def case_unknown_option(session):
    env = session.env()
    for args in (["--bogus-option"], ["/tmp/clip.mxf", "-x"]):
        started = time.monotonic()
        run = subprocess.run([session.args.app, *args], env=env, capture_output=True, text=True, timeout=30)
        expect(run.returncode == 2, f"{args} ended with {run.returncode}")
        expect("unknown option" in run.stderr and "Usage: varnello" in run.stderr, f"{args} said {run.stderr!r}")
        expect(run.stdout == "", f"{args} wrote {run.stdout!r}")
        expect(time.monotonic() - started < 10, f"{args} took long: it started something")


CASES = {
    "dev-site": (case_dev_site, None),
    "unknown-option": (case_unknown_option, None),
}

if __name__ == "__main__":
    sys.exit(run_case(CASES, Session))
