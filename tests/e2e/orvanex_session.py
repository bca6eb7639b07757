# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the built program in a real 80x25 pseudo-terminal, as an operator meets it.

The screen is read through pyte (a terminal emulator), glyphs and colours. The TNC side
is a pseudo-terminal pair that the test holds; the program opens its slave through
ORVANEX_COM1.
"""

import fcntl
import os
import pty
import select
import shutil
import signal
import sys
import struct
import tempfile
import termios
import time
import unittest

import pyte

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools"))
import ax25  # noqa: E402

BINARY = os.environ.get("ORVANEX_BINARY", os.path.join(os.path.dirname(__file__), "../../build/orvanex"))

KEYS = {
    "F3": b"\x1bOR",
    "F9": b"\x1b[20~",
    "F10": b"\x1b[21~",
    "ALT_C": b"\x1bc",
    "ESC": b"\x1b",
    "ENTER": b"\r",
}


class XtermScreen(pyte.Screen):
    """pyte's screen with the xterm sequences that ncurses uses for xterm-256color and
    pyte lacks: scroll up and down (SU, SD) and repeat the last character (REP)."""

    last_drawn = " "

    def draw(self, data):
        if data:
            self.last_drawn = data[-1]
        super().draw(data)

    def _scroll(self, count, at_top):
        top, bottom = self.margins or pyte.screens.Margins(0, self.lines - 1)
        y = self.cursor.y
        for _ in range(max(count or 1, 1)):
            self.cursor.y = top if at_top else bottom
            self.reverse_index() if at_top else self.index()
        self.cursor.y = y

    def scroll_up(self, count=None, *args, **kwargs):
        self._scroll(count, at_top=False)

    def scroll_down(self, count=None, *args, **kwargs):
        self._scroll(count, at_top=True)

    def repeat_last(self, count=None, *args, **kwargs):
        self.draw(self.last_drawn * max(count or 1, 1))


class XtermStream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, S="scroll_up", T="scroll_down", b="repeat_last")


class Tnc:
    """The TNC end of a pseudo-terminal line."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        attrs = termios.tcgetattr(self.slave)
        attrs[3] &= ~(termios.ECHO | termios.ICANON)
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.received = bytearray()

    def write(self, data):
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.master, view)
                view = view[n:]
            except BlockingIOError:
                select.select([], [self.master], [], 1)

    def poll(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                return bytes(self.received)
            if not chunk:
                return bytes(self.received)
            self.received += chunk

    def wait_received(self, length, timeout=5):
        deadline = time.monotonic() + timeout
        while len(self.poll()) < length and time.monotonic() < deadline:
            time.sleep(0.01)
        return bytes(self.received)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class Session:
    def __init__(self, args=(), env=None, cwd=None, tnc=True, columns=80, rows=25, prefix=()):
        self.tnc = Tnc() if tnc else None
        self.own_dir = cwd is None
        self.dir = cwd or tempfile.mkdtemp(prefix="orvanex-e2e-")
        self.screen = XtermScreen(columns, rows)
        self.stream = XtermStream(self.screen)
        self.output = bytearray()
        self.exit_code = None
        environment = dict(os.environ)
        environment.update({"TERM": "xterm-256color", "LANG": "C.UTF-8", "ESCDELAY": "25"})
        if self.tnc:
            environment["ORVANEX_COM1"] = self.tnc.path
        environment.update(env or {})
        pid, fd = pty.fork()
        if pid == 0:
            try:
                # The size is set before the program starts: set from the parent after the
                # fork, it could come after the program has read a terminal of 0 by 0.
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
                os.chdir(self.dir)
                argv = [*prefix, BINARY, *args]
                os.execvpe(argv[0], argv, environment)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        os.set_blocking(fd, False)

    # --- the terminal ---
    def pump(self, timeout=0.05):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        if not data:
            return False
        self.output += data
        self.stream.feed(data)
        return True

    def row(self, number):
        """Screen row number (1..25) as text of 80 characters."""
        line = self.screen.buffer[number - 1]
        return "".join(line[col].data for col in range(self.screen.columns))

    def cell(self, column, row):
        return self.screen.buffer[row - 1][column - 1]

    def text(self):
        return "\n".join(self.row(r) for r in range(1, self.screen.lines + 1))

    def wait_for(self, predicate, timeout=5, what="condition"):
        if isinstance(predicate, str):
            needle = predicate
            predicate = lambda: needle in self.text()
            what = repr(needle)
        deadline = time.monotonic() + timeout
        while True:
            if predicate():
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}; screen:\n{self.text()}")
            self.pump(0.02)
            if self.exited():
                self.drain()
                if predicate():
                    return
                raise AssertionError(f"program ended ({self.exit_code}) before {what}; screen:\n{self.text()}")

    def settle(self, quiet=0.15, timeout=5):
        """Reads until the program has written nothing for a moment."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.pump(quiet):
                return

    def drain(self):
        while self.pump(0.05):
            pass

    def send(self, data):
        if isinstance(data, str):
            data = KEYS.get(data, data.encode())
        os.write(self.fd, data)

    def type_line(self, text):
        self.send(text.encode() + b"\r")

    # --- the process ---
    def exited(self):
        if self.exit_code is not None:
            return True
        pid, status = os.waitpid(self.pid, os.WNOHANG)
        if pid == 0:
            return False
        self.exit_code = os.waitstatus_to_exitcode(status)
        return True

    def wait_exit(self, timeout=10):
        deadline = time.monotonic() + timeout
        while not self.exited():
            if time.monotonic() > deadline:
                raise AssertionError(f"program did not end; screen:\n{self.text()}")
            self.pump(0.02)
        self.drain()
        return self.exit_code

    def signal(self, sig):
        os.kill(self.pid, sig)

    def close(self):
        if not self.exited():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        try:
            os.close(self.fd)
        except OSError:
            pass
        if self.tnc:
            self.tnc.close()
        if self.own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def file(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def path(self, name):
        return os.path.join(self.dir, name)

    def quit(self):
        """Q, Y, then N (the TNC stays in KISS mode); gives the exit code."""
        self.send("q")
        self.wait_for("Exit to DOS? [Y/N]: ")
        self.send("y")
        self.wait_for("Put TNC in Command mode? [Y/N]: ")
        self.send("n")
        return self.wait_exit()

    # --- the usual first steps ---
    def past_title(self):
        """Waits for the title, presses a key and waits for the main screen."""
        self.wait_for("Orvanex(tm) v1.02")
        self.send(" ")
        self.wait_for("C = Capture | Q = Quit")
        return self



def ui(source, destination, info, digis=(), pid=0xF0):
    """A KISS-wrapped UI frame, as a TNC sends it; calls as 'CALL' or 'CALL-n'."""
    frame = ax25.Frame(
        dest=ax25.parse_call(destination),
        src=ax25.parse_call(source),
        digis=tuple((*ax25.parse_call(d.rstrip("*")), d.endswith("*")) for d in digis),
        pid=pid,
        info=info,
    )
    return ax25.kiss_wrap(ax25.encode(frame))


def tlm_info(values):
    """A 126-byte telemetry field: four unused bytes, then (channel, value) pairs."""
    assert len(values) == 61
    return b"TLM:" + b"".join(bytes([k + 32, v]) for k, v in enumerate(values))


class OnTheMainScreen(unittest.TestCase):
    """A test that begins on the main screen of a program on COM1, its start-up texts sent."""

    def setUp(self):
        self.s = Session(args=["COM1:9600,N,8,1"]).past_title()
        self.addCleanup(self.s.close)
        self.s.tnc.wait_received(21)

    def answer(self, prompt, keys):
        self.s.wait_for(prompt)
        self.s.send(keys)
