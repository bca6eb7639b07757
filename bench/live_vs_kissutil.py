#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Live intake side by side with a plain KISS client: a KISS TCP server on 127.0.0.1 sends
20,000 text frames (about 1.77 MB) as fast as the client reads them, once to Dire Wolf's
kissutil and once to orvanex on its main screen, each in its own 80x25 pseudo-terminal,
rounds alternating. A run is timed from the server's accept until the last frame is on
the client's terminal; the client's CPU (user + system) is read from /proc.

  bench/live_vs_kissutil.py [--frames 20000] [--rounds 5] [--binary build-bench/orvanex]...

Several --binary builds (e.g. before and after a change) take their turns in each round.
"""

import argparse
import fcntl
import os
import select
import signal
import socket
import statistics
import struct
import subprocess
import sys
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

import machine  # noqa: E402
from orvanex_session import ui  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
MARKER = b"ZYXWVU"  # the last frame's destination; no other line holds it


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def stream(count):
    frames = [ui("EA4TST-%d" % (k % 16), "CQ", (b"%06d " % k) + b"x" * 60 + b"\r") for k in range(count)]
    return b"".join(frames) + ui("QZ9ZZY", MARKER.decode(), b"end\r")


class Server:
    """Accepts one client and sends it everything; `accepted` is the moment it connected."""

    def __init__(self, data):
        self.data = data
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.accepted = None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.sock.accept()
        self.accepted = time.monotonic()
        try:
            conn.sendall(self.data)
            # The client owns the end: keep the connection open until it goes.
            while conn.recv(4096):
                pass
        except OSError:
            pass
        conn.close()

    def close(self):
        self.sock.close()


def spawn(argv, env=None):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    environment = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", **(env or {}))
    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=environment,
                            start_new_session=True, pass_fds=())
    os.close(slave)
    os.set_blocking(master, False)
    return proc, master


Output = {"bytes": 0}  # terminal output read in the current run


def read_until(master, needle, timeout, tail=b""):
    deadline = time.monotonic() + timeout
    while needle not in tail:
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for %r; last output %r" % (needle, tail[-300:]))
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 1 << 16)
                Output["bytes"] += len(chunk)
                tail = (tail + chunk)[-8192:]
            except OSError:
                pass
    return tail


def run_client(argv, data, env=None, before=None):
    """Seconds from accept to the marker on the terminal, the client's CPU seconds and the
    terminal output it wrote meanwhile (bytes)."""
    server = Server(data)
    argv = [a.replace("PORT", str(server.port)) for a in argv]
    env = {k: v.replace("PORT", str(server.port)) for k, v in (env or {}).items()}
    proc, master = spawn(argv, env)
    try:
        tail = before(proc, master) if before else b""
        cpu0 = cpu_seconds(proc.pid)
        Output["bytes"] = 0
        tail = read_until(master, MARKER, 120, tail)
        done = time.monotonic()
        if server.accepted is None:
            raise RuntimeError("the client never connected")
        return done - server.accepted, cpu_seconds(proc.pid) - cpu0, Output["bytes"]
    finally:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
        os.close(master)
        server.close()


def past_title(proc, master):
    tail = read_until(master, b"Orvanex(tm)", 10)
    os.write(master, b" ")
    return tail[-64:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--binary", action="append")
    args = parser.parse_args()
    binaries = [os.path.abspath(b) for b in (args.binary or [os.path.join(HERE, "..", "build-bench", "orvanex")])]
    data = stream(args.frames)
    count = args.frames + 1
    print(machine.describe())
    print("stream: %d frames, %d bytes" % (count, len(data)))
    kiss, orv = [], {b: [] for b in binaries}
    for _ in range(args.rounds):
        kiss.append(run_client(["/usr/bin/kissutil", "-h", "127.0.0.1", "-p", "PORT"], data))
        line = "  kissutil %.3f s (CPU %.2f s, %.2f MB out)" % (kiss[-1][0], kiss[-1][1], kiss[-1][2] / 1e6)
        for b in binaries:
            orv[b].append(run_client([b], data, {"ORVANEX_COM1": "tcp:127.0.0.1:PORT"}, past_title))
            t, cpu, out = orv[b][-1]
            line += ", %s %.3f s (CPU %.2f s, %.2f MB out), ratio %.2f" % (
                os.path.basename(os.path.dirname(b)), t, cpu, out / 1e6, kiss[-1][0] / t)
        print(line)
    k = statistics.median(r[0] for r in kiss)
    print("kissutil: median %.3f s, %.0f frames/s" % (k, count / k))
    for b in binaries:
        o = statistics.median(r[0] for r in orv[b])
        ratios = sorted(a[0] / c[0] for a, c in zip(kiss, orv[b]))
        print("%s: median %.3f s, %.0f frames/s; frames/s over kissutil's: median %.2f (rounds %s)"
              % (b, o, count / o, statistics.median(ratios), " ".join("%.2f" % r for r in ratios)))


if __name__ == "__main__":
    main()
