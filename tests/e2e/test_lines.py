# SPDX-License-Identifier: GPL-3.0-or-later
"""The line side as an operator sets it up: a KISS TCP server is spoken to in KISS alone,
at every address its name has, and a line that cannot be opened is said on the main
screen, once."""

import os
import select
import socket
import tempfile
import time
import unittest

from orvanex_session import Session, ui

HELLO = ui("EA4ABC-7", "CQ", b"Hello\r")


class KissServer:
    """A KISS TCP server on 127.0.0.1 only, as a software TNC: it sends its frames to the
    first client and keeps what the client sends."""

    def __init__(self, frames):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.frames = frames
        self.client = None
        self.received = b""

    def serve(self, timeout=10):
        ready, _, _ = select.select([self.listener], [], [], timeout)
        if not ready:
            raise AssertionError("no client connected in %d s" % timeout)
        self.client, _ = self.listener.accept()
        self.client.sendall(self.frames)

    def collect(self, seconds):
        end = time.monotonic() + seconds
        self.client.setblocking(False)
        while time.monotonic() < end:
            ready, _, _ = select.select([self.client], [], [], 0.05)
            if ready:
                data = self.client.recv(4096)
                if not data:
                    break
                self.received += data
        return self.received

    def close(self):
        for sock in (self.client, self.listener):
            if sock is not None:
                sock.close()


@unittest.skipUnless(os.geteuid() == 0, "a private /etc/hosts needs root")
class TcpLine(unittest.TestCase):
    def test_a_name_whose_first_address_refuses_connects_at_the_next_and_gets_no_texts(self):
        server = KissServer(HELLO)
        self.addCleanup(server.close)
        hosts = tempfile.NamedTemporaryFile("w", prefix="orvanex-hosts-", delete=False)
        self.addCleanup(os.unlink, hosts.name)
        hosts.write("::1 localhost\n127.0.0.1 localhost\n")
        hosts.close()
        # The program sees its own /etc/hosts: localhost is ::1 first, then 127.0.0.1.
        prefix = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', hosts.name]
        s = Session(env={"ORVANEX_COM1": "tcp:localhost:%d" % server.port}, tnc=False, prefix=prefix)
        self.addCleanup(s.close)
        s.wait_for("Orvanex(tm) v1.02")
        s.send(" ")
        s.wait_for("C = Capture | Q = Quit")
        server.serve()
        s.wait_for("EA4ABC-7->CQ")
        self.assertEqual(server.collect(0.5), b"", "a KISS TCP server gets no start-up texts")
        self.assertEqual(s.row(1).strip(), "")
        s.send("q")
        s.wait_for("Exit to DOS? [Y/N]: ")
        s.send("y")
        s.wait_for("Put TNC in Command mode? [Y/N]: ")
        s.send("y")
        self.assertEqual(s.wait_exit(), 0)
        # The return to command mode is sent when the operator asks for it.
        self.assertEqual(server.collect(1), b"\xc0\xff\r")


class LineNotOpened(unittest.TestCase):
    def test_the_setting_and_the_reason_are_said_once_on_the_main_screen(self):
        folder = tempfile.mkdtemp(prefix="orvanex-e2e-")
        plain = os.path.join(folder, "plain-file")
        open(plain, "w").close()
        cases = [
            ("/dev/ttyUSB9", "COM1 line /dev/ttyUSB9: No such file or directory"),
            (plain, "COM1 line %s: Inappropriate ioctl for device" % plain),
            ("tcp:nohost", "COM1 line tcp:nohost: not of the form tcp:HOST:PORT"),
        ]
        for setting, words in cases:
            with self.subTest(setting=setting):
                s = Session(env={"ORVANEX_COM1": setting}, tnc=False, cwd=folder)
                try:
                    s.past_title()
                    s.settle(0.3)
                    self.assertEqual(s.row(1).rstrip(), words)
                    self.assertEqual([s.row(r).strip() for r in range(2, 23)], [""] * 21)
                    # Said once: a redrawn main screen has no word of it.
                    s.send("a")
                    s.wait_for(lambda: s.row(1).strip() == "", what="empty monitor window")
                    s.settle(0.3)
                    self.assertEqual(s.row(1).strip(), "")
                    self.assertEqual(s.quit(), 0)
                finally:
                    s.close()
        os.unlink(plain)
        os.rmdir(folder)


if __name__ == "__main__":
    unittest.main()
