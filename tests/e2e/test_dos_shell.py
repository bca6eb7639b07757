# SPDX-License-Identifier: GPL-3.0-or-later
"""The DOS shell as an operator types at it: keys typed ahead in one go reach each reader
in order, commands go to the interpreter as typed, and a SIGTERM or SIGHUP that comes
while a command runs ends the program as soon as the command is over."""

import os
import signal
import termios
import time
import unittest

from orvanex_session import KEYS, Session, ui

HELLO = ui("EA4ABC-7", "CQ", b"Hello\r")


def prompt(s):
    return s.dir + ">"


def descends_from(pid, ancestor):
    while pid > 1:
        if pid == ancestor:
            return True
        try:
            with open("/proc/%d/stat" % pid) as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError):
            return False
    return False


def wait_running(s, *argv, timeout=20):
    """Waits until the command typed at the prompt runs argv, a process of the program's."""
    wanted = ("\0".join(argv) + "\0").encode()
    deadline = time.monotonic() + timeout
    while True:
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % name, "rb") as f:
                    if f.read() != wanted:
                        continue
            except OSError:
                continue
            if descends_from(int(name), s.pid):
                return
        if time.monotonic() > deadline:
            raise AssertionError("%s did not start; screen:\n%s" % (" ".join(argv), s.text()))
        s.pump(0.01)


class TypedAhead(unittest.TestCase):
    def start(self, **kwargs):
        s = Session(args=["COM1:9600,N,8,1"], env={"COMSPEC": "/bin/sh"}, **kwargs)
        self.addCleanup(s.close)
        return s

    def test_f10_a_command_exit_and_a_capture_typed_in_one_write(self):
        s = self.start().past_title()
        s.send(KEYS["F10"] + b"echo hi\rexit\rcNAME\ry")
        s.wait_for("MODE = Capture")
        self.assertTrue(os.path.exists(s.path("NAME.RAW")))
        self.assertTrue(os.path.exists(s.path("NAME.ASC")))
        # Only the captures of NAME, nothing named after a key that went astray.
        self.assertEqual({name.split(".")[0] for name in os.listdir(s.dir)}, {"NAME"})
        s.send("a")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertEqual(s.quit(), 0)
        # The shell ran the command on the way: its output went to the terminal.
        self.assertIn(b"\r\nhi\r\n", s.output)

    def test_keys_typed_during_a_slow_start_go_to_the_shell_not_to_a_capture(self):
        s = self.start()
        s.wait_for("Orvanex(tm) v1.02")
        # The title's key, then F10 and a command, before the main screen has been drawn.
        s.send(b" " + KEYS["F10"] + b"echo hi\r")
        s.wait_for(lambda: s.text().count(prompt(s)) == 2, what="second prompt")
        self.assertIn(b"\r\nhi\r\n", s.output)
        self.assertEqual(os.listdir(s.dir), [])
        s.type_line("exit")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertEqual(os.listdir(s.dir), [])

    def test_keys_typed_before_the_program_took_the_terminal_keep_their_enter(self):
        # The program starts only once the keys are in: the terminal is still in its own
        # modes when they are typed, and its input processing makes each Enter a line feed.
        s = self.start(prefix=("sh", "-c", 'while [ ! -e typed ]; do sleep 0.02; done; exec "$0" "$@"'))
        s.send(b" " + KEYS["F10"] + b"echo hi\rexit\rcNAME\ry")
        time.sleep(0.2)
        with open(s.path("typed"), "w"):
            pass
        s.wait_for("MODE = Capture")
        self.assertEqual(sorted(os.listdir(s.dir)), ["NAME.ASC", "NAME.RAW", "NAME.TIM", "typed"])
        self.assertIn(b"\r\nhi\r\n", s.output)
        s.send("a")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertEqual(s.quit(), 0)

    def test_keys_typed_while_a_command_runs_are_the_next_prompt_s(self):
        s = self.start().past_title()
        s.send("F10")
        s.wait_for(prompt(s))
        s.type_line("sleep 1")
        wait_running(s, "sleep", "1")
        s.send(b"echo typed\rexit\r")  # while the command still runs
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertIn(b"\r\ntyped\r\n", s.output)
        self.assertEqual(s.quit(), 0)

    def test_the_prompt_line_echoes_edits_and_holds_127_characters(self):
        s = self.start().past_title()
        s.send("F10")
        s.wait_for(prompt(s))
        s.send(b"echo abX\x7fc")  # the terminal's Backspace is DEL
        s.wait_for(prompt(s) + "echo abc")
        s.send("\r")
        s.wait_for(lambda: s.row(3).rstrip() == "abc", what="command output")
        # Keys typed while the command still runs are the terminal's to echo: wait for the
        # prompt that follows it.
        s.wait_for(lambda: s.text().count(prompt(s)) == 2, what="second prompt")
        # The console's line reading takes 126 characters; the rest of the keys are ignored.
        s.type_line("echo " + "x" * 140)
        s.wait_for(lambda: s.text().count(prompt(s)) == 3, what="third prompt")
        self.assertIn(b"\r\n" + b"x" * 121 + b"\r\n", s.output)
        self.assertNotIn(b"x" * 122, s.output)
        s.type_line("exit")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")


