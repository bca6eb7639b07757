# SPDX-License-Identifier: GPL-3.0-or-later
"""The replay as an operator meets it: replaying the capture that is being written, dumps
that are not files, and the replay screen while a long dump without pages runs."""

import os
import unittest

from orvanex_session import OnTheMainScreen, ui

FRAMES = b"".join(ui("EA%dAA" % (n % 10), "CQ", b"frame %03d\r" % n) for n in range(40))
BAD_ESCAPE = ui("EA4ABC", "CQ", b"x")[:-1] + b"\xdb\x41\xc0"  # FESC, then neither code


class Replay(OnTheMainScreen):
    def replay(self, name):
        self.s.send("f")
        self.answer("Input Raw data file to read: ", name + "\r")
        self.answer("Decode TLM on file? [Y/N]; ", "n")
        self.answer("Capture WOD on file? [Y/N]; ", "n")

    def test_replaying_the_open_capture_reads_it_once(self):
        s = self.s
        s.send("c")
        self.answer("Input RAW dump file: ", "X\r")
        self.answer("Capture ASCII on file? [Y/N]; ", "n")
        s.wait_for("MODE = Capture")
        s.tnc.write(FRAMES)
        s.wait_for("frame 039")
        s.settle()
        self.replay("X")

        def at_end():
            # A replay that reads its own output would grow the file without end.
            if os.path.getsize(s.path("X.RAW")) > 4 * len(FRAMES):
                raise AssertionError("X.RAW grows: %d bytes" % os.path.getsize(s.path("X.RAW")))
            return "  File end, Any key to continue.  " in s.row(25)

        s.wait_for(at_end, what="File end")
        s.send(" ")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertEqual(s.file("X.RAW"), FRAMES + FRAMES)

    def test_a_dump_that_is_not_a_regular_file_is_not_found(self):
        s = self.s
        os.mkfifo(s.path("PIPE.RAW"))
        os.mkdir(s.path("FOLDER.RAW"))
        os.symlink("/dev/zero", s.path("ZERO.RAW"))  # a device that never ends
        for name in ("PIPE", "FOLDER", "ZERO"):
            with self.subTest(name=name):
                self.replay(name)
                s.wait_for("File not found. Press Any Key.")
                self.assertEqual(s.row(12)[23:53], "File not found. Press Any Key.")
                s.send(" ")
                s.wait_for(lambda: "C = Capture" in s.row(25) and "File not" not in s.text(),
                           what="menu bar")

    def test_a_long_dump_without_pages_shows_its_screen_while_it_runs(self):
        s = self.s
        # Text with FENDs in it, sent escaped: the replay takes those bytes one by one, so it
        # runs long enough for its screen to be drawn on the way, however fast the machine.
        frame = ui("EA4ABC", "CQ", b"y\xc0" * 100)
        with open(s.path("LONG.RAW"), "wb") as f:
            f.write(BAD_ESCAPE)
            f.write(frame * (150_000_000 // len(frame)))
        self.replay("LONG")

        def running_screen():
            return s.row(25)[45:79] == 'Any key to continue, "Esc" Abort. '

        s.wait_for(running_screen, timeout=10, what="the replay's bottom line")
        self.assertNotIn("Capture WOD on file?", s.text())
        self.assertEqual(s.row(1).rstrip(), "ERROR en PROTOCOLO KISS")
        self.assertNotIn("File end", s.row(25))
        s.wait_for("  File end, Any key to continue.  ", timeout=60)
        s.send(" ")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")


if __name__ == "__main__":
    unittest.main()
