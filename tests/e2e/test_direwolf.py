# SPDX-License-Identifier: GPL-3.0-or-later
"""Against a real TNC: Dire Wolf decodes AFSK audio made by gen_packets and delivers the
frames as KISS over TCP; the program shows them, captures them, and the captured dump
replays into a telemetry page."""

import os
import re
import unittest

from direwolf_peer import DirewolfPeer
from orvanex_session import Session, ax25

TLM_VALUES = [100 + k for k in range(61)]  # no 00, 0A, 0D or '<' among the bytes
LINES = [
    b"EA4ABC>CQ:Hello from the ground",
    b"EB1XYZ-7>APRS,RELAY*:via one repeater",
    b"EA7QQ-12>CQ:escapes <0xc0> and <0xdb> here",
    b"VESKA>TLM:TLM:" + b"".join(bytes([0x40 + k, v]) for k, v in enumerate(TLM_VALUES)),
]
TIME_RE = r"[A-Z][a-z]{2} \d\d-[A-Z][a-z]{2}-\d\d \d\d:\d\d:\d\d"


@unittest.skipUnless(os.geteuid() == 0, "a private network namespace needs root")
class RealTnc(unittest.TestCase):
    def test_frames_from_direwolf_on_screen_in_the_captures_and_as_a_page(self):
        frames = [ax25.kiss_wrap(ax25.encode(ax25.parse_monitor_line(line))) for line in LINES]
        self.assertEqual(len(ax25.parse_monitor_line(LINES[3]).info), 126)
        with DirewolfPeer(LINES) as peer:
            s = Session(args=["COM1:9600,N,8,1"], env={"ORVANEX_COM1": peer.address},
                        tnc=False, prefix=peer.command([]))
            self.addCleanup(s.close)
            s.past_title()
            peer.wait_clients(1)
            s.send("c")
            s.wait_for("Input RAW dump file: ")
            s.type_line("AIR")
            s.wait_for("Capture ASCII on file? [Y/N]; ")
            s.send("y")
            s.wait_for("MODE = Capture")
            peer.feed()
            peer.wait_frames()
            s.wait_for("VESKA->TLM")
            screen = s.text()
            for line in [
                r"EA4ABC->CQ: <PID: AX\.25> " + TIME_RE + r" <UI C>: ",
                r"EB1XYZ-7->APRS via RELAY\*: <PID: AX\.25> " + TIME_RE + r" <UI C>: ",
                r"EA7QQ-12->CQ: <PID: AX\.25> " + TIME_RE + r" <UI C>: ",
                r"VESKA->TLM: <PID: AX\.25> " + TIME_RE + r" <UI C>: ",
            ]:
                self.assertRegex(screen, line)
            self.assertIn("Hello from the ground", screen)
            self.assertIn("escapes \u2514 and \u2588 here", screen)  # C0 and DB as PC glyphs
            s.send("a")
            s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
            # A KISS TCP server gets no start-up texts: no command-mode answers, no warning.
            self.assertEqual(s.file("AIR.RAW"), b"".join(frames))
            self.assertEqual([line for line in peer.output() if "unexpected" in line], [])
            asc = s.file("AIR.ASC")
            self.assertIn(b"escapes \xc0 and \xdb here\r\n", asc)
            self.assertRegex(asc, rb"\r\nEB1XYZ-7->APRS via RELAY\*: <PID: AX\.25> .{23}<UI C>: \r\nvia one repeater\r\n")
            self.assertEqual(len(re.findall(rb"<UI C>: \r\n", asc)), 4)

            # The dump from the real TNC, replayed: the telemetry frame draws its page.
            s.send("f")
            s.wait_for("Input Raw data file to read: ")
            s.type_line("AIR")
            s.wait_for("Decode TLM on file? [Y/N]; ")
            s.send("n")
            s.wait_for("Capture WOD on file? [Y/N]; ")
            s.send("n")
            s.wait_for("Bat Ch Cur = ")
            self.assertEqual(s.row(1).rstrip(), "   VESKA PHT: No registrado")
            # Rx D S meter passes the raw count through: channel 1 is 101.
            self.assertEqual(s.row(3)[:26], "Rx D S meter    101.000 C ")
            s.send("\x1b")
            s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")


if __name__ == "__main__":
    unittest.main()
