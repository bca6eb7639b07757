# SPDX-License-Identifier: GPL-3.0-or-later
"""The .TIM receive-time capture beside every .RAW one: written by the capture and the
telemetry modes, appended on a second run with the offsets going on, its moments those of
the monitor lines."""

import csv
import datetime
import io
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from orvanex_session import OnTheMainScreen, BINARY, Session, tlm_info, ui

DECODE = os.path.join(os.path.dirname(os.path.abspath(BINARY)), "orvanex-decode")
# A zone an hour east of UTC, written out so that no zone files are needed.
ZONE = "CET-1"

TIM_LINE_RE = re.compile(rb"^(\d{10,}) (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})Z$")
HELLO = ui("EA4ABC-7", "CQ", b"Hello\r")
RELAYED = ui("EA4ABC", "ID", b"via", digis=("RELAY*",))
VESKA_TLM = ui("VESKA", "TLM", tlm_info([100 + k for k in range(61)]))


def running_clock(start):
    """The environment of a program whose clock starts at start (local time in ZONE) and runs
    on: Debian's libfaketime preloaded, the monotonic clock left alone."""
    for folder in ("/usr/lib/x86_64-linux-gnu/faketime", "/usr/lib/aarch64-linux-gnu/faketime", "/usr/lib/faketime"):
        library = os.path.join(folder, "libfaketime.so.1")
        if os.path.exists(library):
            break
    else:
        raise AssertionError("libfaketime not installed (Debian package faketime)")
    return {"TZ": ZONE, "LD_PRELOAD": library, "FAKETIME": "@" + start, "FAKETIME_DONT_FAKE_MONOTONIC": "1",
            # A sanitizer build: its runtime need not come first when the clock library is preloaded.
            "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")}


def tim_entries(data):
    """The .TIM's lines as (offset, UTC datetime); every line must be well formed."""
    assert data.endswith(b"\r\n"), data[-40:]
    entries = []
    for line in data[:-2].split(b"\r\n"):
        match = TIM_LINE_RE.match(line)
        assert match, line
        moment = datetime.datetime.strptime(match.group(2).decode(), "%Y-%m-%dT%H:%M:%S.%f")
        entries.append((int(match.group(1)), moment.replace(tzinfo=datetime.timezone.utc)))
    return entries


def pid_offset(frame):
    """Where a KISS frame's PID byte stands in it: FEND, 00, the addresses, the control."""
    at = 2
    while not frame[at] & 1:
        at += 1
    return at + 2


