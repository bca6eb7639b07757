# SPDX-License-Identifier: GPL-3.0-or-later
"""`orvanex --help` and `orvanex --version`: answered on stdout with exit code 0 before
anything else runs (no terminal needed, no line opened); every other first parameter is
the port parameter, as before."""

import os
import re
import socket
import subprocess
import unittest

from orvanex_session import BINARY, Session

SOURCE_DIR = os.environ.get("ORVANEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(orvanex VERSION (\S+)", f.read()).group(1)


class HelpAndVersion(unittest.TestCase):
    def run_without_terminal(self, argument, stdout=subprocess.PIPE):
        """The program with pipes for its standard files and no TERM, COM1 pointed at a
        listening TCP socket that records any connection."""
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        listener.settimeout(0.3)
        environment = {k: v for k, v in os.environ.items() if k != "TERM"}
        environment["ORVANEX_COM1"] = "tcp:127.0.0.1:%d" % listener.getsockname()[1]
        run = subprocess.run([BINARY, argument], stdin=subprocess.DEVNULL, stdout=stdout,
                             stderr=subprocess.PIPE, env=environment, timeout=10)
        try:
            listener.accept()
            self.fail("the program opened its line")
        except socket.timeout:
            pass
        return run

    def test_help_tells_the_columns_settings_keys_files_and_exit_codes(self):
        run = self.run_without_terminal("--help")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, b"")
        text = run.stdout.decode("ascii")
        self.assertTrue(text.startswith("Usage: orvanex [COMn:RATE,P,D,S]\n"), text)
        for needed in ["  4      port 1 to 4", "  6-9    line speed", "  11     parity",
                       "  13     data bits", "  15     stop bits", "ORVANEX_COMn",
                       "tcp:127.0.0.1:8001", "/dev/ttyS0", "COMSPEC", "  F10 ", "  Alt-C ",
                       "NAME.RAW", "NAME.TIM", "NAME.ASC", "NAME.TLM", "NAME.WOD", "255",
                       "Runtime error", "  Q      quit"]:
            self.assertIn(needed, text)
        for key in "CTAF":
            self.assertRegex(text, r"\n  %s  " % key)
        self.assertEqual([line for line in text.splitlines() if len(line) > 79], [])
        # No terminal was set up: not a single escape sequence.
        self.assertNotIn("\x1b", text)

    def test_version(self):
        run = self.run_without_terminal("--version")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, b"orvanex %s\n" % project_version().encode())

    def test_a_full_standard_output_is_said_and_ends_with_one(self):
        with open("/dev/full", "wb") as full:
            run = self.run_without_terminal("--help", stdout=full)
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"cannot write to standard output", run.stderr)

    def test_other_first_parameters_are_the_port_parameter(self):
        for argument in ["-h", "--HELP", "--help=1", "--versions", " --help"]:
            with self.subTest(argument=argument):
                s = Session(args=[argument])
                try:
                    self.assertEqual(s.wait_exit(), 0)
                    self.assertEqual(s.row(1).rstrip(),
                                     "Error on Port Number (ONLY COM1, COM2, COM3 or COM4)")
                finally:
                    s.close()

    def test_help_as_a_later_parameter_is_ignored_like_any_other(self):
        s = Session(args=["COM1:9600,N,8,1", "--help"]).past_title()
        try:
            self.assertIn("C = Capture", s.row(25))
            self.assertEqual(s.quit(), 0)
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main()
