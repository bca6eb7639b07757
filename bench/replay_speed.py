#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Replay at file speed: a dump without TLM frames (100 MB by default) replayed through the
real program in a pseudo-terminal (key F), timed from the last prompt's answer to "File end",
beside cat copying the same file into the page cache (a file in the same folder, best of
three), in the same run. Several --binary builds are measured side by side, each once per
round, rounds alternating; with --perf, perf stat is attached to the program for the timed
span and the instructions a byte are shown too.

  bench/replay_speed.py [--mb 100] [--rounds 1] [--perf] [--binary build-bench/orvanex]...
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import machine  # noqa: E402
import orvanex_session  # noqa: E402
from orvanex_session import Session, ui  # noqa: E402


def cat_seconds(path):
    best = None
    for _ in range(3):
        start = time.monotonic()
        with open(path + ".copy", "wb") as out:
            subprocess.run(["cat", path], stdout=out, check=True)
        seconds = time.monotonic() - start
        os.remove(path + ".copy")
        best = seconds if best is None else min(best, seconds)
    return best


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=100)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--perf", action="store_true", help="instructions a byte by perf stat")
    parser.add_argument("--binary", action="append")
    return parser.parse_args()


def start_counting(pid, folder):
    """perf stat attached to pid; gives the process and its output file."""
    out = os.path.join(folder, "perf.%d" % pid)
    counter = subprocess.Popen(["perf", "stat", "-x,", "-e", "instructions:u", "-o", out, "-p", str(pid)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)  # perf has attached before the timed span starts
    return counter, out


def stop_counting(counter, out):
    counter.send_signal(signal.SIGINT)
    counter.wait()
    with open(out) as f:
        for line in f:
            fields = line.split(",")
            if len(fields) > 2 and fields[2].startswith("instructions") and fields[0].isdigit():
                return int(fields[0])
    return None


def replay_seconds(binary, dump, folder, perf):
    """One replay of dump by binary in a folder of its own: seconds, and instructions or None."""
    orvanex_session.BINARY = binary
    s = Session().past_title()
    try:
        os.link(dump, s.path("DUMP.RAW"))  # the same file, already in the page cache
        s.send("f")
        s.wait_for("Input Raw data file to read: ")
        s.send("DUMP")
        s.wait_for("DUMP")
        s.send("\r")
        s.wait_for("Decode TLM on file? [Y/N]; ")
        s.send("n")
        s.wait_for("Capture WOD on file? [Y/N]; ")
        counting = start_counting(s.pid, folder) if perf else None
        start = time.monotonic()
        s.send("n")
        s.wait_for("File end, Any key to continue.", timeout=600)
        wall = time.monotonic() - start
        count = stop_counting(*counting) if counting else None
        return wall, count
    finally:
        s.close()


def main():
    args = parse_arguments()
    binaries = [os.path.abspath(b) for b in (args.binary or [os.path.join(HERE, "..", "build-bench", "orvanex")])]
    print(machine.describe())
    folder = tempfile.mkdtemp(prefix="orvanex-replay-bench-")
    dump = os.path.join(folder, "DUMP.RAW")
    frames = b"".join(ui("EA4TST-%d" % (k % 16), "CQ", (b"%06d " % k) + b"x" * 60 + b"\r") for k in range(64))
    size = int(args.mb * 1e6)
    with open(dump, "wb") as f:
        f.write(frames * (size // len(frames) + 1))
    size = os.path.getsize(dump)
    ratios = {binary: [] for binary in binaries}
    try:
        for round_number in range(1, args.rounds + 1):
            cat = cat_seconds(dump)
            print("round %d: cat of %.1f MB: %.0f MB/s" % (round_number, size / 1e6, size / cat / 1e6))
            for binary in binaries:
                wall, count = replay_seconds(binary, dump, folder, args.perf)
                ratios[binary].append(cat / wall)
                per_byte = ", %.1f instructions a byte" % (count / size) if count else ""
                print("  %s: replay to \"File end\" %.2f s, %.1f MB/s, over cat %.2f%s"
                      % (binary, wall, size / wall / 1e6, cat / wall, per_byte))
        if args.rounds > 1:
            for binary in binaries:
                print("%s: replay over cat, median %.2f (%s)"
                      % (binary, statistics.median(ratios[binary]), " ".join("%.2f" % r for r in ratios[binary])))
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