class AsTyped(unittest.TestCase):
    def test_commands_keep_their_case_and_only_exit_in_any_case_returns(self):
        s = Session(args=["COM1:9600,N,8,1"], env={"COMSPEC": "/bin/sh"}).past_title()
        self.addCleanup(s.close)
        with open(s.path("Marker.txt"), "w"):
            pass
        s.send("F10")
        s.wait_for(prompt(s))
        s.type_line("ls")
        s.wait_for("Marker.txt")
        self.assertNotIn("not found", s.text())
        # A blank in front is not EXIT: the interpreter runs it, and the loop goes on.
        s.type_line(" exit")
        s.wait_for(lambda: s.text().count(prompt(s)) == 3, what="third prompt")
        s.type_line("Exit")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        for word in ("exit", "EXIT"):
            s.send("F10")
            s.wait_for(prompt(s))
            s.type_line(word)
            s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertEqual(s.quit(), 0)


class SignalsDuringACommand(unittest.TestCase):
    def start(self):
        s = Session(args=["COM1:9600,N,8,1"], env={"COMSPEC": "/bin/sh"}).past_title()
        self.addCleanup(s.close)
        return s

    def test_sigterm_and_sighup_are_held_until_the_command_ends(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                s = self.start()
                s.send("F10")
                s.wait_for(prompt(s))
                s.type_line("sleep 1.5; echo slept")
                wait_running(s, "sleep", "1.5")
                s.signal(sig)
                time.sleep(0.3)
                self.assertFalse(s.exited(), "the signal did not wait for the command")
                self.assertEqual(s.wait_exit(), 255)
                self.assertIn(b"^C\r", s.output[s.output.index(b"\r\nslept\r\n"):])
                modes = termios.tcgetattr(s.fd)
                self.assertTrue(modes[3] & termios.ICANON and modes[3] & termios.ECHO, "terminal not restored")
                s.close()

    def test_ctrl_c_typed_at_the_keyboard_ends_the_command_and_the_shell_goes_on(self):
        s = self.start()
        s.send("F10")
        s.wait_for(prompt(s))
        s.type_line("sleep 30")
        wait_running(s, "sleep", "30")
        started = time.monotonic()
        s.send(b"\x03")
        s.wait_for(lambda: s.text().count(prompt(s)) == 2, what="next prompt")
        self.assertLess(time.monotonic() - started, 10)
        self.assertFalse(s.exited())
        s.tnc.write(HELLO)
        s.type_line("exit")
        s.wait_for("EA4ABC-7->CQ")
        self.assertEqual(s.quit(), 0)


if __name__ == "__main__":
    unittest.main()
