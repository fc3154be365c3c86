#!/usr/bin/env python3
"""Installs both packaged forms as a user would, checks them, and removes them again.

Run by `scripts/package --check` as root (for apt-get), inside network and mount namespaces where the
site's host name is loopback and its certificate is trusted, so the test site stands in for the real
one. Everything runs in a throw-away home folder with its own X server and D-Bus session; the Debian
package is installed system-wide for the length of its check and removed at the end, also when a
check fails.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
import display  # noqa: E402

PACKAGE = "varnello-desktop"
ENTRY = "app.varnello.desktop.desktop"
ICON_SIZES = ("16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512")


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


def step(text):
    print(f"-- {text}", flush=True)


def run(*command, env=None, check=True, timeout=120):
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(command)} ended with {done.returncode}: {done.stderr.strip()}")
    return done.stdout


def exec_argv(entry_path):
    """The Exec line of a desktop entry as an argument list, with its field codes left out: the
    entry's string escapes first, then the quoting rules of Exec itself, then "%%" for "%"."""
    with open(entry_path) as f:
        line = next(line for line in f if line.startswith("Exec="))
    value = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)),
                   line[len("Exec="):].rstrip("\n"))
    args, arg, quoted, started, chars = [], "", False, False, iter(value)
    for c in chars:
        if quoted and c == "\\":
            arg += next(chars, "")
        elif c == '"':
            quoted, started = not quoted, True
        elif c == " " and not quoted:
            if started:
                args.append(arg)
            arg, started = "", False
        else:
            arg, started = arg + c, True
    if started:
        args.append(arg)
    return [re.sub("%%", "%", arg) for arg in args if not re.fullmatch(r"%[a-zA-Z]", arg)]


