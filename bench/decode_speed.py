#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""orvanex-decode beside cat, in one run: a 100 MB dump of text frames (no telemetry)
and the sample pass repeated to 100 MB, each copied by cat into a file in /tmp (the page
cache) and decoded with its .ASC capture, best of three for cat, median of three for the
decoder. With perf installed, also the decoder's instructions per byte (perf stat).
Several --decode binaries are measured side by side (e.g. before and after a change).

With --outputs, the sample pass is decoded instead with each set of outputs in turn: the
summary alone (no option), --asc, --jsonl to standard output (read by nothing:
/dev/null) and every output at once into files; each with its wall time and its CPU
time in user mode (of all its threads: the decode, the JSON Lines formed beside it; the
writes are the kernel's), and the bytes the run wrote, with cat's time to write as many.
The median of five runs, the binaries taking turns; before each run the page cache is
written out (sync, not timed), so that no run pays for the writes of the one before
(every output at once writes some 3 GB).

  bench/decode_speed.py [--mb 100] [--outputs] [--decode build-bench/orvanex-decode]...
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

import machine  # noqa: E402
from orvanex_session import ui  # noqa: E402

SAMPLE = os.path.join(HERE, "..", "samples", "sample_pass_direwolf.RAW")


def text_frames():
    return b"".join(ui("EA4TST-%d" % (k % 16), "CQ", (b"%06d " % k) + b"x" * 60 + b"\r") for k in range(64))


def write_dump(path, block, size):
    with open(path, "wb") as f:
        f.write(block * (size // len(block) + 1))


def timed(argv, cwd):
    start = time.monotonic()
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def cat_seconds(dump, folder):
    best = None
    for _ in range(3):
        start = time.monotonic()
        with open(os.path.join(folder, "copy"), "wb") as out:
            subprocess.run(["cat", dump], stdout=out, check=True)
        seconds = time.monotonic() - start
        os.remove(os.path.join(folder, "copy"))
        best = seconds if best is None else min(best, seconds)
    return best


def decode_seconds(binary, dump, folder):
    runs = []
    for _ in range(3):
        asc = os.path.join(folder, "D.ASC")
        if os.path.exists(asc):
            os.remove(asc)
        runs.append(timed([binary, "--asc", dump], folder))
    os.remove(os.path.join(folder, "D.ASC"))
    return statistics.median(runs)


def instructions(binary, dump, folder):
    if not shutil.which("perf"):
        return None
    run = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", binary, "--asc", dump],
                         cwd=folder, capture_output=True, text=True)
    os.remove(os.path.join(folder, "D.ASC"))
    for line in run.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2].startswith("instructions") and fields[0].isdigit():
            return int(fields[0])
    return None


OUTPUT_SETS = (
    ("the summary", []),
    ("--asc", ["--asc"]),
    ("--jsonl - (to /dev/null)", ["--jsonl", "-"]),
    ("every output", ["--asc", "--tlm", "--wod", "--csv", "T.CSV", "--chart", "T.SVG", "--stats",
                      "--jsonl", "T.JSONL"]),
)
WRITTEN = ("D.ASC", "D.TLM", "D.WOD", "T.CSV", "T.SVG", "T.JSONL")


def output_run(binary, options, dump, folder):
    """(wall seconds, user CPU seconds, bytes written) of one run, its files removed."""
    os.sync()
    before = os.times()
    seconds = timed([binary, *options, dump], folder)
    after = os.times()
    written = 0
    for name in WRITTEN:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            written += os.path.getsize(path)
            os.remove(path)
    return seconds, after.children_user - before.children_user, written


def cat_write_seconds(size, folder):
    """cat's time to write so many bytes into a file of the folder."""
    source = os.path.join(folder, "cat-source")
    write_dump(source, b"x" * 65536, size)
    seconds = cat_seconds(source, folder)
    os.remove(source)
    return seconds


def outputs(binaries, size, folder):
    with open(SAMPLE, "rb") as f:
        sample = f.read()
    dump = os.path.join(folder, "D.RAW")
    write_dump(dump, sample, size)
    length = os.path.getsize(dump)
    print("sample pass repeated, %.1f MB: cat %.0f MB/s" % (length / 1e6, length / cat_seconds(dump, folder) / 1e6))
    for title, options in OUTPUT_SETS:
        runs = {binary: [] for binary in binaries}
        for _ in range(5):
            for binary in binaries:
                runs[binary].append(output_run(binary, options, dump, folder))
        print("  " + title)
        for binary in binaries:
            seconds, user, written = sorted(runs[binary])[2]
            line = "    %-40s %6.0f MB/s, user CPU %6.0f MB/s" % (
                binary, length / seconds / 1e6, length / user / 1e6)
            if written > length:
                line += ", %.0f MB written (cat writes as much in %.2f s)" % (
                    written / 1e6, cat_write_seconds(written, folder))
            print(line)
    os.remove(dump)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=100)
    parser.add_argument("--outputs", action="store_true")
    parser.add_argument("--decode", action="append")
    args = parser.parse_args()
    binaries = [os.path.abspath(b) for b in (args.decode or [os.path.join(HERE, "..", "build-bench", "orvanex-decode")])]
    size = int(args.mb * 1e6)
    print(machine.describe())
    folder = tempfile.mkdtemp(prefix="orvanex-decode-bench-")
    try:
        if args.outputs:
            outputs(binaries, size, folder)
            return
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        for title, block in (("text frames", text_frames()), ("sample pass repeated", sample)):
            dump = os.path.join(folder, "D.RAW")
            write_dump(dump, block, size)
            length = os.path.getsize(dump)
            cat = cat_seconds(dump, folder)
            print("%s, %.1f MB: cat %.0f MB/s" % (title, length / 1e6, length / cat / 1e6))
            for binary in binaries:
                seconds = decode_seconds(binary, dump, folder)
                count = instructions(binary, dump, folder)
                per_byte = " %.1f instructions a byte," % (count / length) if count else ""
                print("  %s --asc: %.0f MB/s,%s ratio to cat %.2f"
                      % (binary, length / seconds / 1e6, per_byte, cat / seconds))
            os.remove(dump)
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
