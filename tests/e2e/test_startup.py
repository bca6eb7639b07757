# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up, the port parameter, the quit dialog and the exit codes, end to end."""

import os
import signal
import socket
import time
import unittest

from orvanex_session import Session, ui


def cpu_ticks(pid):
    """User and system time of a process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


class PortParameter(unittest.TestCase):
    CASES = [
        ("COM5:9600,N,8,1", "Error on Port Number (ONLY COM1, COM2, COM3 or COM4)"),
        ("COM0:9600,N,8,1", "Error on Port Number (ONLY COM1, COM2, COM3 or COM4)"),
        ("   ", "Error on Port Number (ONLY COM1, COM2, COM3 or COM4)"),
        ("COM1:300,N,8,1", "Error on Baud rate (ONLY 300,1200,2400,4800,9600"),
        ("COM2", "Error on Baud rate (ONLY 300,1200,2400,4800,9600"),
        ("COM1:96OO,N,8,1", "Error on Baud rate (ONLY 300,1200,2400,4800,9600"),
        ("COM1:9600,N,X,1", "Error on  Bits (ONLY 8 or 7)"),
        ("COM1:9600,N,8,X", "Error on StopBits (ONLY 1 or 2)"),
    ]

    def test_refused_parameter_stands_alone_on_the_first_line(self):
        for argument, message in self.CASES:
            with self.subTest(argument=argument):
                s = Session(args=[argument])
                try:
                    self.assertEqual(s.wait_exit(), 0)
                    self.assertEqual(s.row(1).rstrip(), message)
                    for r in range(2, 26):
                        self.assertEqual(s.row(r).strip(), "", f"row {r}")
                    self.assertEqual(s.tnc.poll(), b"", "nothing may reach the TNC")
                finally:
                    s.close()


class TncNotThere(unittest.TestCase):
    def test_a_kiss_tcp_server_that_is_down_holds_nothing_up(self):
        with socket.socket() as probe:  # a port nobody listens on
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        s = Session(env={"ORVANEX_COM1": "tcp:127.0.0.1:%d" % port}, tnc=False)
        self.addCleanup(s.close)
        s.wait_for("Orvanex(tm) v1.02")
        s.send(" ")
        started = time.monotonic()
        # No start-up texts go to a KISS server, so none waits for a connection.
        s.wait_for("C = Capture | Q = Quit")
        self.assertLess(time.monotonic() - started, 2)
        s.settle(0.5)
        # The one word of it is why it is down, once, however often it is tried meanwhile.
        refused = "COM1 line tcp:127.0.0.1:%d: Connection refused" % port
        self.assertEqual([s.row(r).strip() for r in range(1, 23)], [refused] + [""] * 21)
        self.assertEqual(s.quit(), 0)


class StartUpAndQuit(unittest.TestCase):
    def setUp(self):
        self.s = Session(args=["COM1:9600,N,8,1"])

    def tearDown(self):
        self.s.close()

    def test_texts_go_out_only_after_the_title_key_and_in_order(self):
        s = self.s
        s.wait_for("Orvanex(tm) v1.02")
        s.settle()
        self.assertEqual(s.tnc.poll(), b"")
        s.send(" ")
        s.wait_for("C = Capture | Q = Quit")
        expected = b"\x03KISS ON\r" + b"RESTART\r" + b"\x1b@K\r"
        self.assertEqual(s.tnc.wait_received(len(expected)), expected)

    def test_quit_answered_yes_yes_sends_the_return_command_and_ends_with_zero(self):
        s = self.s.past_title()
        start = len(s.tnc.wait_received(21))
        s.send("q")
        s.wait_for("Exit to DOS? [Y/N]: ")
        s.send("y")
        s.wait_for("Put TNC in Command mode? [Y/N]: ")
        s.send("Y")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.tnc.poll()[start:], b"\xc0\xff\r")
        self.assertIn("Created for Packet community by", s.row(12))

    def test_an_idle_program_sleeps(self):
        s = self.s.past_title()
        s.settle()
        before = cpu_ticks(s.pid)
        time.sleep(1.0)
        # A loop that spun would use the whole second; the idle wait uses nothing.
        self.assertLessEqual(cpu_ticks(s.pid) - before, 5, "CPU ticks in an idle second")

    def test_ctrl_break_signal_ends_with_255_and_a_caret_c(self):
        s = self.s.past_title()
        s.signal(signal.SIGINT)
        self.assertEqual(s.wait_exit(), 255)
        self.assertIn("^C", s.text())

    def test_a_failed_capture_write_is_a_run_time_error(self):
        s = self.s.past_title()
        os.symlink("/dev/full", s.path("FULL.RAW"))
        s.send("c")
        s.wait_for("Input RAW dump file: ")
        s.type_line("FULL")
        s.wait_for("Capture ASCII on file? [Y/N]; ")
        s.send("n")
        s.wait_for("MODE = Capture")
        s.tnc.write(ui("EA4ABC", "CQ", b"hello"))  # the capture reaches the disk at the frame end
        self.assertEqual(s.wait_exit(), 28)
        self.assertRegex(s.text(), r"Runtime error 028 at [0-9A-F]{4}:[0-9A-F]{4}\.")


if __name__ == "__main__":
    unittest.main()