class Desktop:
    """A user's session: home folder, X server, D-Bus session and the test site (with a report)."""

    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="varnello-install-")
        self.home = os.path.join(self.dir, "home")
        self.site = os.path.join(self.dir, "site")
        self.report = os.path.join(self.dir, "report.jsonl")
        self.processes = []
        self.app = None
        os.makedirs(self.home)
        os.makedirs(os.path.join(self.dir, "run"), mode=0o700)
        shutil.copytree(args.site_dir, self.site)
        xvfb, self.display = display.start_xvfb(1600, 1000)
        self.processes.append(xvfb)
        expect(self.display, "Xvfb did not start")
        bus, self.bus = display.start_bus()
        self.processes.append(bus)
        expect(self.bus, "no D-Bus session")
        server = subprocess.Popen([sys.executable, os.path.join(self.site, "server.py"), "--port", "443",
                                   "--cert", args.cert, "--key", args.key, "--root", self.site,
                                   "--report", self.report], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True)
        self.processes.append(server)
        expect(server.stdout.readline().strip() == "ready", "the test site did not start")

    def env(self):
        env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "WAYLAND"))}
        env.update(HOME=self.home, DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus,
                   XDG_RUNTIME_DIR=os.path.join(self.dir, "run"), GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   WEBKIT_DISABLE_DMABUF_RENDERER="1")
        return env

    def data(self, *parts):
        return os.path.join(self.home, ".local", "share", *parts)

    def open_on(self, path):
        """The page the next start opens on (the settings store's one-shot start path)."""
        os.makedirs(self.data("app.varnello.desktop"), exist_ok=True)
        with open(self.data("app.varnello.desktop", "state.json"), "w") as f:
            json.dump({"openOn": path}, f)

    def start_from_entry(self, entry_path):
        argv = exec_argv(entry_path)
        with open(os.path.join(self.dir, "program.log"), "ab") as log:
            self.app = subprocess.Popen(argv, env=self.env(), stdout=log, stderr=log, start_new_session=True)
        self.processes.append(self.app)
        return argv

    def reports(self):
        if not os.path.exists(self.report):
            return []
        with open(self.report) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_for(self, page, name, timeout=60, after=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for entry in self.reports()[after:]:
                if entry["page"] == page and entry["name"] == name:
                    return entry
            time.sleep(0.2)
        raise Failure(f"the page never reported {page} {name}")

    def window_shown(self):
        tree = run("xwininfo", "-root", "-tree", "-display", self.display, check=False)
        return '"Varnello"' in tree

    def programs(self, path):
        """Ids of the running processes of the program file at `path`."""
        found = []
        for pid in os.listdir("/proc"):
            try:
                if pid.isdigit() and os.readlink(f"/proc/{pid}/exe").removesuffix(" (deleted)") == path:
                    found.append(int(pid))
            except OSError:
                pass
        return found

    def stop_app(self):
        if self.app is not None:
            display.stop([self.app], group_leaders=[self.app])
            self.processes.remove(self.app)
            self.app = None

    def log_tail(self, lines=40):
        try:
            with open(os.path.join(self.dir, "program.log"), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def close(self):
        display.stop(self.processes, group_leaders=[self.app] if self.app else [])
        shutil.rmtree(self.dir, ignore_errors=True)


def web_module_of(program):
    """The web module the program at `program` loads: in its folder beside the program's."""
    return os.path.join(os.path.dirname(os.path.dirname(program)), "lib", PACKAGE, "varnello-web.so")


def check_module_loaded(desktop, program):
    mapped = display.mapped_files(desktop.app.pid, "varnello-web.so")
    expect(mapped == {web_module_of(program)}, f"the web processes mapped {mapped}")
    step(f"the web processes run {web_module_of(program)}")


def check_session(desktop, entry_path, program):
    """What a user does with an installed form: start it from the menu, open a link and an MXF file."""
    desktop.open_on("/app")
    argv = desktop.start_from_entry(entry_path)
    step(f"menu entry starts {' '.join(argv)}")
    desktop.wait_for("/app", "done")
    expect(desktop.window_shown(), "no Varnello window on the display")
    expect(len(desktop.programs(program)) == 1, f"not one {program} running")
    check_module_loaded(desktop, program)

    # One identity: the window's class is the entry's StartupWMClass, and it shows the installed icon.
    with open(entry_path) as f:
        wm_class = next(line.split("=", 1)[1].strip() for line in f if line.startswith("StartupWMClass="))
    classes = run("xprop", "-display", desktop.display, "-name", "Varnello", "WM_CLASS")
    expect(f'"{wm_class}", "{wm_class}"' in classes, f"the window's class is {classes.strip()}, not {wm_class}")
    icon = run("xprop", "-display", desktop.display, "-name", "Varnello", "-len", "8", "_NET_WM_ICON")
    expect("=" in icon, f"the window has no icon: {icon.strip()}")
    step(f"the window's class is the entry's StartupWMClass {wm_class}, and it has an icon")
    # The web engine keeps its data in the program's own folders, not in ones named after the file.
    expect(os.path.isdir(desktop.data("app.varnello.desktop", "webkit")), "no web engine data in the data folder")
    strays = [path for path in (desktop.data("varnello"), os.path.join(desktop.home, ".cache", "varnello"))
              if os.path.exists(path)]
    expect(not strays, f"the web engine wrote outside the program's folders: {strays}")
    step("the web engine's data is under app.varnello.desktop")

    handler = run("xdg-mime", "query", "default", "x-scheme-handler/varnello", env=desktop.env()).strip()
    step(f"xdg-mime query default x-scheme-handler/varnello: {handler}")
    expect(handler == ENTRY, f"the link handler is {handler!r}")
    mxf_handler = run("xdg-mime", "query", "default", "application/mxf", env=desktop.env()).strip()
    step(f"xdg-mime query default application/mxf: {mxf_handler}")
    expect(mxf_handler == ENTRY, f"MXF files open with {mxf_handler!r}")

    # The first page listens for files; a link's page only reports where it landed.
    clip = os.path.join(desktop.home, "A001 clip.mxf")
    with open(clip, "wb") as f:
        f.write(bytes.fromhex("060e2b34020501010d01020101020400") + b" clip")
    before = len(desktop.reports())
    run("gio", "open", clip, env=desktop.env())
    opened = desktop.wait_for("/app", "open-files", timeout=30, after=before)
    step(f"gio open {clip}: the page got {opened['detail']}")
    expect(opened["detail"] == [clip], f"the page got {opened['detail']}")
    run("gio", "open", "varnello://t/chk42?from=gio", env=desktop.env())
    landed = desktop.wait_for("/t/chk42", "landed", timeout=30)
    step(f"gio open varnello://t/chk42?from=gio: the window loaded {landed['detail']}")
    expect(landed["detail"].endswith("/t/chk42?from=gio"), f"the link landed on {landed['detail']}")

    deadline = time.monotonic() + 10
    while len(desktop.programs(program)) != 1 and time.monotonic() < deadline:
        time.sleep(0.2)
    expect(len(desktop.programs(program)) == 1, "later starts did not hand over and end")


def library_packages(paths):
    """The package that holds each library, whichever of its names (/lib or /usr/lib, link or file)
    the package manager knows it by ("" when none), asked of dpkg at once."""
    names = {}
    for path in paths:
        for name in (path, os.path.realpath(path)):
            names.setdefault(path, []).extend([name, name.removeprefix("/usr") if name.startswith("/usr/")
                                               else "/usr" + name])
    owners = {}
    asked = sorted({name for candidates in names.values() for name in candidates})
    for line in run("dpkg", "-S", *asked, check=False).splitlines():
        package, _, name = line.partition(": ")
        owners[name] = package.split(":")[0]
    return {path: next((owners[name] for name in candidates if name in owners), "")
            for path, candidates in names.items()}


def check_deb(desktop, deb):
    status = run("dpkg-query", "-W", "-f=${Status}", PACKAGE, check=False)
    expect("installed" not in status.split(), f"{PACKAGE} is installed already; not touching it")
    step(f"apt-get install {deb}")
    run("apt-get", "install", "-y", "-q", "--no-install-recommends", os.path.abspath(deb), timeout=600)
    files = [path for path in run("dpkg", "-L", PACKAGE).splitlines() if os.path.isfile(path)]
    try:
        expected = {"/usr/bin/varnello", web_module_of("/usr/bin/varnello"), f"/usr/share/applications/{ENTRY}",
                    "/usr/share/metainfo/app.varnello.desktop.metainfo.xml", "/usr/share/man/man1/varnello.1.gz",
                    f"/usr/share/doc/{PACKAGE}/copyright", f"/usr/share/doc/{PACKAGE}/changelog.gz",
                    "/usr/share/icons/hicolor/scalable/apps/app.varnello.desktop.svg"}
        expected |= {f"/usr/share/icons/hicolor/{size}/apps/app.varnello.desktop.png" for size in ICON_SIZES}
        expect(set(files) == expected, f"file list: extra {set(files) - expected}, missing {expected - set(files)}")
        step(f"file list: {len(files)} files, as expected")

        # Every library the program loads comes from a package the package depends on.
        needed = set()
        for line in run("apt-cache", "depends", "--recurse", "--installed", "--no-recommends", "--no-suggests",
                        "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances", "--no-pre-depends",
                        PACKAGE).splitlines():
            needed.add(line.strip().removeprefix("Depends:").strip().strip("<>").split(":")[0])
        linked = run("ldd", "/usr/bin/varnello").splitlines()
        unresolved = [line.strip() for line in linked if "not found" in line]
        owners = library_packages([m.group(1) for line in linked if (m := re.search(r"=> (/\S+)", line))])
        strays = [f"{path} ({owner or 'no package'})" for path, owner in owners.items() if owner not in needed]
        expect(not unresolved, f"unresolved libraries: {unresolved}")
        expect(not strays, f"libraries from packages the package does not depend on: {strays}")
        step("ldd /usr/bin/varnello: every library resolves, from the package's dependencies")

        with open(f"/usr/share/doc/{PACKAGE}/copyright") as f:
            copyright_text = f.read()
        expect("Inter" in copyright_text and "\nLicense: OFL-1.1\n" in copyright_text
               and "SIL OPEN FONT LICENSE Version 1.1" in copyright_text,
               "the copyright file does not carry the compiled-in Inter subset's licence")
        step("the copyright file lists the compiled-in Inter subset with the OFL-1.1 text")

        version = run("/usr/bin/varnello", "--version", env=desktop.env()).strip()
        step(f"varnello --version: {version}")
        check_session(desktop, f"/usr/share/applications/{ENTRY}", "/usr/bin/varnello")
        desktop.stop_app()
    finally:
        step(f"apt-get remove {PACKAGE}")
        run("apt-get", "remove", "-y", "-q", PACKAGE, timeout=600)
    left = [path for path in files if os.path.lexists(path)]
    expect(not left, f"left behind: {left}")
    step("no file of the package is left")


def tree(root):
    """Every path under `root`, relative, folders with a trailing slash."""
    paths = set()
    for folder, dirs, names in os.walk(root):
        for name in dirs:
            paths.add(os.path.relpath(os.path.join(folder, name), root) + "/")
        for name in names:
            paths.add(os.path.relpath(os.path.join(folder, name), root))
    return paths


def check_archive(desktop, archive, update_file, update_key):
    unpacked = os.path.join(desktop.dir, "unpacked")
    os.makedirs(unpacked)
    run("tar", "-xzf", archive, "-C", unpacked)
    top = os.path.join(unpacked, os.listdir(unpacked)[0])
    before = tree(desktop.home)
    step(f"{os.path.basename(top)}/install.sh")
    print(run(os.path.join(top, "install.sh"), env=desktop.env()).rstrip())
    program = os.path.join(desktop.home, ".local", "bin", "varnello")
    entry = desktop.data("applications", ENTRY)
    run("desktop-file-validate", entry)
    for icon in ICON_SIZES:
        expect(os.path.isfile(desktop.data("icons", "hicolor", icon, "apps", "app.varnello.desktop.png")),
               f"no {icon} icon")
    check_session(desktop, entry, program)
    desktop.stop_app()

    # A signed update on the site: the first check after a start installs it and restarts at once.
    version = "9.9.9"
    served = os.path.join(desktop.site, "transfers", "desktop")
    os.makedirs(served)
    package = os.path.join(served, f"varnello-{version}-linux-x86_64")
    shutil.copy(update_file, package)
    run("minisign", "-S", "-s", update_key, "-m", package, "-x", package + ".minisig", "-t",
        f"varnello {version} linux-x86_64")
    with open(package + ".minisig") as f:
        signature = f.read()
    origin = f"https://{desktop.args.site_host}"
    with open(os.path.join(served, "latest.json"), "w") as f:
        json.dump({"version": version, "notes": "check", "platforms": {
            "linux-x86_64": {"url": f"{origin}/transfers/desktop/{os.path.basename(package)}",
                             "signature": signature}}}, f)
    inode = os.stat(program).st_ino
    desktop.open_on("/app")
    desktop.start_from_entry(entry)
    first = desktop.app.pid
    deadline = time.monotonic() + 60
    while os.stat(program).st_ino == inode and time.monotonic() < deadline:
        time.sleep(0.05)
    expect(os.stat(program).st_ino != inode, "the update was not installed")
    # The update is this same build under a higher version: offered again, the restarted program
    # would install it again.
    os.remove(os.path.join(served, "latest.json"))
    with open(program, "rb") as new, open(package, "rb") as sent:
        expect(hashlib.sha256(new.read()).digest() == hashlib.sha256(sent.read()).digest(),
               "the installed program is not the update")
    expect(os.access(program, os.X_OK), "the updated program is not executable")
    step(f"the update {version} from {origin}/transfers/desktop/latest.json was installed over {program}")
    # The restart replaces the process's program in place (same process id): it runs the new file.
    new_inode = os.stat(program).st_ino
    def runs_update():
        try:
            return os.stat(f"/proc/{first}/exe").st_ino == new_inode and desktop.app.poll() is None
        except OSError:
            return False
    while time.monotonic() < deadline and not runs_update():
        time.sleep(0.2)
    expect(runs_update(), "the program did not restart into the update")
    time.sleep(2)
    expect(desktop.app.poll() is None and desktop.programs(program) == [first],
           "the updated program did not keep running")
    step(f"the program restarted into it (process {first} now runs the new file)")
    check_module_loaded(desktop, program)
    desktop.stop_app()

    uninstall = desktop.data("varnello-desktop", "uninstall.sh")
    step(uninstall)
    print(run(uninstall, env=desktop.env()).rstrip())
    # The program's own data stays, as it does after apt-get remove: settings, projects and the web
    # view's storage, all in the program's data folder.
    left = {path for path in tree(desktop.home) - before
            if not path.startswith((".local/share/app.varnello.desktop", ".cache/", ".config/",
                                    "A001 clip.mxf"))
            and path not in (".local/", ".local/share/", ".cache/", ".config/", ".local/share/recently-used.xbel")}
    expect(not left, f"left behind: {sorted(left)}")
    step("uninstall.sh left no file of the archive behind")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--deb", "--archive", "--update-file", "--update-key", "--site-dir", "--site-host", "--cert",
                   "--key"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("check: apt-get needs root", file=sys.stderr)
        return 1
    desktop = None
    try:
        step("the Debian package")
        desktop = Desktop(args)
        check_deb(desktop, args.deb)
        desktop.close()
        step("the per-user archive")
        desktop = Desktop(args)
        check_archive(desktop, args.archive, args.update_file, args.update_key)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"check FAILED: {failure}", file=sys.stderr)
        if desktop is not None:
            print(f"the program's last output:\n{desktop.log_tail()}", file=sys.stderr)
        return 1
    finally:
        if desktop is not None:
            desktop.close()
    print("check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
