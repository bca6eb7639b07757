# SPDX-License-Identifier: GPL-3.0-or-later
"""The byte stream of a real TNC as the program meets it: the command-mode answers before
the first frame, frames from two radio ports and a KISS command frame, and the date of
the monitor lines across midnight under a fake clock."""

import os
import re
import select
import shutil
import tempfile
import threading
import time
import unittest

from direwolf_peer import DirewolfPeer
from orvanex_session import Session, ui

TIME_RE = rb"[A-Z][a-z]{2} \d\d-[A-Z][a-z]{2}-\d\d \d\d:\d\d:\d\d"
START_UP_TEXTS = b"\x03KISS ON\r" b"RESTART\r" b"\x1b@K\r"
DIREWOLF_ANSWERS = b"\r\ncmd:" * 3  # what Dire Wolf says to the three texts
SETHW = b"\xc0\x06hello world\xc0"  # a KISS command frame (set hardware) for port 0
FAKETIME_LIBRARY = next(
    (path for path in (os.path.join(folder, "libfaketimeMT.so.1") for folder in (
        "/usr/lib/x86_64-linux-gnu/faketime", "/usr/lib/aarch64-linux-gnu/faketime", "/usr/lib/faketime"))
     if os.path.exists(path)), "libfaketimeMT.so.1")


