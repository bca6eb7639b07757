#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Peak memory of orvanex-decode --stats on a dump of many distinct calls (3 million UI
frames by default, one call each, about 57 MB), and the same dump with one call only.

  bench/stats_memory.py [--calls 3000000] [--binary build/orvanex-decode]

The station table keeps the first 10,000 stations, so the peak stays the same small
figure whatever the dump holds (the aim: under 64 MB).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import machine  # noqa: E402
from orvanex_session import ui  # noqa: E402

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def call(n):
    """A distinct six-letter call for each n below 26**6."""
    text = ""
    for _ in range(6):
        n, k = divmod(n, 26)
        text += LETTERS[k]
    return text


def write_dump(path, calls, distinct):
    with open(path, "wb") as f:
        chunk = []
        for n in range(calls):
            chunk.append(ui(call(n if distinct else 0), "CQ", b""))
            if len(chunk) == 10000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))


def peak_rss_mb(dump):
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen([args.binary, "--stats", dump], stdout=null)
        _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("orvanex-decode failed")
    return usage.ru_maxrss / 1024, time.monotonic() - start


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=3_000_000)
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "orvanex-decode"))
    return parser.parse_args()


def main():
    print(machine.describe())
    folder = tempfile.mkdtemp(prefix="orvanex-stats-memory-")
    try:
        for distinct in (True, False):
            dump = os.path.join(folder, "P.RAW")
            write_dump(dump, args.calls, distinct)
            size = os.path.getsize(dump) / 1e6
            rss, seconds = peak_rss_mb(dump)
            kind = "distinct calls" if distinct else "one call"
            print(f"{args.calls} frames, {kind}, {size:.1f} MB: peak RSS {rss:.1f} MB, {seconds:.1f} s")
            os.unlink(dump)
    finally:
        os.rmdir(folder)


if __name__ == "__main__":
    args = parse_arguments()
    main()
