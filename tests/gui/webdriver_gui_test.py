#!/usr/bin/env python3
"""The real window driven over WebDriver, as the README tells a site developer: WebKitWebDriver starts
the program on a page of the site, a click on the page calls a command, and its answer shows.

Usage: webdriver_gui_test.py --case webdriver (the options of gui_test.py)
"""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dev_site_gui_test import free_port, start_dev_site  # noqa: E402
from gui_test import Failure, Session, expect, run_case  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def call(driver, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(driver + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.load(answer)["value"]
    except urllib.error.HTTPError as error:
        raise Failure(f"{method} {path} answered {error.code}: {error.read().decode(errors='replace')}") from None


def case_webdriver(session):
    executable = shutil.which("WebKitWebDriver")
    expect(executable, "WebKitWebDriver is missing (scripts/setup-deps installs webkit2gtk-driver)")
    origin = start_dev_site(session)
    bus, session.bus = __import__("display").start_bus()
    session.processes.append(bus)
    port = free_port()
    service = subprocess.Popen([executable, f"--port={port}"], env=session.env(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    session.processes.append(service)
    driver = f"http://127.0.0.1:{port}"
    deadline = time.monotonic() + 20
    while True:
        try:
            call(driver, "GET", "/status")
            break
        except OSError:
            expect(time.monotonic() < deadline, "WebKitWebDriver did not start")
            time.sleep(0.2)

    options = {"binary": session.args.app,
               "args": ["--automation", "--site-origin", origin, "--start-path", "/"]}
    started = call(driver, "POST", "/session",
                   {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}})
    path = f"/session/{started['sessionId']}"
    try:
        deadline = time.monotonic() + 60
        while call(driver, "GET", path + "/url") != origin + "/":
            expect(time.monotonic() < deadline, "the window did not show the page")
            time.sleep(0.2)
        button = call(driver, "POST", path + "/element", {"using": "css selector", "value": "#ask"})[ELEMENT]
        call(driver, "POST", path + f"/element/{button}/click", {})
        answer = call(driver, "POST", path + "/element", {"using": "css selector", "value": "#answer"})[ELEMENT]
        deadline = time.monotonic() + 20
        while not (text := call(driver, "GET", path + f"/element/{answer}/text")):
            expect(time.monotonic() < deadline, "the click's answer did not show")
            time.sleep(0.2)
        expect(text == os.path.join(session.dir, "Downloads"), f"the page showed {text!r}")
    finally:
        try:
            call(driver, "DELETE", path)
        except Failure:
            pass  # the session may have lost its window already; the case's own failure says why


CASES = {"webdriver": (case_webdriver, None)}

if __name__ == "__main__":
    sys.exit(run_case(CASES, Session))
