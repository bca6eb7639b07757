#!/usr/bin/python3
"""Replay at file speed: a dump without TLM frames (100 MB by default) replayed through the
real program in a pseudo-terminal (key F), timed from the last prompt's answer to "File end",
beside cat copying the same file into the page cache (a file in the same folder, best of
three), in the same run.

  bench/replay_speed.py [--mb 100] [--binary build-bench/orvanex]
"""

import argparse
import os
import subprocess
import sys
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
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build-bench", "orvanex"))
    return parser.parse_args()


def main():
    print(machine.describe())
    s = Session().past_title()
    try:
        frames = b"".join(ui("EA4TST-%d" % (k % 16), "CQ", (b"%06d " % k) + b"x" * 60 + b"\r") for k in range(64))
        size = int(args.mb * 1e6)
        with open(s.path("DUMP.RAW"), "wb") as f:
            f.write(frames * (size // len(frames) + 1))
        size = os.path.getsize(s.path("DUMP.RAW"))
        cat = cat_seconds(s.path("DUMP.RAW"))
        s.send("f")
        s.wait_for("Input Raw data file to read: ")
        s.send("DUMP")
        s.wait_for("DUMP")
        s.send("\r")
        s.wait_for("Decode TLM on file? [Y/N]; ")
        s.send("n")
        s.wait_for("Capture WOD on file? [Y/N]; ")
        start = time.monotonic()
        s.send("n")
        s.wait_for("File end, Any key to continue.", timeout=600)
        wall = time.monotonic() - start
        print("replay of %.1f MB to \"File end\": %.2f s, %.1f MB/s" % (size / 1e6, wall, size / wall / 1e6))
        print("cat of the same file: %.0f MB/s; replay over cat: %.2f" % (size / cat / 1e6, cat / wall))
    finally:
        s.close()


if __name__ == "__main__":
    args = parse_arguments()
    orvanex_session.BINARY = os.path.abspath(args.binary)
    main()
