#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""orvanex-log over a long run: a KISS TCP server sends the sample pass over and over
at 115200 bit/s (about 41 telemetry pages, 70 WOD records and 150 frames a second) for
an hour, then keeps the connection open and quiet for a minute.

Samples the process every 10 s (RSS from /proc, CPU user + system) and reports: RSS at
the start, at the end and its peak, CPU while the frames stream and while the line is
idle, and whether the day's .RAW equals what the server sent.

  bench/log_load.py [--minutes 60] [--binary build/orvanex-log] [--samples FILE]
"""

import argparse
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import machine  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Server:
    """Sends the pass in 10 ms slices at the rate, until told to go quiet."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.sent = 0
        self.digest = hashlib.sha256()
        self.quiet = threading.Event()
        self.done = threading.Event()
        self.conn = None
        with open(os.path.join(HERE, "..", "samples", "sample_pass.kiss"), "rb") as f:
            self.recording = f.read()

    def run(self):
        self.conn, _ = self.listener.accept()
        per_tick = args.rate // 10 // 100  # 10 bits a byte on the wire, 100 slices a second
        at = 0
        next_time = time.monotonic()
        while not self.quiet.is_set():
            chunk = b""
            while len(chunk) < per_tick:
                piece = self.recording[at : at + per_tick - len(chunk)]
                chunk += piece
                at = (at + len(piece)) % len(self.recording)
            self.conn.sendall(chunk)
            self.digest.update(chunk)
            self.sent += len(chunk)
            next_time += 0.01
            pause = next_time - time.monotonic()
            if pause > 0:
                time.sleep(pause)
        self.done.set()


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=60, help="how long the frames stream")
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--rate", type=int, default=115200, help="bit/s of the stream")
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "orvanex-log"))
    parser.add_argument("--samples", help="write the samples (seconds, RSS kB, CPU s) here")
    return parser.parse_args()


def main():
    print(machine.describe())
    out = tempfile.mkdtemp(prefix="log-load-")
    server = Server()
    threading.Thread(target=server.run, daemon=True).start()
    stderr = open(os.path.join(out, "stderr.txt"), "wb")
    proc = subprocess.Popen([args.binary, "--line", "tcp:127.0.0.1:%d" % server.port, "--out", out,
                             "--csv", "--jsonl", "--status-every", "10"], stderr=stderr)
    samples = []
    start = time.monotonic()
    end = start + args.minutes * 60
    try:
        while time.monotonic() < end:
            time.sleep(min(10, max(0, end - time.monotonic())))
            samples.append((time.monotonic() - start, status_kb(proc.pid, "VmRSS"), cpu_seconds(proc.pid)))
        streamed = samples[-1]
        server.quiet.set()
        server.done.wait()
        time.sleep(2)  # the last bytes decoded
        idle_from = (time.monotonic() - start, cpu_seconds(proc.pid))
        time.sleep(args.idle_seconds)
        idle_to = (time.monotonic() - start, cpu_seconds(proc.pid))
        peak = status_kb(proc.pid, "VmHWM")
        proc.terminate()
        code = proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
        stderr.close()
    raw = [n for n in os.listdir(out) if n.endswith(".RAW")]
    digest = hashlib.sha256()
    size = 0
    for name in sorted(raw):
        with open(os.path.join(out, name), "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
                size += len(block)
    first = samples[min(len(samples) - 1, 5)]  # a minute in, once the buffers are in use
    print("streamed %.0f min at %d bit/s: %.1f MB sent, exit code %d" %
          (args.minutes, args.rate, server.sent / 1e6, code))
    print("RSS: %d kB after a minute, %d kB at the end, %d kB peak (VmHWM)" % (first[1], streamed[1], peak))
    rss = [s[1] for s in samples[5:]] or [first[1]]
    print("RSS after the first minute: min %d kB, max %d kB" % (min(rss), max(rss)))
    print("CPU while streaming: %.2f %% of a core" % (100 * streamed[2] / streamed[0]))
    print("CPU while idle: %.3f %% of a core (%.2f s of CPU in %.0f s)" %
          (100 * (idle_to[1] - idle_from[1]) / (idle_to[0] - idle_from[0]), idle_to[1] - idle_from[1],
           idle_to[0] - idle_from[0]))
    print(".RAW %s what the server sent (%d of %d bytes)" %
          ("equals" if digest.digest() == server.digest.digest() and size == server.sent else "DIFFERS FROM",
           size, server.sent))
    for name in sorted(os.listdir(out)):
        print("  %-16s %12d bytes" % (name, os.path.getsize(os.path.join(out, name))))
    with open(os.path.join(out, "stderr.txt"), "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    print("stderr: %d lines; the last summary: %s" % (len(lines), next((l for l in reversed(lines) if "status:" in l), "none")))
    if args.samples:
        with open(args.samples, "w") as f:
            for s in samples:
                f.write("%.0f %d %.2f\n" % s)
    shutil.rmtree(out)


if __name__ == "__main__":
    args = parse_arguments()
    main()
