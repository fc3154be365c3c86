#!/usr/bin/env python3
"""Piece uploads side by side: vn_put through varnello-headless against 8 parallel `curl -T` of the
same ranges, both into the discarding loopback sink, beside the machine's MD5 ceiling.

Usage: upload.py BUILD_DIR WORK_DIR [REPEATS]
"""
import json
import os
import re
import resource
import statistics
import subprocess
import sys
import time

GIB = 1 << 30
PIECE = 16 << 20
PIECES = GIB // PIECE
IN_FLIGHT = 8


def run_measured(argv):
    """Runs a command to its end; answers (wall s, cpu s, peak rss MiB) of it and its children. A fresh
    runner process per measurement, so the peak belongs to this command alone."""
    runner = ("import json, resource, subprocess, sys, time\n"
              "start = time.monotonic()\n"
              "subprocess.run(sys.argv[1:], check=True)\n"
              "wall = time.monotonic() - start\n"
              "u = resource.getrusage(resource.RUSAGE_CHILDREN)\n"
              "print(json.dumps([wall, u.ru_utime + u.ru_stime, u.ru_maxrss / 1024]))\n")
    out = subprocess.run([sys.executable, "-c", runner] + argv, check=True, capture_output=True, text=True).stdout
    return tuple(json.loads(out.splitlines()[-1]))


def md5_cpu(data):
    """CPU seconds of OpenSSL's MD5 over the file (page cache warm): MD5's own cost."""
    return run_measured(["openssl", "dgst", "-md5", data])[1]


def md5_ceiling():
    """Aggregate MD5 throughput of all cores in bytes/s, as OpenSSL measures it."""
    out = subprocess.run(["openssl", "speed", "-evp", "md5", "-bytes", "1048576", "-multi", "2"],
                         check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        # "evp  1234567.89k" in 1000s of bytes per second; the -multi summary line starts with "md5".
        m = re.match(r"^(md5|evp)\s+([\d.]+)k\s*$", line.strip())
        if m:
            return float(m.group(2)) * 1000
    raise SystemExit("can't read openssl speed output:\n" + out)


def start_sink(build):
    sink = subprocess.Popen([f"{build}/tests/storage-server", "--discard"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    port = int(sink.stdout.readline().split()[1])
    return sink, port


def vn_put_run(build, data, port):
    """64 pieces, 8 in flight, through the driver; answers (wall, cpu, rss)."""
    feeder = f"""
import json, sys, subprocess
proc = subprocess.Popen([{build + '/src/app/varnello-headless'!r}], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
sent = 0
done = 0
def send(i):
    args = {{"key": f"p{{i}}", "path": {data!r}, "offset": i * {PIECE}, "len": {PIECE},
             "url": f"http://127.0.0.1:{port}/bucket/p{{i}}?sig=a%2Fb", "headers": {{}}}}
    proc.stdin.write(json.dumps({{"id": i, "cmd": "vn_put", "args": args}}) + "\\n")
    proc.stdin.flush()
for i in range({IN_FLIGHT}):
    send(i); sent += 1
for line in proc.stdout:
    msg = json.loads(line)
    if "id" not in msg or "host" in msg or "event" in msg:
        continue
    if "ok" not in msg or msg["ok"]["status"] != 200 or len(msg["ok"]["md5"]) != 32:
        sys.exit("upload failed: " + line)
    done += 1
    if sent < {PIECES}:
        send(sent); sent += 1
    elif done == {PIECES}:
        break
proc.stdin.close()
proc.wait()
"""
    # The feeder's own small cost is counted in; it only moves short JSON lines.
    return run_measured([sys.executable, "-c", feeder])


def curl_run(pieces_dir, port):
    """The same 64 ranges, as separate files, with 8 curl processes at a time."""
    script = (f"ls {pieces_dir} | xargs -P {IN_FLIGHT} -I{{}} "
              f"curl -s -o /dev/null -f -T {pieces_dir}/{{}} http://127.0.0.1:{port}/bucket/{{}}")
    return run_measured(["bash", "-c", script])


def main():
    build, work = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    data = os.path.join(work, "upload-1g.bin")
    pieces_dir = os.path.join(work, "upload-pieces")
    if not os.path.exists(data) or os.path.getsize(data) != GIB:
        subprocess.run(["head", "-c", str(GIB), "/dev/urandom"], stdout=open(data, "wb"), check=True)
    if not os.path.isdir(pieces_dir):
        os.makedirs(pieces_dir)
        subprocess.run(["split", "-b", str(PIECE), "-d", "-a", "2", data, pieces_dir + "/p"], check=True)
    # Warm the page cache for both sides.
    subprocess.run(["bash", "-c", f"cat {data} {pieces_dir}/* > /dev/null"], check=True)

    sink, port = start_sink(build)
    try:
        ceilings, md5_cpus, ours, curls = [], [], [], []
        for _ in range(repeats):
            ceilings.append(md5_ceiling())
            md5_cpus.append(md5_cpu(data))
            ours.append(vn_put_run(build, data, port))
            curls.append(curl_run(pieces_dir, port))
    finally:
        sink.stdin.close()
        sink.wait()

    ceiling = statistics.median(ceilings)
    md5_cpu_per_gb = statistics.median(md5_cpus) / (GIB / 1e9)

    def med(runs, i):
        return statistics.median(r[i] for r in runs)

    gb = GIB / 1e9
    our_wall, our_cpu, our_rss = med(ours, 0), med(ours, 1), max(r[2] for r in ours)
    curl_wall, curl_cpu, curl_rss = med(curls, 0), med(curls, 1), max(r[2] for r in curls)
    our_rate = GIB / our_wall
    curl_rate = GIB / curl_wall
    our_cpu_gb = our_cpu / gb
    curl_cpu_gb = curl_cpu / gb
    budget = md5_cpu_per_gb + curl_cpu_gb

    print(f"upload: 1 GiB as {PIECES} pieces of {PIECE >> 20} MiB, {IN_FLIGHT} in flight, {repeats} runs, medians")
    print(f"  MD5 ceiling (openssl speed, 2)  {ceiling / 1e6:8.0f} MB/s   MD5 CPU (openssl dgst) {md5_cpu_per_gb:.2f} s/GB")
    print(f"  vn_put (varnello-headless)      {our_rate / 1e6:8.0f} MB/s   CPU {our_cpu_gb:.2f} s/GB   peak RSS {our_rss:.0f} MiB   wall {our_wall:.2f} s")
    print(f"  curl -T x{IN_FLIGHT} (no digest)         {curl_rate / 1e6:8.0f} MB/s   CPU {curl_cpu_gb:.2f} s/GB   peak RSS {curl_rss:.0f} MiB (one process)   wall {curl_wall:.2f} s")
    print(f"  throughput / MD5 ceiling        {our_rate / ceiling:8.2f}   (goal >= 0.75)")
    print(f"  CPU / (MD5 + curl)              {our_cpu_gb / budget:8.2f}   (goal <= 1.2)")
    print(f"  CPU / MD5                       {our_cpu_gb / md5_cpu_per_gb:8.2f}   (goal <= 1.25)")
    print(f"  throughput / curl               {our_rate / curl_rate:8.2f}")
    print("  runs (wall s, cpu s, rss MiB): vn_put " + json.dumps([[round(v, 2) for v in r] for r in ours]) +
          "  curl " + json.dumps([[round(v, 2) for v in r] for r in curls]))


if __name__ == "__main__":
    main()
