#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Live load through a pseudo-terminal line: a TNC side writes dense frames (10 MB by
default) as fast as it can, and again at 115200 bit/s, into a running capture.

Reports: whether the .RAW capture equals what was sent; orvanex's CPU (user + system
from /proc) during each run; its CPU while idle; its peak RSS (VmHWM); and the latency
from a frame written on the TNC side until its monitor line is on the terminal.

  bench/live_load.py [--mb 10] [--paced-mb 1] [--binary build-bench/orvanex]
"""

import argparse
import os
import select
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import machine  # noqa: E402
import orvanex_session  # noqa: E402
from orvanex_session import Session, ui  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def dense_frames(volume):
    frames = [ui("EA4TST-%d" % (k % 16), "CQ", (b"%06d " % k) + b"x" * 60 + b"\r") for k in range(64)]
    block = b"".join(frames)
    return block * (int(volume) // len(block) + 1)


def drain(s, chunks, timeout=0.0):
    """Reads the terminal without emulating it (pyte would be the bottleneck of a flood);
    keeps what was read with the moment it was read. Gives whether anything came."""
    ready, _, _ = select.select([s.fd], [], [], timeout)
    if not ready:
        return False
    try:
        data = os.read(s.fd, 1 << 16)
    except OSError:
        return False
    chunks.append((time.monotonic(), data))
    return bool(data)


def moment_shown(s, needle, chunks, quiet, limit=300):
    """Reads the terminal until `needle` is on its screen; gives the moment the output that
    put it there was read. The bytes cannot simply be searched: ncurses writes only what
    changed on a row (a line that begins and ends as the one before it comes as a few
    characters and a delete). The output is emulated in pyte once the terminal has been
    quiet for `quiet` seconds, so that pyte does not slow the reading down."""
    emulated = 0
    deadline = time.monotonic() + limit
    while True:
        while drain(s, chunks, quiet):
            pass
        for at in range(emulated, len(chunks)):
            moment, data = chunks[at]
            s.output += data
            s.stream.feed(data)
            if needle in s.text():
                for _, rest in chunks[at + 1 :]:
                    s.output += rest
                    s.stream.feed(rest)
                return moment
        emulated = len(chunks)
        if s.exited() or time.monotonic() > deadline:
            raise AssertionError("%r never came on the screen; screen:\n%s" % (needle, s.text()))


def feed(s, data, rate, chunks):
    start = time.monotonic()
    step = 4096 if rate is None else max(1, rate // 100)
    for at in range(0, len(data), step):
        view = memoryview(data)[at : at + step]
        while view:
            try:
                view = view[os.write(s.tnc.master, view) :]
            except BlockingIOError:
                drain(s, chunks, 0.001)
        drain(s, chunks)
        if rate:
            # drain returns as soon as the terminal has output, so wait out the rest too
            deadline = start + (at + step) / rate
            while (delay := deadline - time.monotonic()) > 0:
                drain(s, chunks, delay)


def run_capture(s, name, data, rate):
    s.send("c")
    s.wait_for("Input RAW dump file: ")
    s.type_line(name)
    s.wait_for("Capture ASCII on file? [Y/N]; ")
    s.send("n")
    s.wait_for("MODE = Capture")
    s.settle()
    cpu0 = cpu_seconds(s.pid)
    wall0 = time.monotonic()
    chunks = []
    marker = ui("E" + name[:5], "CQ", b"end\r")
    feed(s, data + marker, rate, chunks)
    wall = moment_shown(s, "E%s->CQ" % name[:5], chunks, quiet=0.5) - wall0
    cpu = cpu_seconds(s.pid) - cpu0
    s.send("a")
    # the captures are closed before the main screen comes back
    s.wait_for(lambda: "MODE = Capture" not in s.text(), timeout=30, what="the main screen")
    same = s.file(name + ".RAW") == data + marker
    return wall, cpu, same


def latency(s, count):
    delays = []
    for k in range(count):
        call = "LAT%d" % (k % 1000)
        frame = ui(call, "CQ", b"ping\r")
        s.settle(quiet=0.05)
        t0 = time.monotonic()
        s.tnc.write(frame)
        delays.append(moment_shown(s, call + "->CQ", [], quiet=0.001) - t0)
    return delays


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=10, help="volume of the flood run")
    parser.add_argument("--paced-mb", type=float, default=1, help="volume of the 115200 bit/s run")
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build-bench", "orvanex"))
    parser.add_argument("--latency-frames", type=int, default=50)
    return parser.parse_args()


def main():
    print(machine.describe())
    s = Session().past_title()
    try:
        s.tnc.wait_received(21)
        s.settle()
        cpu0 = cpu_seconds(s.pid)
        time.sleep(2)
        print("idle CPU: %.3f s in 2 s" % (cpu_seconds(s.pid) - cpu0))

        flood = dense_frames(args.mb * 1e6)[: int(args.mb * 1e6)]
        flood = flood[: flood.rfind(b"\xc0\xc0") + 1] if b"\xc0\xc0" in flood else flood
        wall, cpu, same = run_capture(s, "FLOOD", flood, None)
        print("flood %.1f MB: %.2f s wall, %.2f MB/s, CPU %.2f s (%.0f%% of a core), .RAW equal: %s"
              % (len(flood) / 1e6, wall, len(flood) / wall / 1e6, cpu, 100 * cpu / wall, same))

        paced = dense_frames(args.paced_mb * 1e6)[: int(args.paced_mb * 1e6)]
        paced = paced[: paced.rfind(b"\xc0\xc0") + 1]
        wall, cpu, same = run_capture(s, "PACED", paced, 11520)
        print("115200 bit/s %.2f MB: %.1f s wall, CPU %.2f s (%.1f%% of a core), .RAW equal: %s"
              % (len(paced) / 1e6, wall, cpu, 100 * cpu / wall, same))

        delays = latency(s, args.latency_frames)
        print("byte-to-screen latency over %d frames: median %.1f ms, max %.1f ms"
              % (len(delays), 1000 * statistics.median(delays), 1000 * max(delays)))
        print("peak RSS: %d kB" % status(s.pid, "VmHWM"))
    finally:
        s.close()


if __name__ == "__main__":
    args = parse_arguments()
    os.environ["ORVANEX_BINARY"] = os.path.abspath(args.binary)
    orvanex_session.BINARY = os.environ["ORVANEX_BINARY"]
    main()