class ReceiveTimes(OnTheMainScreen):
    def back_to_menu(self):
        self.s.send("a")
        self.s.wait_for(lambda: "C = Capture | Q = Quit" in self.s.row(25), what="menu bar")

    def test_capture_and_telemetry_modes_write_it_and_append_with_offsets_going_on(self):
        s = self.s
        s.send("c")
        self.answer("Input RAW dump file: ", "PASS1.DAT\r")
        self.answer("Capture ASCII on file? [Y/N]; ", "y")
        s.wait_for("MODE = Capture")
        before = datetime.datetime.now(datetime.timezone.utc)
        s.tnc.write(b"\xc0\xc0" + HELLO)
        s.wait_for("Hello")
        time.sleep(1.1)
        s.tnc.write(RELAYED)
        s.wait_for("RELAY*")
        after = datetime.datetime.now(datetime.timezone.utc)
        self.back_to_menu()
        raw = s.file("PASS1.RAW")
        # The .RAW holds the bytes from the TNC and nothing else.
        self.assertEqual(raw, b"\xc0\xc0" + HELLO + RELAYED)
        first = tim_entries(s.file("PASS1.TIM"))
        self.assertEqual([offset for offset, _ in first],
                         [2 + pid_offset(HELLO), 2 + len(HELLO) + pid_offset(RELAYED)])
        for offset, moment in first:
            self.assertEqual(raw[offset], 0xF0)
            self.assertLessEqual(before - datetime.timedelta(milliseconds=1), moment)
            self.assertLessEqual(moment, after)
        self.assertGreaterEqual(first[1][1] - first[0][1], datetime.timedelta(seconds=1))
        # The monitor lines carry the same moments, in local time.
        asc = s.file("PASS1.ASC")
        for _, moment in first:
            local = moment.astimezone().strftime("%H:%M:%S").encode()
            self.assertIn(b" " + local + b" <UI", asc)

        # The telemetry mode on the same name: both files are extended, the offsets go on
        # from the .RAW's length.
        s.send("t")
        self.answer("Input RAW dump file: ", "PASS1\r")
        self.answer("Capture ASCII on file? [Y/N]; ", "n")
        self.answer("Decode TLM on file? [Y/N]; ", "n")
        self.answer("Capture WOD on file? [Y/N]; ", "n")
        s.wait_for('Press "A" for Abort TLM.')
        s.tnc.write(VESKA_TLM)
        s.wait_for("Bat Ch Cur = ")
        self.back_to_menu()
        raw2 = s.file("PASS1.RAW")
        self.assertEqual(raw2, raw + VESKA_TLM)
        second = tim_entries(s.file("PASS1.TIM"))
        self.assertEqual(second[:2], first)
        self.assertEqual([offset for offset, _ in second[2:]], [len(raw) + pid_offset(VESKA_TLM)])

    def test_frames_that_wait_behind_a_prompt_keep_the_moment_they_came(self):
        """Frames sent while the capture's .ASC question waits come through only once it is
        answered, three seconds on; each keeps the moment it came off the line, on the
        screen, in the .ASC and in the .TIM."""
        s = self.s
        s.send("c")
        self.answer("Input RAW dump file: ", "WAITED\r")
        s.wait_for("Capture ASCII on file? [Y/N]; ")
        frames = [ui("EA4ABC-%d" % n, "CQ", b"waited %d\r" % n) for n in (1, 2, 3)]
        came = []
        started = time.monotonic()
        for n, frame in enumerate(frames):
            time.sleep(max(0.0, started + n - time.monotonic()))
            before = datetime.datetime.now(datetime.timezone.utc)
            s.tnc.write(frame)
            came.append((before, datetime.datetime.now(datetime.timezone.utc)))
        time.sleep(max(0.0, started + 3 - time.monotonic()))
        s.send("y")
        s.wait_for("waited 3")
        shown = {}
        for row in range(1, 24):
            match = re.search(r"EA4ABC-(\d)->CQ: .* (\d\d:\d\d:\d\d) <UI", s.row(row))
            if match:
                shown[int(match.group(1))] = match.group(2)
        self.back_to_menu()
        times = tim_entries(s.file("WAITED.TIM"))
        self.assertEqual(len(times), len(frames))
        asc = s.file("WAITED.ASC")
        for n, ((before, after), (_, moment)) in enumerate(zip(came, times), 1):
            with self.subTest(frame=n):
                self.assertLessEqual(before - datetime.timedelta(milliseconds=1), moment)
                self.assertLessEqual(moment, after + datetime.timedelta(milliseconds=100))
                local = moment.astimezone().strftime("%H:%M:%S")
                self.assertEqual(shown.get(n), local)
                self.assertIn(("EA4ABC-%d->CQ: <PID: AX.25> " % n).encode(), asc)
                self.assertRegex(asc, ("EA4ABC-%d->CQ: .* %s <UI" % (n, local)).encode())

    def test_an_older_raw_without_tim_gets_one_from_its_end(self):
        s = self.s
        with open(s.path("OLD.RAW"), "wb") as f:
            f.write(HELLO * 3)
        s.send("c")
        self.answer("Input RAW dump file: ", "OLD\r")
        self.answer("Capture ASCII on file? [Y/N]; ", "n")
        s.wait_for("MODE = Capture")
        s.tnc.write(HELLO)
        s.wait_for("Hello")
        self.back_to_menu()
        self.assertEqual(s.file("OLD.RAW"), HELLO * 4)
        self.assertEqual([o for o, _ in tim_entries(s.file("OLD.TIM"))], [3 * len(HELLO) + pid_offset(HELLO)])

    def test_a_tim_left_beside_a_new_raw_is_kept_aside_and_the_new_capture_decodes(self):
        """A .TIM whose .RAW has gone (moved away, say) is an older recording's: the new
        capture keeps it whole under the first free name, says so, and writes its own."""
        s = self.s
        old = b"0000004321 2026-12-21T00:12:42.123Z\r\n"
        with open(s.path("PASS2.TIM"), "wb") as f:
            f.write(old)
        with open(s.path("PASS2.TIM.1"), "wb") as f:
            f.write(b"earlier still")
        s.send("c")
        self.answer("Input RAW dump file: ", "PASS2\r")
        s.wait_for("Old TIM kept as PASS2.TIM.2, Press any key.")
        s.send(" ")
        self.answer("Capture ASCII on file? [Y/N]; ", "n")
        s.wait_for("MODE = Capture")
        s.tnc.write(b"\xc0" + HELLO)
        s.wait_for("Hello")
        self.back_to_menu()
        self.assertEqual(s.file("PASS2.TIM.2"), old)
        self.assertEqual(s.file("PASS2.TIM.1"), b"earlier still")
        self.assertEqual([o for o, _ in tim_entries(s.file("PASS2.TIM"))], [1 + pid_offset(HELLO)])
        run = subprocess.run([DECODE, "--stats", s.path("PASS2.RAW")], capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, b"")
        self.assertIn(b"Receive times from", run.stdout)