class SerialTncRelay:
    """A serial TNC made of Dire Wolf: what the program writes to its pseudo-terminal line
    goes to Dire Wolf's KISS port; what Dire Wolf sends is held until let through, then
    written to the line as it comes."""

    def __init__(self, tnc, sock):
        self.tnc, self.sock = tnc, sock
        self.sent = bytearray()    # from the program to Dire Wolf
        self.held = bytearray()    # from Dire Wolf, not yet on the line
        self.passed = bytearray()  # from Dire Wolf, written to the line
        self.through = False
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            ready, _, _ = select.select([self.tnc.master, self.sock], [], [], 0.05)
            if self.tnc.master in ready:
                try:
                    data = os.read(self.tnc.master, 4096)
                except (BlockingIOError, OSError):
                    data = b""
                if data:
                    self.sock.sendall(data)
                    with self.lock:
                        self.sent += data
            if self.sock in ready:
                data = self.sock.recv(65536)
                if not data:
                    return
                with self.lock:
                    self.held += data
            with self.lock:
                if self.through and self.held:
                    self.tnc.write(bytes(self.held))
                    self.passed += self.held
                    self.held.clear()

    def let_through(self):
        with self.lock:
            self.through = True

    def inject(self, data):
        """Writes data to the line as if the TNC sent it, in order with what is let through."""
        with self.lock:
            self.tnc.write(data)
            self.passed += data

    def line_bytes(self):
        with self.lock:
            return bytes(self.passed)

    def wait(self, test, what, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if test(self):
                    return
            time.sleep(0.02)
        raise AssertionError("relay: no %s (sent %r, held %r)" % (what, bytes(self.sent), bytes(self.held)))

    def stop(self):
        self.done.set()
        self.thread.join(timeout=5)
        self.sock.close()


@unittest.skipUnless(os.geteuid() == 0, "a private network namespace needs root")
class SerialDirewolf(unittest.TestCase):
    def test_command_mode_answers_ports_and_a_command_frame_on_screen_and_in_the_captures(self):
        lines = [b"EA4TST-4>CQ:port one", b"EA4ABC>CQ:port zero"]
        with DirewolfPeer(lines, on_channel=[1, 0]) as peer:
            s = Session(args=["COM1:9600,N,8,1"])
            self.addCleanup(s.close)
            relay = SerialTncRelay(s.tnc, peer.connect())
            self.addCleanup(relay.stop)
            peer.wait_clients(1)
            s.past_title()
            relay.wait(lambda r: r.sent == START_UP_TEXTS, "start-up texts")
            relay.wait(lambda r: r.held == DIREWOLF_ANSWERS, "answers from Dire Wolf")
            s.send("c")
            s.wait_for("Input RAW dump file: ")
            s.type_line("AIR")
            s.wait_for("Capture ASCII on file? [Y/N]; ")
            s.send("y")
            s.wait_for("MODE = Capture")
            relay.let_through()
            relay.wait(lambda r: r.passed == DIREWOLF_ANSWERS, "answers on the line")
            s.settle(0.3)
            # The answers are no frame: the monitor window stays empty.
            self.assertEqual([s.row(r).strip() for r in range(1, 23)], [""] * 22)

            peer.feed()
            peer.wait_frames()
            s.wait_for("port zero")
            self.assertIn(b"\xc0\x10", relay.line_bytes())  # Dire Wolf gives channel 1 as KISS port 1
            last = ui("EA4TST", "CQ", b"last")
            # Through the relay, so that the line's bytes are known in the order they went out
            # (a frame of Dire Wolf's may still be on its way when "port zero" shows).
            relay.inject(SETHW + last)
            s.wait_for("last")
            screen = s.text()
            self.assertRegex(screen, r"EA4TST-4->CQ: <PID: AX\.25> .{22} <UI C>: *\n *port one")
            self.assertRegex(screen, r"EA4ABC->CQ: <PID: AX\.25> .{22} <UI C>: *\n *port zero")
            self.assertEqual(screen.count("->"), 3)
            self.assertNotIn("hello", screen)
            s.send("a")
            s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")

            line = relay.line_bytes()
            self.assertTrue(line.startswith(DIREWOLF_ANSWERS) and line.endswith(SETHW + last))
            self.assertEqual(s.file("AIR.RAW"), line)
            self.assertRegex(
                s.file("AIR.ASC"),
                rb"\A\r\nEA4TST-4->CQ: <PID: AX\.25> " + TIME_RE + rb" <UI C>: \r\nport one\r\n"
                rb"\r\nEA4ABC->CQ: <PID: AX\.25> " + TIME_RE + rb" <UI C>: \r\nport zero\r\n"
                rb"\r\n\r\n\r\nEA4TST->CQ: <PID: AX\.25> " + TIME_RE + rb" <UI C>: \r\nlast\r\n\Z")
            self.assertEqual(s.quit(), 0)


class Midnight(unittest.TestCase):
    def test_a_frame_after_midnight_carries_the_new_date(self):
        # The clock of this one process stands at the moment the file names, read anew at
        # each look: a second before the new year for the first frame, just after it for
        # the second, however long the start takes. libfaketime comes before a sanitizer's
        # runtime in the preload list; that is meant.
        folder = tempfile.mkdtemp(prefix="orvanex-clock-")
        self.addCleanup(shutil.rmtree, folder, True)
        moment = os.path.join(folder, "moment")

        def set_clock(text):
            with open(moment + ".new", "w") as f:
                f.write(text + "\n")
            os.replace(moment + ".new", moment)

        set_clock("2026-12-31 23:59:59")
        clock = {
            "TZ": "UTC",
            "LD_PRELOAD": FAKETIME_LIBRARY,
            "FAKETIME_TIMESTAMP_FILE": moment,
            "FAKETIME_NO_CACHE": "1",
            "FAKETIME_DONT_FAKE_MONOTONIC": "1",
            "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""),
        }
        s = Session(env=clock)
        self.addCleanup(s.close)
        s.past_title()
        s.send("c")
        s.wait_for("Input RAW dump file: ")
        s.type_line("NIGHT")
        s.wait_for("Capture ASCII on file? [Y/N]; ")
        s.send("y")
        s.wait_for("MODE = Capture")
        s.tnc.write(ui("EA4ABC", "CQ", b"before"))
        s.wait_for("before")
        set_clock("2027-01-01 00:00:01")
        s.tnc.write(ui("EA4ABC", "CQ", b"after"))
        s.wait_for("after")
        screen = s.text()
        self.assertRegex(screen, r"EA4ABC->CQ: <PID: AX\.25> Thu 31-Dec-26 23:59:5\d <UI C>: ")
        self.assertRegex(screen, r"EA4ABC->CQ: <PID: AX\.25> Fri 01-Jan-27 00:00:0\d <UI C>: ")
        s.send("a")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        asc = s.file("NIGHT.ASC")
        self.assertEqual(re.findall(rb"<PID: AX\.25> (.{13}) (\d\d):", asc),
                         [(b"Thu 31-Dec-26", b"23"), (b"Fri 01-Jan-27", b"00")])
        self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main()
