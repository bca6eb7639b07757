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

from orvanex_session import BINARY, Session, tlm_info, ui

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
        series = [path for path in root.iter("{http://www.w3.org/2000/svg}path") if path.get("class") == "series"]
        self.assertEqual(len(series), 8 + 6 + 12)

    def test_a_missing_dump_and_the_help(self):
        run = self.decode("--asc", os.path.join(self.folder, "NONE.RAW"))
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"NONE.RAW", run.stderr)
        self.assertEqual(os.listdir(self.folder), [])
        run = self.decode("--help")
        self.assertEqual(run.returncode, 0)
        self.assertIn(b"Usage: orvanex-decode [OPTION]... DUMP...", run.stdout)

    def test_air_text_is_one_utf8_form_in_the_table_and_the_chart(self):
        # A TIME text with bytes of the PC's upper half and an ESC sequence in it.
        dump = os.path.join(self.folder, "P.RAW")
        with open(dump, "wb") as f:
            f.write(ui("VESKA", "TIME", b"PHT: 20/12/26 22:09:15 \xfe\xff\x1b[2J\x9b\r\n")
                    + ui("VESKA", "TLM", tlm_info([7] * 61)))
        shown = "PHT: 20/12/26 22:09:15 \u25a0\u00a0\\x1b[2J\u00a2"
        table, chart = os.path.join(self.folder, "t.csv"), os.path.join(self.folder, "c.svg")
        run = self.decode("--csv", table, "--chart", chart, dump)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(table, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual([row["TIME"] for row in rows], [shown])
        root = ElementTree.parse(chart).getroot()
        texts = ["".join(element.itertext()) for element in root.iter("{http://www.w3.org/2000/svg}text")]
        self.assertIn("from %s to %s" % (shown, shown), texts)
        # On a terminal: no control byte but the line ends, no C1 byte outside a UTF-8 sequence.
        run = self.decode("--csv", "-", dump)
        self.assertEqual(run.returncode, 0, run.stderr)
        text = run.stdout.decode("utf-8")
        self.assertIn(shown, text)
        self.assertEqual([c for c in text if ord(c) < 0x20 and c not in "\r\n" or 0x7f <= ord(c) < 0xa0], [])

    def test_the_chart_of_a_long_run_holds_no_more_memory_than_of_a_short_one(self):
        frames = [ui("VESKA", "TLM", tlm_info([(n + k) % 256 for k in range(61)])) for n in range(256)]

        def peak_kb(pages):
            """The decode's peak memory, read while it writes the chart: after the whole decode."""
            dump, chart = os.path.join(self.folder, "P%d.RAW" % pages), os.path.join(self.folder, "c%d" % pages)
            with open(dump, "wb") as f:
                f.write(b"".join(frames[p % 256] for p in range(pages)))
            os.mkfifo(chart)
            # Freed memory that ASan holds back would count as held.
            env = dict(os.environ, ASAN_OPTIONS="quarantine_size_mb=0:" + os.environ.get("ASAN_OPTIONS", ""))
            process = subprocess.Popen([DECODE, "--chart", chart, dump], env=env)
            with open(chart, "rb") as f:
                svg = f.read(1)
                with open("/proc/%d/status" % process.pid) as status:
                    peak = int(re.search(r"VmHWM:\s+(\d+) kB", status.read()).group(1))
                svg += f.read()
            self.assertEqual(process.wait(timeout=60), 0)
            heading = ElementTree.fromstring(svg).find("{http://www.w3.org/2000/svg}text").text
            self.assertEqual(heading, "VESKA telemetry, %d pages: P%d.RAW" % (pages, pages))
            return peak

        # Every page was once kept, 26 floats in a growing vector: 32 MB more here. Now the spans,
        # under 1 MB (a sanitizer's shadow of them a few MB).
        short, long = peak_kb(2000), peak_kb(200000)
        self.assertLess(long - short, 10 * 1024, "a hundred times the pages: %d kB against %d kB" % (long, short))

    def test_no_terminal_library_is_even_loaded(self):
        needed = subprocess.run(["readelf", "-d", DECODE], capture_output=True, text=True, timeout=30).stdout
        self.assertIn("(NEEDED)", needed)
        self.assertNotRegex(needed, r"NEEDED.*(curses|tinfo)")


if __name__ == "__main__":
    unittest.main()
