#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""orvanex-decode over many small dumps at once: the time for 400 and for 4000 dumps, each
with its captures, one table and the summary, under a limit of 256 open files.

  bench/many_dumps.py [--binary build/orvanex-decode] [--counts 400,4000] [--rounds 3]

The run holds one dump open at a time and checks every output against every input once,
so ten times the dumps take about ten times as long (the aim: at most ten times), and a
limit on open files far below the number of dumps does not matter.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from orvanex_session import tlm_info, ui  # noqa: E402

OPEN_FILES = 256


def limit_open_files():
    resource.setrlimit(resource.RLIMIT_NOFILE, (OPEN_FILES, OPEN_FILES))


def write_dumps(folder, count):
    """count dumps of a TIME frame, a telemetry page and a text frame each; their paths."""
    paths = []
    for n in range(count):
        data = (ui("VESKA", "TIME", b"PHT: 20/12/26 22:%02d:%02d\r\n" % (n // 60 % 60, n % 60))
                + ui("VESKA", "TLM", tlm_info([(n + k) % 256 for k in range(61)]))
                + ui("G4TST", "CQ", b"dump %d" % n))
        path = os.path.join(folder, "P%05d.RAW" % n)
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def timed_run(paths, folder):
    command = [args.binary, "--asc", "--tlm", "--wod", "--stats", "--csv", os.path.join(folder, "t.csv"), *paths]
    start = time.monotonic()
    run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limit_open_files)
    took = time.monotonic() - start
    if run.returncode != 0:
        sys.exit("orvanex-decode ended with %d: %s" % (run.returncode, run.stderr.decode(errors="replace")[-500:]))
    return took


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "orvanex-decode"))
    parser.add_argument("--counts", default="400,4000")
    parser.add_argument("--rounds", type=int, default=3)
    return parser.parse_args()


def main():
    counts = [int(n) for n in args.counts.split(",")]
    best = {}
    for count in counts:
        folder = tempfile.mkdtemp(prefix="orvanex-many-dumps-")
        try:
            paths = write_dumps(folder, count)
            times = []
            for _ in range(args.rounds):
                for name in os.listdir(folder):
                    if not name.endswith(".RAW"):
                        os.unlink(os.path.join(folder, name))
                times.append(timed_run(paths, folder))
            best[count] = min(times)
            print("%5d dumps: %.3f s (best of %d: %s)" % (count, best[count], args.rounds,
                                                        ", ".join("%.3f" % t for t in times)))
        finally:
            shutil.rmtree(folder, True)
    if len(counts) >= 2:
        first, last = counts[0], counts[-1]
        print("%d dumps take %.1f times as long as %d (%.0f times as many)" %
              (last, best[last] / best[first], first, last / first))


if __name__ == "__main__":
    args = parse_arguments()
    main()
