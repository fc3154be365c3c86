#!/usr/bin/env python3
"""Transfers over a real TCP path between two network namespaces, side by side with aria2c and curl.

Two vde_switch on taps, one per namespace (each with a default route, so the desktop's network monitor
counts it online), joined by wirefilter, which gives delay, loss and a shared bottleneck; ending the
filter takes the link away without closing a connection, starting it again brings it back. The
storage host (netpath_server.py) runs in one namespace, every client in the other.

Per path, RUNS runs in rotation: a 64 MiB download by vn_get (8 and 16 connections), aria2c (-x16 -s16
-k8M) and curl; one 64 MiB PUT by vn_put and by curl -T; eight 8 MiB PUTs at once by vn_put (one driver)
and by eight curl -T. Then the time to finish a download through a 20 s outage, vn_get against aria2c.
Prints medians of wall time and CPU time (user + system, the tool and its children), and the load.

Usage (as root): netpath.py HEADLESS_BINARY [RUNS]
"""
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

NS_CLIENT, NS_SERVER = "vnbench-c", "vnbench-s"
CLIENT, SERVER, PORT = "10.77.0.1", "10.77.0.2", 8080
MIB = 1 << 20
FILE_BYTES = 64 * MIB
PIECES, PIECE_BYTES = 8, 8 * MIB
OUTAGE_S = 20

# name, wirefilter arguments (delay ms each way, loss % each way, bytes/s each way), per-connection cap
PATHS = [
    ("office: 25 MB/s, 4 ms RTT", ["-d", "2", "-b", "25000000"], 0),
    ("long lossy: 6 MB/s, 80 ms RTT, 0.5% loss", ["-d", "40", "-l", "0.5", "-b", "6000000"], 0),
    ("capped front: 25 MB/s, 30 ms RTT, 2 MB/s per connection", ["-d", "15", "-b", "25000000"], 2000000),
]


def sh(*argv, **kw):
    return subprocess.run(list(argv), check=True, **kw)


def in_client(argv):
    return ["ip", "netns", "exec", NS_CLIENT] + argv


class Link:
    """The two namespaces, their switches and the filter between them."""

    def __init__(self, work):
        self.dir = os.path.join(work, "link")
        os.makedirs(self.dir)
        self.filter = None
        for ns, tap, addr, peer in [(NS_CLIENT, "vnb0", CLIENT, SERVER), (NS_SERVER, "vnb1", SERVER, CLIENT)]:
            sh("ip", "netns", "add", ns)
            sh("ip", "netns", "exec", ns, "vde_switch", "-t", tap, "-s", self.ctl(ns), "-d", "-p",
               os.path.join(self.dir, ns + ".pid"))
            sh("ip", "-n", ns, "link", "set", "lo", "up")
            sh("ip", "-n", ns, "addr", "add", addr + "/24", "dev", tap)
            sh("ip", "-n", ns, "link", "set", tap, "up")
            sh("ip", "-n", ns, "route", "add", "default", "via", peer)

    def ctl(self, ns):
        return os.path.join(self.dir, ns + ".ctl")

    def up(self, args):
        self.args = args
        self.filter = subprocess.Popen(["wirefilter", "-v", self.ctl(NS_CLIENT) + ":" + self.ctl(NS_SERVER)] + args,
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)  # its console ends it at end of input
        time.sleep(0.3)

    def down(self):
        if self.filter:
            self.filter.stdin.close()
            self.filter.kill()
            self.filter.wait()
            self.filter = None

    def close(self):
        self.down()
        for ns in (NS_CLIENT, NS_SERVER):
            try:
                with open(os.path.join(self.dir, ns + ".pid")) as f:
                    os.kill(int(f.read()), 15)
            except (OSError, ValueError):
                pass
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)


