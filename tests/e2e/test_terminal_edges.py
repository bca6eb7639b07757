# SPDX-License-Identifier: GPL-3.0-or-later
"""The terminal at its edges: a locale that is not UTF-8, terminals that cannot carry the
screen, terminfo padding, and a shell command that leaves the terminal changed."""

import os
import pty
import re
import select
import signal
import time
import unittest

from orvanex_session import Session, ui

C1 = re.compile(rb"[\x80-\x9f]")
# Frame text that a terminal honouring 8-bit controls would run once the program wrote
# its glyphs in UTF-8 (0xBE in UTF-8 holds 9Bh, the 8-bit CSI, after E2 95): clear the
# screen, then write at row 1.
FAKE = b"\xbe2J\xbe1;1H*** FAKE ***"


class NotUtf8Locale(unittest.TestCase):
    def setUp(self):
        self.s = Session(args=["COM1:9600,N,8,1"], env={"LANG": "C", "LC_ALL": "C"})
        self.addCleanup(self.s.close)
        # The terminal too speaks the locale's set, not UTF-8 (ESC % @), so that it honours
        # the line-drawing set's switches.
        self.s.stream.feed(b"\x1b%@")
        self.s.past_title()

    def test_no_c1_byte_reaches_the_terminal_and_the_lines_are_line_drawing(self):
        s = self.s
        s.tnc.write(ui("EA4ABC", "CQ", FAKE))
        s.tnc.write(ui("EA4ABC", "CQ", b"caf\x82 " + bytes(range(0x80, 0x100))))
        s.wait_for("*** FAKE ***")
        s.settle()
        self.assertIsNone(C1.search(bytes(s.output)), "a C1 byte was written")
        # The double line under the monitor window, drawn with the terminal's own line.
        self.assertEqual(s.row(23), "\u2500" * 79 + " ")
        self.assertIn("C = Capture | Q = Quit", s.row(25))
        self.assertIn("EA4ABC->CQ", s.text())
        # The frame text in its place, its glyphs as ASCII or line drawing.
        fake = next(r for r in range(1, 23) if "*** FAKE ***" in s.row(r))
        self.assertGreater(fake, 1)
        self.assertIn("\u25182J\u25181;1H*** FAKE ***", s.row(fake))
        self.assertIn("cafe ", s.text())
        self.assertEqual(s.quit(), 0)
        self.assertIsNone(C1.search(bytes(s.output)))

    def test_the_dos_shell_screen_writes_no_c1_byte(self):
        s = self.s
        s.send("F10")
        s.wait_for("Type EXIT to return to ORVANEX.")
        s.type_line("printf 'ok\\n'")
        s.wait_for("ok")
        s.type_line("exit")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertEqual(s.row(23), "\u2500" * 79 + " ")
        self.assertIsNone(C1.search(bytes(s.output)))


def run_with_term(term):
    """The program in a pseudo-terminal with TERM as given (None: unset); its output and
    exit code."""
    environment = {k: v for k, v in os.environ.items() if k != "TERM"}
    environment.update({"LANG": "C.UTF-8", "ORVANEX_COM1": "/dev/null"})
    if term is not None:
        environment["TERM"] = term
    binary = os.environ.get("ORVANEX_BINARY", os.path.join(os.path.dirname(__file__), "../../build/orvanex"))
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execve(binary, [binary], environment)
        finally:
            os._exit(127)
    output = b""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if not select.select([fd], [], [], 0.1)[0]:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    else:
        os.kill(pid, signal.SIGKILL)  # it took the terminal instead of refusing it
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return output.decode(), os.waitstatus_to_exitcode(status)


class TerminalThatCannotServe(unittest.TestCase):
    def test_each_is_named_with_what_would_serve_before_the_run_time_error(self):
        serves = "run it in xterm, tmux or the Linux console"
        cases = [
            ("dumb", 'orvanex: the terminal "dumb" cannot place the cursor; ' + serves),
            (None, "orvanex: TERM is unset or empty, so the terminal is not known; " + serves),
            ("", "orvanex: TERM is unset or empty, so the terminal is not known; " + serves),
            ("nosuchterm", 'orvanex: the terminal "nosuchterm" is not known here (no terminfo entry); '
             + serves + ", or set TERM to one that is"),
            # A TERM that holds control bytes is shown escaped, never sent to the terminal.
            ("\x1b[6n\x07", 'orvanex: the terminal "\\x1b[6n\\x07" is not known here (no terminfo entry); '
             + serves + ", or set TERM to one that is"),
        ]
        for term, said in cases:
            with self.subTest(term=term):
                output, code = run_with_term(term)
                self.assertEqual(code, 25)
                lines = output.splitlines()
                self.assertEqual(len(lines), 2, output)
                self.assertEqual(lines[0], said)
                self.assertRegex(lines[1], r"^Runtime error 025 at [0-9A-F]{4}:[0-9A-F]{4}\.$")


class TerminfoPadding(unittest.TestCase):
    def test_vt100_padding_never_shows_as_text(self):
        s = Session(args=["COM1:9600,N,8,1"], env={"TERM": "vt100"}).past_title()
        self.addCleanup(s.close)
        s.send("F10")
        s.wait_for("Type EXIT to return to ORVANEX.")
        s.settle()
        self.assertTrue(s.row(1).startswith("Type EXIT to return to ORVANEX."), s.row(1))
        s.type_line("EXIT")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertEqual(s.quit(), 0)
        self.assertNotIn(b"$<", bytes(s.output))


class ShellCommandLeavesTheTerminalChanged(unittest.TestCase):
    def test_a_hidden_cursor_is_shown_again_after_the_command_and_after_exit(self):
        s = Session(args=["COM1:9600,N,8,1"], env={"COMSPEC": "/bin/sh"}).past_title()
        self.addCleanup(s.close)
        s.send("F10")
        s.wait_for("Type EXIT to return to ORVANEX.")
        s.type_line("printf '\\033[?25l'; echo hidden")
        s.wait_for("hidden")
        s.wait_for(lambda: s.text().count("Type EXIT to return to ORVANEX.") == 2, what="next prompt")
        s.settle()
        self.assertIn(b"\x1b[?25l", bytes(s.output))  # the command did hide it
        self.assertFalse(s.screen.cursor.hidden, "the cursor stayed hidden at the prompt")
        s.type_line("printf '\\033[?25l\\033[5;10r'; echo again")
        s.wait_for("again")
        s.type_line("EXIT")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        s.settle()
        self.assertFalse(s.screen.cursor.hidden, "the cursor stayed hidden")
        # The scrolling region the command set is gone: frames scroll in the monitor window.
        s.tnc.write(b"".join(ui("EA4AB%d" % (n % 10), "CQ", b"line %02d" % n) for n in range(30)))
        s.wait_for("line 29")
        s.settle()
        self.assertEqual(s.row(23), "\u2550" * 79 + " ")
        self.assertIn("C = Capture | Q = Quit", s.row(25))


if __name__ == "__main__":
    unittest.main()
