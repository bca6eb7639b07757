#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The live view's first load after a day of 20,000 frames.

orvanex-log --http runs against a KISS TCP server on 127.0.0.1 that sends 20,000 frames
(500 stations with UI, I and RR frames and texts; every twentieth frame a VESKA telemetry
page, so 1,000 pages, and a TIME frame before each). Then Debian's headless Chromium loads
the page again and again, its cache off, and each load is timed from the navigation's
start to the moment the page says its first load is complete (the status, the kept
frames, the stations, the last page and the day's chart of 1,000 pages drawn: its
data-loaded). Prints each load and the median beside the 200 ms target.

  bench/live_view_load.py [--binary build/orvanex-log] [--loads 9]
"""

import argparse
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import ax25  # noqa: E402
import machine  # noqa: E402
from chromium_page import ChromiumPage  # noqa: E402

FRAMES = 20000
STATIONS = 500
TARGET_MS = 200


def kiss(dest, src, control=0x03, pid=0xF0, info=b""):
    frame = ax25.Frame(dest=dest, src=src, control=control, pid=pid, info=info)
    return ax25.kiss_wrap(ax25.encode(frame))


def day_of_frames():
    """FRAMES frames as a busy day brings them; gives the bytes."""
    out = bytearray()
    for n in range(FRAMES):
        station = ("N%04d" % (n % STATIONS), n % 16)
        if n % 20 == 19:
            values = bytes((n * 7 + 3 * k) % 256 for k in range(61))
            out += kiss(("TLM", 0), ("VESKA", 0), info=b"T417" + b"".join(bytes([0x40 + k, v])
                                                                           for k, v in enumerate(values)))
        elif n % 20 == 18:
            out += kiss(("TIME", 0), ("VESKA", 0), info=b"PHT: %08d\r\n" % n)
        elif n % 7 == 3:
            out += kiss(("EA4TST", 1), station, control=(n % 8) << 1, pid=0xF0, info=b"data %d" % n)
        elif n % 11 == 5:
            out += kiss(("EA4TST", 1), station, control=0x01 | (n % 8) << 5, pid=None)
        else:
            out += kiss(("CQ", 0), station, info=b"CQ CQ de station %d, a text of some length %d" % (n, n))
    return bytes(out)


def status(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    connection.request("GET", "/api/status")
    answer = json.loads(connection.getresponse().read())
    connection.close()
    return answer


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "orvanex-log"))
    parser.add_argument("--loads", type=int, default=9)
    options = parser.parse_args()
    print(machine.describe())

    folder = tempfile.mkdtemp(prefix="orvanex-view-bench-")
    listener = socket.create_server(("127.0.0.1", 0))
    line = "tcp:127.0.0.1:%d" % listener.getsockname()[1]
    log = subprocess.Popen([options.binary, "--line", line, "--out", folder, "--http", "0",
                            "--status-every", "0"], stderr=subprocess.PIPE, text=True,
                           env=dict(os.environ, TZ="UTC"))
    page = None
    try:
        port = None
        while port is None:
            text = log.stderr.readline()
            if not text:
                sys.exit("orvanex-log ended")
            if "the view in a browser: http://127.0.0.1:" in text:
                port = int(text.rsplit(":", 1)[1].strip(" /\n"))
        conn, _ = listener.accept()
        day = day_of_frames()
        conn.sendall(day)
        while status(port)["counts"]["frames"] < FRAMES:
            time.sleep(0.1)
        counts = status(port)["counts"]
        print("fed: %d frames, %d pages, %.1f MB" % (counts["frames"], counts["pages"], len(day) / 1e6))

        page = ChromiumPage()
        page.call("Network.setCacheDisabled", session=True, cacheDisabled=True)
        times = []
        for _ in range(options.loads + 1):
            page.open("about:blank")
            page.open("http://127.0.0.1:%d/" % port)
            page.wait_for("document.documentElement.dataset.loaded")
            points = page.evaluate("document.getElementById('chart').dataset.points")
            shown = page.evaluate("document.getElementById('frames').childElementCount")
            times.append(int(page.evaluate("document.documentElement.dataset.loaded")))
        # The first load warms the browser itself; it is shown, not counted.
        print("first load (browser cold): %d ms" % times[0])
        print("loads: %s ms; the page shows %s frames, %s stations, a chart of %s pages"
              % (" ".join(str(t) for t in times[1:]), shown,
                 page.evaluate("document.querySelectorAll('#heard tbody tr').length"), points))
        median = statistics.median(times[1:])
        print("median %.0f ms, target %d ms: %s" % (median, TARGET_MS, "met" if median < TARGET_MS else "NOT met"))
    finally:
        if page:
            page.close()
        log.terminate()
        log.wait(20)
        listener.close()
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
