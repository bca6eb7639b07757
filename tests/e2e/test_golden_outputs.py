# SPDX-License-Identifier: GPL-3.0-or-later
"""Every output as recorded: the comparison corpus through orvanex-decode (tools/golden-outputs),
and one generated stream replayed through the program itself (key F), whose .ASC, .TLM and
.WOD must be the recorded bytes too. The clock is frozen for both, so no byte may differ."""

import os
import subprocess
import unittest

from orvanex_session import BINARY, Session

SOURCE_DIR = os.environ.get("ORVANEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
TOOL = os.path.join(SOURCE_DIR, "tools", "golden-outputs")
MANIFEST = os.path.join(SOURCE_DIR, "tests", "golden", "decode_outputs.txt")
DECODE = os.path.join(os.path.dirname(os.path.abspath(BINARY)), "orvanex-decode")
FROZEN = {"TZ": "UTC", "FAKETIME": "2026-12-20 22:00:00", "FAKETIME_DONT_FAKE_MONOTONIC": "1",
          "LD_PRELOAD": "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
          # A sanitizer build: its runtime need not come first before the preloaded clock.
          "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")}


def recorded(key):
    with open(MANIFEST) as f:
        for line in f:
            sha, size, name = line.rstrip("\n").split(" ", 2)
            if name == key:
                return sha
    raise AssertionError("%s is not in %s" % (key, MANIFEST))


def sha256(data):
    import hashlib

    return hashlib.sha256(data).hexdigest()


class RecordedOutputs(unittest.TestCase):
    def test_the_corpus_decodes_as_recorded(self):
        run = subprocess.run(["/usr/bin/python3", TOOL, "--decode", DECODE], capture_output=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stdout.decode() + run.stderr.decode())
        self.assertIn(b"outputs as recorded", run.stdout)

    def test_the_programs_replay_writes_the_recorded_files(self):
        s = Session(args=["COM1:9600,N,8,1"], env=FROZEN).past_title()
        self.addCleanup(s.close)
        subprocess.run(["/usr/bin/python3", TOOL, "--write-dump", "stream4", s.path("DUMP.RAW")], check=True)
        subprocess.run([DECODE, "--tlm", "--out", s.dir, "DUMP.RAW"], cwd=s.dir, check=True, capture_output=True)
        pages = s.file("DUMP.TLM").count(b"\r\n   VESKA ") + 1
        os.remove(s.path("DUMP.TLM"))
        self.assertGreater(pages, 20)
        s.send("c")
        s.wait_for("Input RAW dump file: ")
        s.send("LIVE\r")
        s.wait_for("Capture ASCII on file? [Y/N]; ")
        s.send("y")
        s.wait_for("MODE = Capture")
        s.send("f")
        s.wait_for("Input Raw data file to read: ")
        s.send("DUMP\r")
        s.wait_for("Decode TLM on file? [Y/N]; ")
        s.send("Y")
        s.wait_for("Capture WOD on file? [Y/N]; ")
        s.send("Y")
        s.wait_for("Any key to continue")
        # A key for every page and one for "File end", typed ahead.
        s.send(b" " * (pages + 1))
        s.wait_for(lambda: "C = Capture | Q = Quit" in s.row(25), timeout=60, what="the main screen")
        self.assertEqual(s.quit(), 0)
        self.assertEqual(sha256(s.file("DUMP.TLM")), recorded("stream4 replay D.TLM"))
        self.assertEqual(sha256(s.file("DUMP.WOD")), recorded("stream4 replay D.WOD"))
        self.assertEqual(sha256(s.file("LIVE.ASC")), recorded("stream4 replay D.ASC"))


if __name__ == "__main__":
    unittest.main()
