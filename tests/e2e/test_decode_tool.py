# SPDX-License-Identifier: GPL-3.0-or-later
"""orvanex-decode against the interactive replay: the same dump decoded both ways gives
the same .ASC, .TLM and .WOD files, and the table and chart of a whole pass are files
that a spreadsheet and a browser read."""

import csv
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from orvanex_session import BINARY, Session

SOURCE_DIR = os.environ.get("ORVANEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
SAMPLE = os.path.join(SOURCE_DIR, "samples/sample_pass_direwolf.RAW")
DECODE = os.path.join(os.path.dirname(os.path.abspath(BINARY)), "orvanex-decode")
# The start date and the time of day in a monitor line: the only bytes that may differ.
DATE_TIME_RE = rb"[A-Z][a-z]{2} \d\d-[A-Z][a-z]{2}-\d\d \d\d:\d\d:\d\d"


def without_clock(data):
    return re.sub(DATE_TIME_RE, b"<date time>", data)


class DecodeToolAgainstReplay(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvanex-decode-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def decode(self, *arguments):
        return subprocess.run([DECODE, *arguments], capture_output=True, timeout=60)

    def replay_interactively(self):
        """Capture mode with the monitor text on, then F on PASS1 with TLM and WOD, a key at
        every pause until the menu is back; gives the session, already ended."""
        s = Session(args=["COM1:9600,N,8,1"]).past_title()
        self.addCleanup(s.close)
        shutil.copy(SAMPLE, s.path("PASS1.RAW"))
        s.send("c")
        s.wait_for("Input RAW dump file: ")
        s.send("LIVE\r")
        s.wait_for("Capture ASCII on file? [Y/N]; ")
        s.send("y")
        s.wait_for("MODE = Capture")
        s.send("f")
        s.wait_for("Input Raw data file to read: ")
        s.send("PASS1\r")
        s.wait_for("Decode TLM on file? [Y/N]; ")
        s.send("Y")
        s.wait_for("Capture WOD on file? [Y/N]; ")
        s.send("Y")
        s.wait_for("Any key to continue")
        notice = False
        for _ in range(60):
            s.settle(quiet=0.1)
            notice = notice or "Sorry this version support VESKA only... Press any key." in s.text()
            if "C = Capture | Q = Quit" in s.row(25):
                break
            s.send(" ")
        else:
            self.fail("the replay did not end; screen:\n" + s.text())
        self.assertEqual(s.quit(), 0)
        return s, notice

    def test_batch_files_equal_the_replays_up_to_the_foreign_telemetry_frame(self):
        s, notice = self.replay_interactively()
        # The sample holds a telemetry frame from NARVI: the replay stops there, and so does
        # the batch tool when asked to, saying where.
        self.assertTrue(notice)
        shutil.copy(SAMPLE, os.path.join(self.folder, "PASS1.RAW"))
        run = self.decode("--stop-at-foreign", "--asc", "--tlm", "--wod",
                          os.path.join(self.folder, "PASS1.RAW"))
        self.assertEqual(run.returncode, 0, run.stderr)
        stop = re.search(rb"stopped at byte (\d+) .*telemetry frame from NARVI", run.stderr)
        self.assertIsNotNone(stop, run.stderr)
        # The raw capture running under the replay saw every byte decoded, up to that one.
        with open(SAMPLE, "rb") as f:
            self.assertEqual(s.file("LIVE.RAW"), f.read()[: int(stop.group(1))])

        def batch(name):
            with open(os.path.join(self.folder, name), "rb") as f:
                return f.read()

        self.assertEqual(batch("PASS1.TLM"), s.file("PASS1.TLM"))
        self.assertEqual(batch("PASS1.TLM").count(b"   VESKA PHT: "), 15)
        self.assertEqual(batch("PASS1.WOD"), s.file("PASS1.WOD"))
        self.assertTrue(batch("PASS1.WOD").endswith(b"\r\nChannel-23\r\n"))
        self.assertEqual(without_clock(batch("PASS1.ASC")), without_clock(s.file("LIVE.ASC")))
        self.assertIn(b"VESKA->TLM: <PID: AX.25> <date time> <UI C>: \r\n", without_clock(batch("PASS1.ASC")))
        # Captures are appended to, as the program's are.
        run = self.decode("--stop-at-foreign", "--wod", os.path.join(self.folder, "PASS1.RAW"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(batch("PASS1.WOD"), s.file("PASS1.WOD") * 2)

    def test_table_and_chart_of_the_whole_pass(self):
        table, chart = os.path.join(self.folder, "pass.csv"), os.path.join(self.folder, "pass.svg")
        run = self.decode("--csv", table, "--chart=" + chart, "--stats", SAMPLE)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertRegex(run.stderr, rb"1 telemetry frame not from VESKA passed over, the first at byte \d+ from NARVI")
        self.assertRegex(run.stdout, rb"\nTelemetry pages +24\n")
        self.assertRegex(run.stdout, rb"\nForeign TLM frames +1\n")
        with open(table, newline="", encoding="latin-1") as f:
            rows = list(csv.reader(f))
        self.assertEqual(len(rows), 25)
        self.assertEqual(rows[0][:3], ["Page", "TIME", "0 Rx D DISC [K]"])
        self.assertEqual(rows[0][-2:], ["Bat Ch Cur [A]", "Total Array C [A]"])
        with open(table, newline="", encoding="latin-1") as f:
            by_name = list(csv.DictReader(f))
        self.assertEqual(len(by_name[0]), 2 + 61 + 2)
        self.assertEqual(by_name[0]["22 Bat 1 V [V]"], rows[1][2 + 22])
        self.assertTrue(all(len(row) == 2 + 61 + 2 for row in rows))
        self.assertEqual([row[0] for row in rows[1:]], [str(n) for n in range(1, 25)])
        self.assertEqual(rows[1][1], "PHT: 20/12/26 22:09:15")
        self.assertTrue(all(re.fullmatch(r"-?\d+\.\d{3}", value) for row in rows[1:] for value in row[2:]))
        root = ElementTree.parse(chart).getroot()
        texts = ["".join(element.itertext()) for element in root.iter("{http://www.w3.org/2000/svg}text")]
        for label in ("Voltage [V]", "Current [A]", "Temperature [°C]", "Bat 8 V (29)", "-Z Array Cur (42)"):
            self.assertIn(label, texts)
        self.assertEqual(len(list(root.iter("{http://www.w3.org/2000/svg}polyline"))), 8 + 6 + 12)

    def test_a_missing_dump_and_the_help(self):
        run = self.decode("--asc", os.path.join(self.folder, "NONE.RAW"))
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"NONE.RAW", run.stderr)
        self.assertEqual(os.listdir(self.folder), [])
        run = self.decode("--help")
        self.assertEqual(run.returncode, 0)
        self.assertIn(b"Usage: orvanex-decode [OPTION]... DUMP...", run.stdout)


if __name__ == "__main__":
    unittest.main()
