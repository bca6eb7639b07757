"""The .TIM receive-time capture beside every .RAW one: written by the capture and the
telemetry modes, appended on a second run with the offsets going on, its moments those of
the monitor lines."""

import datetime
import os
import re
import time
import unittest

from orvanex_session import Session, tlm_info, ui

TIM_LINE_RE = re.compile(rb"^(\d{10,}) (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})Z$")
HELLO = ui("EA4ABC-7", "CQ", b"Hello\r")
RELAYED = ui("EA4ABC", "ID", b"via", digis=("RELAY*",))
VESKA_TLM = ui("VESKA", "TLM", tlm_info([100 + k for k in range(61)]))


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


class ReceiveTimes(unittest.TestCase):
    def setUp(self):
        self.s = Session(args=["COM1:9600,N,8,1"]).past_title()
        self.s.tnc.wait_received(21)

    def tearDown(self):
        self.s.close()

    def answer(self, prompt, keys):
        self.s.wait_for(prompt)
        self.s.send(keys)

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


if __name__ == "__main__":
    unittest.main()
