#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Takes the README's picture of orvanex-log's view in a browser (docs/live_view.png).

orvanex-log --http runs against a KISS TCP server on 127.0.0.1 that plays the sample pass
a frame at a time, its clock (libfaketime) starting at 2026-12-21 08:00 UTC and running
600 times as fast, so that the pass spreads over some hours of the day's chart; then
Debian's headless Chromium shows the page and its picture is taken.

  tools/live_view_screenshot.py [--binary build/orvanex-log] [--out docs/live_view.png]
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from chromium_page import ChromiumPage  # noqa: E402
from test_orvanex_log import FAKETIME_LIBRARY, frames_of, sample_pass  # noqa: E402

CHANNEL = 38  # +X Array Cur: it moves over the pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(HERE, "..", "build", "orvanex-log"))
    parser.add_argument("--out", default=os.path.join(HERE, "..", "docs", "live_view.png"))
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="orvanex-screenshot-")
    listener = socket.create_server(("127.0.0.1", 0))
    environment = dict(os.environ, TZ="UTC", LD_PRELOAD=FAKETIME_LIBRARY, FAKETIME="@2026-12-21 08:00:00 x600",
                       FAKETIME_NO_CACHE="1")
    log = subprocess.Popen([options.binary, "--line", "tcp:127.0.0.1:%d" % listener.getsockname()[1],
                            "--out", folder, "--http", "0"], stderr=subprocess.PIPE, text=True, env=environment)
    page = None
    try:
        url = None
        while url is None:
            text = log.stderr.readline()
            if not text:
                sys.exit("orvanex-log ended")
            if "the view in a browser: " in text:
                url = text.split("the view in a browser: ", 1)[1].strip()
        conn, _ = listener.accept()
        for frame in frames_of(sample_pass()):
            conn.sendall(frame)
            time.sleep(0.2)
        time.sleep(1)
        page = ChromiumPage(width=1280, height=900)
        page.open(url)
        page.wait_for("document.documentElement.dataset.loaded")
        page.evaluate("document.getElementById('chart-channel').value = '%d';"
                      "document.getElementById('chart-channel').dispatchEvent(new Event('change'))" % CHANNEL)
        page.wait_for("document.getElementById('chart-note').textContent === '24 pages'")
        page.screenshot(options.out)
        print("wrote", options.out)
    finally:
        if page:
            page.close()
        log.terminate()
        log.wait(20)
        listener.close()
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