def measured(argv):
    """Runs a command in the client namespace; answers (wall s, cpu s) of it and its children."""
    runner = ("import json, resource, subprocess, sys, time\n"
              "start = time.monotonic()\n"
              "subprocess.run(sys.argv[1:], check=True)\n"
              "wall = time.monotonic() - start\n"
              "u = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
              "print(json.dumps([wall, u.ru_utime + u.ru_stime]))\n")
    done = subprocess.run(in_client([sys.executable, "-c", runner] + argv), capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{argv[0]} failed:\n{done.stdout}{done.stderr}")
    return tuple(json.loads(done.stdout.splitlines()[-1]))


def driver_argv(headless, data_home, commands):
    """Every command fed to the driver at once from the shell, as the other tools start from a command
    line: no interpreter start is timed. At the end of its input the driver waits for its commands and
    exits; the run fails unless each answered 200 (a download's answer has no status, which counts)."""
    lines = "\n".join(json.dumps({"id": i + 1, "cmd": cmd, "args": args}) for i, (cmd, args) in enumerate(commands))
    # Downloads land only under the home, so the work folder is the driver's home.
    script = ('printf "%s\\n" "$1" | HOME="$2" XDG_DATA_HOME="$3" "$4" >"$3/answers" && '
              '[ "$(grep -c \'"ok"\' "$3/answers")" = "$5" ] && ! grep -q \'"status":[013-9]\' "$3/answers"')
    return ["sh", "-c", script, "sh", lines, os.path.dirname(data_home), data_home, headless, str(len(commands))]


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            h.update(block)
    return h.hexdigest()


class Bench:
    def __init__(self, headless, work, link):
        self.headless, self.work, self.link = headless, work, link
        self.www = os.path.join(work, "www")
        self.dl = os.path.join(work, "dl")
        self.data = os.path.join(work, "data")
        os.makedirs(self.www)
        os.makedirs(self.dl)
        os.makedirs(os.path.join(self.data, "app.varnello.desktop"))
        with open(os.path.join(self.data, "app.varnello.desktop", "state.json"), "w") as f:
            json.dump({"downloadDir": self.dl}, f)
        self.source = os.path.join(self.www, "src.bin")
        with open(self.source, "wb") as f:
            f.write(os.urandom(FILE_BYTES))
        self.source_sha = sha256(self.source)
        self.pieces = []
        for i in range(PIECES):
            piece = os.path.join(work, f"piece{i}")
            with open(self.source, "rb") as src, open(piece, "wb") as out:
                src.seek(i * PIECE_BYTES)
                out.write(src.read(PIECE_BYTES))
            self.pieces.append(piece)
        self.url = f"http://{SERVER}:{PORT}/src.bin"
        self.server = None

    def serve(self, cap):
        self.stop_serving()
        here = os.path.dirname(os.path.abspath(__file__))
        self.server = subprocess.Popen(
            ["ip", "netns", "exec", NS_SERVER, sys.executable, os.path.join(here, "netpath_server.py"),
             "--bind", SERVER, "--port", str(PORT), "--root", self.www, "--cap", str(cap)],
            stdout=subprocess.PIPE, text=True)
        self.server.stdout.readline()

    def stop_serving(self):
        if self.server:
            self.server.kill()
            self.server.wait()
            self.server = None

    def fresh(self, name):
        for leftover in os.listdir(self.dl):
            os.remove(os.path.join(self.dl, leftover))
        return os.path.join(self.dl, name)

    def checked(self, dest):
        if sha256(dest) != self.source_sha:
            raise SystemExit(f"{dest}: wrong bytes")
        os.remove(dest)

    def vn_get_argv(self, conns=8):
        get = [["vn_get", {"key": "g", "url": self.url, "rel": "vn.bin", "size": FILE_BYTES, "conns": conns}]]
        return driver_argv(self.headless, self.data, get)

    def aria2c_argv(self, dest):
        return ["aria2c", "-q", "-x16", "-s16", "-k8M", "--allow-overwrite=true", "--auto-file-renaming=false",
                "--file-allocation=none", "-d", self.dl, "-o", os.path.basename(dest), self.url]

    def download(self, tool):
        dest = self.fresh("vn.bin" if tool.startswith("vn_get") else tool + ".bin")
        argv = {"vn_get": self.vn_get_argv(),
                "vn_get-16": self.vn_get_argv(16),
                "aria2c": self.aria2c_argv(dest),
                "curl": ["curl", "-sSf", "-o", dest, self.url]}[tool]
        result = measured(argv)
        self.checked(dest)
        return result

    def upload(self, tool, count):
        if tool == "vn_put":
            if count == 1:
                puts = [["vn_put", {"key": "p", "path": self.source, "offset": 0, "len": FILE_BYTES,
                                    "url": f"http://{SERVER}:{PORT}/up/whole", "headers": {}}]]
            else:
                puts = [["vn_put", {"key": f"p{i}", "path": self.source, "offset": i * PIECE_BYTES,
                                    "len": PIECE_BYTES, "url": f"http://{SERVER}:{PORT}/up/p{i}", "headers": {}}]
                        for i in range(count)]
            return measured(driver_argv(self.headless, self.data, puts))
        if count == 1:
            return measured(["curl", "-sSf", "-o", "/dev/null", "-T", self.source, f"http://{SERVER}:{PORT}/up/whole"])
        script = " & ".join(f"curl -sSf -o /dev/null -T {p} http://{SERVER}:{PORT}/up/p{i}"
                            for i, p in enumerate(self.pieces)) + " & wait"
        return measured(["bash", "-c", script])

    def through_outage(self, tool):
        """Wall time of a download whose link goes away for OUTAGE_S seconds one second in."""
        dest = self.fresh("vn.bin" if tool == "vn_get" else "aria2c.bin")
        argv = self.vn_get_argv() if tool == "vn_get" else self.aria2c_argv(dest)
        args = self.link.args

        def outage():
            time.sleep(1)
            self.link.down()
            time.sleep(OUTAGE_S)
            self.link.up(args)

        cut = threading.Thread(target=outage)
        cut.start()
        result = measured(argv)
        cut.join()
        self.checked(dest)
        return result


def row(name, runs, base=None):
    wall = statistics.median(r[0] for r in runs)
    cpu = statistics.median(r[1] for r in runs)
    ratio = f"{wall / base:10.2f}" if base else " " * 10
    return wall, f"  {name:<22} {wall:8.2f} {cpu:8.2f} {ratio}"


def main():
    if os.geteuid() != 0:
        raise SystemExit("network namespaces need root")
    headless = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp(prefix="varnello-netpath.", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    link = Link(work)
    bench = Bench(headless, work, link)
    try:
        for name, args, cap in PATHS:
            link.up(args)
            bench.serve(cap)
            load = os.getloadavg()[0]
            results = {}
            for _ in range(runs):
                for tool in ("vn_get", "vn_get-16", "aria2c", "curl"):
                    results.setdefault(("get", tool), []).append(bench.download(tool))
                for tool in ("vn_put", "curl -T"):
                    for count in (1, PIECES):
                        results.setdefault((f"put x{count}", tool), []).append(bench.upload(tool, count))
            print(f"== {name} (load {load:.1f} before, {os.getloadavg()[0]:.1f} after; medians of {runs})")
            print(f"  {'':<22} {'wall s':>8} {'cpu s':>8} {'/ other':>10}")
            for what, tools in [("get", ("aria2c", "curl", "vn_get", "vn_get-16")), ("put x1", ("curl -T", "vn_put")),
                                (f"put x{PIECES}", ("curl -T", "vn_put"))]:
                walls = {}
                for tool in tools:
                    others = [w for t, w in walls.items() if not t.startswith("vn_")]
                    base = min(others) if tool.startswith("vn_") else None
                    walls[tool], line = row(f"{what} {tool}", results[(what, tool)], base)
                    print(line)
            link.down()
            sys.stdout.flush()

        name, args, cap = PATHS[0]
        link.up(args)
        bench.serve(cap)
        outage = {"vn_get": [], "aria2c": []}
        for _ in range(runs):
            for tool in outage:
                outage[tool].append(bench.through_outage(tool))
        print(f"== {OUTAGE_S} s outage one second into a 64 MiB download, {name} (medians of {runs})")
        aria_wall, line = row("aria2c", outage["aria2c"])
        print(line)
        print(row("vn_get", outage["vn_get"], aria_wall)[1])
    finally:
        bench.stop_serving()
        link.close()
        if not os.environ.get("KEEP"):
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