class LiveAgainstBatch(unittest.TestCase):
    """A live capture under a fake clock that runs over midnight, then orvanex-decode on its
    .RAW: the .TIM beside it gives every monitor line back its date and time."""

    def test_batch_asc_equals_the_live_capture_and_the_table_and_json_carry_the_times(self):
        started = time.monotonic()
        s = Session(env=running_clock("2026-12-20 23:59:57"))
        self.addCleanup(s.close)
        s.past_title()
        s.send("c")
        s.wait_for("Input RAW dump file: ")
        s.type_line("PASS")
        s.wait_for("Capture ASCII on file? [Y/N]; ")
        s.send("y")
        s.wait_for("MODE = Capture")
        frames = [
            ui("VESKA", "TIME", b"PHT: 20/12/26 23:59:40\r\n"),
            ui("VESKA", "TLM", tlm_info([(40 + 3 * k) % 256 for k in range(61)])),
            ui("EA4ABC-7", "CQ", b"after midnight\r", digis=("RELAY*",)),
            ui("VESKA", "TLM", tlm_info([(200 + k) % 256 for k in range(61)])),
        ]
        # Spread over some five seconds: the clock passes midnight between the second and
        # the third frame.
        for frame, at in zip(frames, (0.0, 1.3, 4.6, 5.2)):
            time.sleep(max(0.0, started + at - time.monotonic()))
            s.tnc.write(frame)
            s.settle(quiet=0.1)
        s.wait_for("after midnight")
        s.send("a")
        s.wait_for(lambda: "C = Capture | Q = Quit" in s.row(25), what="menu bar")
        live_asc = s.file("PASS.ASC")
        self.assertRegex(live_asc, rb"VESKA->TIME: <PID: AX\.25> Sun 20-Dec-26 23:59:5\d <UI C>: ")
        self.assertRegex(live_asc, rb"EA4ABC-7->CQ via RELAY\*: <PID: AX\.25> Mon 21-Dec-26 00:00:0\d <UI C>: ")
        tim = tim_entries(s.file("PASS.TIM"))
        self.assertEqual(len(tim), 4)

        folder = tempfile.mkdtemp(prefix="orvanex-times-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        for name in ("PASS.RAW", "PASS.TIM"):
            shutil.copy(s.path(name), os.path.join(folder, name))
        table, lines = os.path.join(folder, "pass.csv"), os.path.join(folder, "pass.jsonl")
        run = subprocess.run([DECODE, "--asc", "--csv", table, "--jsonl", lines, os.path.join(folder, "PASS.RAW")],
                             capture_output=True, timeout=60, env=dict(os.environ, TZ=ZONE))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, b"")
        with open(os.path.join(folder, "PASS.ASC"), "rb") as f:
            self.assertEqual(f.read(), live_asc)

        utc = [moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (moment.microsecond // 1000) for _, moment in tim]
        with open(table, newline="") as f:
            rows = list(csv.reader(io.StringIO(f.read())))
        self.assertEqual(rows[0][:3], ["Page", "Received (UTC)", "TIME"])
        self.assertEqual([row[1] for row in rows[1:]], [utc[1], utc[3]])

        with open(lines, encoding="utf-8") as f:
            objects = [json.loads(line) for line in f]
        frames_seen = [o for o in objects if o["type"] == "frame"]
        self.assertEqual([(o["offset"], o["received"]) for o in frames_seen], list(zip([o for o, _ in tim], utc)))
        self.assertEqual(frames_seen[2]["path"], [{"call": "RELAY", "h": True}])
        self.assertEqual(frames_seen[2]["info_text"], "after midnight\r")
        pages = [o for o in objects if o["type"] == "page"]
        self.assertEqual(len(pages), len(rows) - 1)
        for page, row in zip(pages, rows[1:]):
            self.assertEqual(page["page"], int(row[0]))
            self.assertEqual(page["received"], row[1])
            self.assertEqual(page["time"], row[2])
            self.assertEqual([c["reading"] for c in page["channels"]], [float(v) for v in row[3:64]])
            self.assertEqual([page["bat_ch_cur"], page["total_array_c"]], [float(v) for v in row[64:66]])
            self.assertEqual(["%d %s [%s]" % (c["channel"], c["label"], c["unit"]) for c in page["channels"]],
                             rows[0][3:64])


class JsonLinesOfThePass(unittest.TestCase):
    def test_every_line_of_the_sample_pass_parses_and_its_pages_are_the_tables_rows(self):
        sample = os.path.join(os.environ.get("ORVANEX_SOURCE_DIR", "../.."), "samples", "sample_pass_direwolf.RAW")
        folder = tempfile.mkdtemp(prefix="orvanex-jsonl-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        dump = os.path.join(folder, "PASS1.RAW")
        shutil.copy(sample, dump)
        table = os.path.join(folder, "t.csv")
        run = subprocess.run([DECODE, "--jsonl", "-", "--csv", table, dump],
                             capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        objects = [json.loads(line) for line in run.stdout.decode("utf-8").splitlines()]
        self.assertTrue(run.stdout.endswith(b"\n"))
        kinds = {o["type"] for o in objects}
        self.assertEqual(kinds, {"frame", "page", "wod"})
        numbers = [o["frame"] for o in objects if o["type"] == "frame"]
        self.assertEqual(numbers, list(range(1, len(numbers) + 1)))
        # What a frame carried follows it and names it.
        last_frame = 0
        for o in objects:
            if o["type"] == "frame":
                last_frame = o["frame"]
            else:
                self.assertEqual(o["frame"], last_frame, o)
            self.assertIsNone(o.get("received"), o)  # no .TIM beside this dump
        with open(table, newline="") as f:
            rows = list(csv.reader(f))[1:]
        pages = [o for o in objects if o["type"] == "page"]
        self.assertEqual(len(pages), len(rows))
        self.assertGreater(len(pages), 10)
        for page, row in zip(pages, rows):
            self.assertEqual([str(page["page"]), page["time"]], row[:2])
            self.assertEqual([c["reading"] for c in page["channels"]] + [page["bat_ch_cur"], page["total_array_c"]],
                             [float(v) for v in row[2:]])
        # A telemetry frame's field came whole, its text runs taken in one step included.
        tlm = [o for o in objects if o["type"] == "frame" and o["destination"] == "TLM"]
        self.assertTrue(tlm)
        for o in tlm:
            self.assertEqual(len(bytes.fromhex(o["info_hex"])), 126, o)
        # The text form is there exactly when every byte is printable, and says the same.
        printable = set(range(0x20, 0x7F)) | {0x09, 0x0A, 0x0D}
        for o in objects:
            if o["type"] == "frame":
                info = bytes.fromhex(o["info_hex"])
                if all(c in printable for c in info):
                    self.assertEqual(o["info_text"], info.decode("ascii"))
                else:
                    self.assertIsNone(o["info_text"])

    def test_several_dumps_name_theirs_and_number_their_frames_and_pages_afresh(self):
        sample = os.path.join(os.environ.get("ORVANEX_SOURCE_DIR", "../.."), "samples", "sample_pass_direwolf.RAW")
        folder = tempfile.mkdtemp(prefix="orvanex-jsonl-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        dumps = [os.path.join(folder, name) for name in ("A.RAW", "B.RAW")]
        for dump in dumps:
            shutil.copy(sample, dump)
        table, lines = os.path.join(folder, "t.csv"), os.path.join(folder, "j.jsonl")
        run = subprocess.run([DECODE, "--jsonl", lines, "--csv", table, *dumps], capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(lines, encoding="utf-8") as f:
            objects = [json.loads(line) for line in f]
        self.assertEqual({o["dump"] for o in objects}, set(dumps))
        self.assertTrue(all(list(o)[:2] == ["type", "dump"] for o in objects))
        for dump in dumps:
            frames = [o["frame"] for o in objects if o["dump"] == dump and o["type"] == "frame"]
            self.assertEqual(frames, list(range(1, len(frames) + 1)))
        with open(table, newline="") as f:
            rows = list(csv.reader(f))[1:]
        self.assertEqual([[o["dump"], str(o["page"])] for o in objects if o["type"] == "page"],
                         [row[:2] for row in rows])


if __name__ == "__main__":
    unittest.main()
