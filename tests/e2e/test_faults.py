# SPDX-License-Identifier: GPL-3.0-or-later
"""Faults end to end: a disk that fills during a capture, a line that vanishes, a TCP TNC
that is killed and comes back, signals during a capture, and bad input at length."""

import os
import random
import signal
import socket
import subprocess
import tempfile
import termios
import time
import unittest

from orvanex_session import Session, ui

FRAME = ui("EA4ABC-7", "CQ", b"0123456789" * 8 + b"\r")
LAST = ui("LAST", "CQ", b"the last one\r")


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def pace(s, data, rate):
    """Writes data to the TNC line at `rate` bytes per second, keeping the screen read."""
    start = time.monotonic()
    step = max(1, rate // 50)
    for at in range(0, len(data), step):
        s.tnc.write(data[at : at + step])
        s.pump(0)
        delay = start + (at + step) / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)


class Capture(unittest.TestCase):
    def start(self, cwd=None):
        self.s = Session(cwd=cwd).past_title()
        self.s.tnc.wait_received(21)
        return self.s

    def tearDown(self):
        self.s.close()

    def start_capture(self, name="CAP"):
        s = self.s
        s.send("c")
        s.wait_for("Input RAW dump file: ")
        s.type_line(name)
        s.wait_for("Capture ASCII on file? [Y/N]; ")
        s.send("y")
        s.wait_for("MODE = Capture")

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small tmpfs needs root")
    def test_a_disk_filling_during_a_capture_stops_with_error_028_and_keeps_what_it_held(self):
        mount = tempfile.mkdtemp(prefix="orvanex-full-")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount], check=True)
        try:
            s = self.start(cwd=mount)
            self.start_capture("FULL")
            sent = bytearray()
            while not s.exited() and len(sent) < 2_000_000:
                s.tnc.write(FRAME * 20)
                sent += FRAME * 20
                s.pump(0.01)
            self.assertEqual(s.wait_exit(), 28)
            self.assertRegex(s.output.decode("latin-1"), r"Runtime error 028 at [0-9A-F]{4}:[0-9A-F]{4}\.")
            raw, asc = s.file("FULL.RAW"), s.file("FULL.ASC")
            self.assertEqual(raw, bytes(sent[: len(raw)]))
            self.assertTrue(asc.startswith(b"\r\nEA4ABC-7->CQ: <PID: AX.25> "))
            # The disk was filled to its last block before the stop (the .TIM beside the
            # .RAW takes its share).
            tim = s.file("FULL.TIM")
            self.assertGreater(len(raw) + len(asc) + len(tim), 256 * 1024 - 8192)
            # No .TIM line on the disk names a .RAW byte that did not reach it.
            for line in tim.split(b"\r\n")[:-1]:
                self.assertLess(int(line[:10]), len(raw), line)
        finally:
            self.s.close()
            subprocess.run(["umount", mount], check=True)
            os.rmdir(mount)

    def test_sigterm_and_sighup_during_a_capture_end_with_255_files_flushed_terminal_restored(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                s = self.start()
                self.start_capture()
                sent = FRAME * 30 + LAST
                s.tnc.write(sent)
                s.wait_for("LAST->CQ")
                s.settle()
                s.signal(sig)
                self.assertEqual(s.wait_exit(), 255)
                self.assertEqual(s.file("CAP.RAW"), sent)
                self.assertEqual(s.file("CAP.ASC").count(b"EA4ABC-7->CQ"), 30)
                modes = termios.tcgetattr(s.fd)
                self.assertTrue(modes[3] & termios.ICANON and modes[3] & termios.ECHO, "terminal not restored")
                s.close()

    def test_a_break_writes_out_the_capture_of_an_unclosed_last_frame(self):
        # The last frame has no closing FEND, so no frame end wrote the capture out: only
        # the flush at the break can put its bytes on disk.
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                s = self.start()
                self.start_capture()
                unclosed = ui("OPEN", "CQ", b"still arriving")[:-1]
                sent = FRAME * 30 + unclosed
                s.tnc.write(sent)
                s.wait_for("still arriving")
                s.settle()
                s.signal(sig)
                self.assertEqual(s.wait_exit(), 255)
                self.assertEqual(s.file("CAP.RAW"), sent)
                asc = s.file("CAP.ASC")
                self.assertEqual(asc.count(b"EA4ABC-7->CQ"), 30)
                self.assertRegex(asc, rb"\r\nOPEN->CQ: <PID: AX\.25> [^\r]* <UI C>: \r\nstill arriving\Z")
                s.close()

    def test_sigkill_during_a_capture_leaves_every_byte_but_the_last_moments_on_disk(self):
        s = self.start()
        self.start_capture()
        sent = FRAME * 40 + LAST
        s.tnc.write(sent)
        s.wait_for("LAST->CQ")
        time.sleep(0.5)
        s.signal(signal.SIGKILL)
        s.wait_exit()
        self.assertEqual(s.file("CAP.RAW"), sent)


class Line(unittest.TestCase):
    def tearDown(self):
        self.s.close()

    def quit(self):
        self.assertEqual(self.s.quit(), 0)

    def test_the_line_vanishing_leaves_the_keys_working_and_q_quits_with_zero(self):
        self.s = s = Session().past_title()
        s.tnc.wait_received(21)
        s.tnc.write(FRAME)
        s.wait_for("EA4ABC-7->CQ")
        s.tnc.close()
        time.sleep(0.5)
        self.assertFalse(s.exited())
        s.send("F3")
        s.wait_for("EA4ABC-7")
        s.send(" ")
        s.send("a")
        s.wait_for(lambda: "C = Capture | Q = Quit" in s.row(25), what="menu bar")
        self.quit()

    def test_a_tcp_tnc_killed_and_restarted_during_a_pass_is_reconnected(self):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        port = listener.getsockname()[1]
        listener.listen(1)
        self.s = s = Session(env={"ORVANEX_COM1": "tcp:127.0.0.1:%d" % port}, tnc=False)
        s.past_title()
        listener.settimeout(10)
        conn, _ = listener.accept()
        conn.sendall(ui("FIRST", "CQ", b"one\r"))
        s.wait_for("FIRST->CQ")
        conn.sendall(ui("HALF", "CQ", b"cut sh"))  # killed in the middle of a frame
        conn.close()
        listener.close()
        time.sleep(1.0)
        self.assertFalse(s.exited())
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(1)
        listener.settimeout(30)
        conn, _ = listener.accept()
        conn.sendall(b"\xc0" + ui("SECOND", "CQ", b"two\r"))
        s.wait_for("SECOND->CQ", timeout=10)
        conn.close()
        listener.close()
        self.quit()


class BadInput(unittest.TestCase):
    """Garbage for a while at 115200 bit/s; ORVANEX_FAULT_SECONDS makes the run longer."""

    def setUp(self):
        # Under ThreadSanitizer each thread's access history is a buffer of fixed size that
        # fills over the first seconds of work (about 1 MB here), which would count as
        # growth; with the smallest history it is full at once. Elsewhere this is unread.
        tsan = (os.environ.get("TSAN_OPTIONS", "") + " history_size=0").strip()
        self.s = Session(env={"TSAN_OPTIONS": tsan}).past_title()
        self.s.tnc.wait_received(21)

    def tearDown(self):
        self.s.close()

    def test_bad_input_at_length_leaves_memory_flat_and_the_screen_usable(self):
        s = self.s
        rng = random.Random(1990)
        s.tnc.write(FRAME * 50 + LAST)
        s.wait_for("LAST->CQ")
        kinds = [
            lambda: bytes(rng.getrandbits(8) for _ in range(4096)),
            # an address field that never ends (no end bit anywhere), then a FEND
            lambda: b"\xc0\x00" + bytes(rng.randrange(0, 128) * 2 for _ in range(5000)) + b"\xc0",
            lambda: ui("VESKA", "TLM", b"TLM:" + bytes(rng.getrandbits(8) & 0x7F for _ in range(6000))),
            lambda: ui("VESKA", "TIME", bytes(rng.randrange(32, 127) for _ in range(5000)) + b"\r\n"),
        ]
        # Each kind once before the first measure: what the first of each costs once (the
        # allocator's pools, a sanitizer's shadow of them) is not growth.
        for kind in kinds:
            pace(s, kind(), 11520)
        pace(s, b"\xc0" + FRAME, 11520)
        s.settle(quiet=0.5, timeout=30)
        before = rss_kb(s.pid)
        seconds = float(os.environ.get("ORVANEX_FAULT_SECONDS", "10"))
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            pace(s, rng.choice(kinds)(), 11520)
        pace(s, b"\xc0" + FRAME, 11520)
        s.settle(quiet=0.5, timeout=30)
        self.assertFalse(s.exited())
        after = rss_kb(s.pid)
        self.assertLess(after - before, 1024, "RSS grew from %d kB to %d kB" % (before, after))
        s.send("a")
        s.wait_for(lambda: "C = Capture | Q = Quit" in s.row(25), what="menu bar")
        s.tnc.write(ui("AFTER", "CQ", b"still here\r"))
        s.wait_for("AFTER->CQ")


if __name__ == "__main__":
    unittest.main()
