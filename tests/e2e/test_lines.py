# SPDX-License-Identifier: GPL-3.0-or-later
"""The line side as an operator sets it up: a KISS TCP server is spoken to in KISS alone,
at every address its name has, and a line that cannot be opened is said on the main
screen, once; so is each outage of a line that goes down, and its end."""

import os
import select
import shutil
import socket
import tempfile
import time
import unittest

from orvanex_session import Session, Tnc, ui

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


def monitor_rows(s):
    """The monitor window's rows that hold something, top to bottom."""
    return [s.row(r).rstrip() for r in range(1, 23) if s.row(r).strip()]


class LineDown(unittest.TestCase):
    def start(self, setting):
        s = Session(env={"ORVANEX_COM1": setting}, tnc=False)
        self.addCleanup(s.close)
        return s

    def test_a_tcp_line_that_cannot_connect_says_why_once_and_when_it_is_connected(self):
        try:
            socket.getaddrinfo("no-such-host.invalid", 8001, type=socket.SOCK_STREAM)
            self.fail("no-such-host.invalid resolves")
        except socket.gaierror as error:
            not_known = error.strerror
        server = KissServer(HELLO)
        self.addCleanup(server.close)
        server.listener.close()  # nobody listens on its port for now
        line = "tcp:127.0.0.1:%d" % server.port
        cases = [("tcp:no-such-host.invalid:8001", not_known), (line, "Connection refused")]
        sessions = []
        for setting, words in cases:
            s = self.start(setting)
            s.past_title()
            said = "COM1 line %s: %s" % (setting, words)
            s.wait_for(lambda: monitor_rows(s) == [said], what=repr(said))
            sessions.append(s)
        time.sleep(1.0)  # attempts at 100, 200, 400 ms... each failing the same way
        for (setting, words), s in zip(cases, sessions):
            with self.subTest(setting=setting):
                s.settle(0.2)
                self.assertEqual(monitor_rows(s), ["COM1 line %s: %s" % (setting, words)], "said once")

        s = sessions[1]
        server.listener = socket.create_server(("127.0.0.1", server.port))
        server.serve()
        s.wait_for("Hello")
        rows = monitor_rows(s)
        self.assertEqual(rows[:2], ["COM1 line %s: Connection refused" % line, "COM1 line %s: connected" % line])
        self.assertIn("EA4ABC-7->CQ", rows[2])
        server.close()
        s.wait_for(lambda: monitor_rows(s)[-1] == "COM1 line %s: Connection refused" % line,
                   what="the next outage")
        s.settle(0.5)
        self.assertEqual(sum(1 for row in monitor_rows(s) if "Connection refused" in row), 2)
        self.assertEqual(s.quit(), 0)

    def test_a_pseudo_terminal_tnc_restarted_behind_its_link_is_opened_again(self):
        """The TNC's pseudo-terminal closes and a new one is made behind the same link, as
        a software TNC started again with -p does: said once, the link opened again."""
        folder = tempfile.mkdtemp(prefix="orvanex-e2e-")
        link = os.path.join(folder, "kisstnc")
        first = Tnc()
        self.addCleanup(first.close)
        self.addCleanup(shutil.rmtree, folder, True)
        os.symlink(first.path, link)
        s = self.start(link)
        s.past_title()
        first.write(HELLO)
        s.wait_for("Hello")
        first.close()
        s.wait_for(lambda: monitor_rows(s)[-1] == "COM1 line %s: hung up" % link, what="hung up")
        time.sleep(1.0)  # the link names a pseudo-terminal that is gone, again and again
        second = Tnc()
        self.addCleanup(second.close)
        os.unlink(link)
        os.symlink(second.path, link)
        s.wait_for(lambda: monitor_rows(s)[-1] == "COM1 line %s: open again" % link, what="open again")
        second.write(ui("EA4ABC-7", "CQ", b"again\r"))
        s.wait_for("again")
        rows = monitor_rows(s)
        self.assertEqual([row for row in rows if row.startswith("COM1 line")],
                         ["COM1 line %s: hung up" % link, "COM1 line %s: open again" % link])
        self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main()
