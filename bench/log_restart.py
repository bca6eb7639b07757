#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How long orvanex-log takes to start on a full day at 115200 bit/s: the day's set made
first (the sample pass repeated to a day's bytes, 11520 a second for 86400 s, a .TIM line
for each frame spread over the day, the derived files as orvanex-decode writes them, as a
stop leaves them), then orvanex-log started on it a few times, each time until it says
"recording", with SIGTERM after. The start decodes the .RAW twice (the .TIM checked
against it, then the derived files compared with what it makes) and rewrites only the
.WOD (its closing line goes).

Reports the set's file sizes, each start's time (spawn to "recording", and the restore's
own figure from its line on stderr) and its peak RSS (VmHWM). The files are read from the
page cache after the first round; a start after a boot reads them from the disk too.

  bench/log_restart.py [--mb 995] [--rounds 3] [--build build] [--keep DIR]
"""

import argparse
import calendar
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import machine  # noqa: E402

FEND = 0xC0


def frames_with_pids(stream):
    """(start, PID offset) of each frame of a KISS stream whose frames are C0 00 ... C0:
    the PID byte (or the byte in its place) follows the control byte, which follows the
    address byte that has its end bit."""
    frames, at = [], 0
    while at < len(stream):
        end = stream.index(bytes([FEND]), at + 1)
        address = at + 2
        while not stream[address] & 1:
            address += 1
        frames.append((at, address + 2))
        at = end + 1
    return frames


def make_day(folder, day, size):
    with open(os.path.join(HERE, "..", "samples", "sample_pass.kiss"), "rb") as f:
        sample = f.read()
    pids = [pid for _, pid in frames_with_pids(sample)]
    copies = size // len(sample)
    frames = copies * len(pids)
    day_start = calendar.timegm(time.strptime(day, "%Y-%m-%d"))
    with open(os.path.join(folder, day + ".RAW"), "wb") as raw:
        for _ in range(copies):
            raw.write(sample)
    with open(os.path.join(folder, day + ".TIM"), "wb") as tim:
        n = 0
        lines = []
        stamps = {}
        for copy in range(copies):
            base = copy * len(sample)
            for pid in pids:
                # Spread over the day, a millisecond apart at the least.
                ms = n * 86_400_000 // frames
                seconds, milli = divmod(ms, 1000)
                stamp = stamps.get(seconds)
                if stamp is None:
                    stamp = stamps[seconds] = time.strftime("%Y-%m-%dT%H:%M:%S",
                                                            time.gmtime(day_start + seconds)).encode()
                lines.append(b"%010d %s.%03dZ\r\n" % (base + pid, stamp, milli))
                n += 1
            if len(lines) > 100_000:
                tim.write(b"".join(lines))
                lines = []
        tim.write(b"".join(lines))
    return copies * len(sample), frames


def quiet_server():
    listener = socket.create_server(("127.0.0.1", 0))
    return listener, "tcp:127.0.0.1:%d" % listener.getsockname()[1]


def peak_rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    args = parse_arguments()
    print(machine.describe())
    folder = args.keep or tempfile.mkdtemp(prefix="log-restart-")
    os.makedirs(folder, exist_ok=True)
    day = time.strftime("%Y-%m-%d", time.gmtime())
    begun = time.monotonic()
    size, frames = make_day(folder, day, int(args.mb * 1e6))
    print("made %s.RAW: %d bytes, %d frames, in %.0f s" % (day, size, frames, time.monotonic() - begun))
    begun = time.monotonic()
    decode = os.path.join(args.build, "orvanex-decode")
    subprocess.run([decode, "--asc", "--tlm", "--wod", "--out", folder, "--csv", os.path.join(folder, day + ".CSV"),
                    "--jsonl", os.path.join(folder, day + ".JSONL"), os.path.join(folder, day + ".RAW")],
                   check=True, stderr=subprocess.DEVNULL, env=dict(os.environ, TZ="UTC"))
    print("derived files made by orvanex-decode in %.0f s" % (time.monotonic() - begun))
    for name in sorted(os.listdir(folder)):
        print("  %-18s %14d bytes" % (name, os.path.getsize(os.path.join(folder, name))))
    listener, line = quiet_server()
    for round_ in range(1, args.rounds + 1):
        spawned = time.monotonic()
        proc = subprocess.Popen([os.path.join(args.build, "orvanex-log"), "--line", line, "--out", folder,
                                 "--csv", "--jsonl"], stderr=subprocess.PIPE, env=dict(os.environ, TZ="UTC"))
        said = []
        for raw_line in proc.stderr:
            text = raw_line.decode("latin-1").rstrip("\n")
            said.append(text)
            if "recording" in text:
                break
        took = time.monotonic() - spawned
        peak = peak_rss_kb(proc.pid)
        proc.terminate()
        said += proc.stderr.read().decode("latin-1").splitlines()
        proc.wait(timeout=120)
        restored = next((s for s in said if "set restored" in s), "")
        figure = re.search(r"decoded in ([0-9.]+) s", restored)
        print("round %d: %.2f s to \"recording\" (the restore: %s s), peak RSS %d kB; %s" %
              (round_, took, figure.group(1) if figure else "?", peak,
               restored.split("; ", 1)[1] if "; " in restored else "nothing rewritten"))
        for text in said:
            if ".TIM" in text:
                print("  " + text)
    listener.close()
    if not args.keep:
        shutil.rmtree(folder)


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mb", type=float, default=995.3, help="the .RAW's size (a day at 115200 bit/s)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--keep", help="make the set in this folder and leave it there")
    return parser.parse_args()


if __name__ == "__main__":
    main()
