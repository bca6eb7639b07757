# SPDX-License-Identifier: GPL-3.0-or-later
"""The operator's commands end to end: captures, telemetry mode, replay, heard list,
DOS shell and the quit dialog, with the files each flow writes compared byte for byte."""

import os
import re
import shutil
import stat
import tempfile
import time
import unittest

from orvanex_session import OnTheMainScreen, Session, tlm_info, ui

TIME_RE = rb"[A-Z][a-z]{2} \d\d-[A-Z][a-z]{2}-\d\d \d\d:\d\d:\d\d"
HELLO = ui("EA4ABC-7", "CQ", b"Hello\r")
VESKA_TLM = ui("VESKA", "TLM", tlm_info([100 + k for k in range(61)]))
FOREIGN_TLM = ui("EB1XYZ", "TLM", tlm_info([7] * 61))


def monitor_re(line):
    """A monitor line's bytes with the date and time left open."""
    head, tail = line.split(b"@")
    return re.escape(head) + TIME_RE + re.escape(tail)


class Flows(OnTheMainScreen):
    def start_capture(self, name, ascii_answer):
        self.s.send("c")
        self.answer("Input RAW dump file: ", name + "\r")
        self.answer("Capture ASCII on file? [Y/N]; ", ascii_answer)
        self.s.wait_for("MODE = Capture")

    def test_capture_writes_raw_and_ascii_and_appends_on_the_second_run(self):
        s = self.s
        self.start_capture("PASS1.DAT", "y")
        status = s.row(25)
        self.assertRegex(status, r'^MODE = Capture - Press "A" to exit\. Disk free = \d+ Bytes\. +$')
        self.assertEqual(len(status.rstrip()) <= 79, True)
        self.assertEqual((s.cell(1, 25).fg, s.cell(1, 25).bg), ("black", "white"))  # ANSI 7: light grey
        s.tnc.write(HELLO)
        s.wait_for("EA4ABC-7->CQ: <PID: AX.25>")
        s.wait_for("Hello")
        s.send("a")
        s.wait_for(lambda: "C = Capture | Q = Quit" in s.row(25), what="menu bar")
        self.assertEqual(s.file("PASS1.RAW"), HELLO)
        asc = s.file("PASS1.ASC")
        self.assertRegex(asc, b"^\r\n" + monitor_re(b"EA4ABC-7->CQ: <PID: AX.25> @ <UI C>: ") + b"\r\nHello\r\n\r\n$")
        # A second capture with the same name keeps the first one's bytes in front.
        self.start_capture("PASS1", "n")
        s.tnc.write(HELLO)
        s.wait_for(lambda: s.text().count("EA4ABC-7->CQ") >= 1 and "Hello" in s.text(), what="frame")
        s.send("a")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertEqual(s.file("PASS1.RAW"), HELLO + HELLO)
        self.assertEqual(s.file("PASS1.ASC"), asc)

    def test_telemetry_mode_draws_pages_and_logs_them_and_esc_returns_to_lines(self):
        s = self.s
        s.send("t")
        self.answer("Input RAW dump file: ", "PASS2\r")
        self.answer("Capture ASCII on file? [Y/N]; ", "n")
        self.answer("Decode TLM on file? [Y/N]; ", "Y")
        self.answer("Capture WOD on file? [Y/N]; ", "y")
        s.wait_for('Press "A" for Abort TLM.')
        self.assertEqual(s.row(25)[55:79], 'Press "A" for Abort TLM.')
        s.tnc.write(ui("VESKA", "TIME", b"PHT: 20/12/26 10:00:00\r\n"))
        s.tnc.write(ui("VESKA", "WOD", bytes([1, 0, 0, 0, 10, 11, 12, 13, 14, 15])))
        s.tnc.write(VESKA_TLM)
        s.wait_for("   VESKA PHT: 20/12/26 10:00:00")
        self.assertTrue(s.row(2).startswith("Rx D DISC       "))
        self.assertTrue(s.row(23).startswith("Bat Ch Cur = "))
        self.assertNotIn("VESKA->TLM", s.text())
        # Esc ends the view only: monitor lines now go above the hint.
        s.send("ESC")
        time.sleep(0.3)  # a lone Esc is a key only after the escape delay
        s.tnc.write(HELLO)
        s.wait_for("EA4ABC-7->CQ")
        self.assertIn('Press "A" for Abort TLM.', s.row(25))
        s.send("a")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        tlm = s.file("PASS2.TLM").split(b"\r\n")
        self.assertEqual(tlm[0], b"   VESKA PHT: 20/12/26 10:00:00")
        self.assertEqual(len(tlm), 25)  # 23 page lines, the empty line, and after the last CR LF
        self.assertEqual(tlm[23:], [b"", b""])
        self.assertEqual(s.file("PASS2.WOD"), b"  1  10  11  12  13  14  15\r\nChannel-Non-register WODCH\r\n")
        self.assertGreater(len(s.file("PASS2.RAW")), 126)

    def test_foreign_telemetry_ends_the_live_mode_with_a_notice(self):
        s = self.s
        s.send("t")
        self.answer("Input RAW dump file: ", "PASS3\r")
        for prompt in ("Capture ASCII", "Decode TLM", "Capture WOD"):
            self.answer(prompt, "n")
        s.wait_for('Press "A" for Abort TLM.')
        s.tnc.write(FOREIGN_TLM)
        s.wait_for("Sorry this version support VESKA only... Press any key.")
        self.assertEqual(s.row(14)[12:67], "Sorry this version support VESKA only... Press any key.")
        s.send(" ")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")

    def test_heard_list_and_clear_window(self):
        s = self.s
        s.tnc.write(HELLO + ui("EA4ABC-3", "CQ", b"again") + ui("VESKA", "TIME", b"x"))
        s.wait_for("VESKA->TIME")
        s.send("F3")
        s.wait_for("MHeard: VESKA EA4ABC ")
        s.send("ALT_C")
        s.wait_for(lambda: all(s.row(r).strip() == "" for r in range(1, 23)), what="cleared window")

    def test_f3_counts_garbled_escapes_below_the_heard_list(self):
        s = self.s
        s.tnc.write(HELLO)
        s.wait_for("EA4ABC-7->CQ")
        s.send("F3")
        s.wait_for("MHeard: EA4ABC ")
        s.settle()
        self.assertNotIn("KISS escape errors", s.text())  # nothing lost: the screen as ever
        s.tnc.write(ui("EA4ABC", "CQ", b"x")[:-1] + b"\xdb\x41\xc0")  # FESC, then neither code
        s.wait_for("ERROR en PROTOCOLO KISS")
        s.send("F3")
        s.wait_for("Ring drops: 0  KISS escape errors: 1")

    def test_replay_pauses_at_each_page_and_esc_at_the_second_aborts(self):
        s = self.s
        pages = [ui("VESKA", "TLM", tlm_info([n * 10 + k % 5 for k in range(61)])) for n in range(3)]
        with open(s.path("DUMP.RAW"), "wb") as f:
            f.write(HELLO + pages[0] + pages[1] + pages[2])
        s.send("f")
        self.answer("Input Raw data file to read: ", "DUMP.TXT\r")
        self.answer("Decode TLM on file? [Y/N]; ", "y")
        self.answer("Capture WOD on file? [Y/N]; ", "n")
        s.wait_for("Bat Ch Cur = ")
        self.assertEqual(s.row(25)[45:79], 'Any key to continue, "Esc" Abort. ')
        first = s.row(3)
        s.send(" ")
        s.wait_for(lambda: s.row(3) != first, what="second page")
        s.send("ESC")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertEqual(s.file("DUMP.TLM").count(b"   VESKA PHT: No registrado\r\n"), 2)
        self.assertNotIn("EA4ABC", s.text())

    def test_replay_to_the_end_and_a_missing_dump(self):
        s = self.s
        open(s.path("EMPTY.RAW"), "wb").close()
        s.send("F")
        self.answer("Input Raw data file to read: ", "EMPTY\r")
        self.answer("Decode TLM", "n")
        self.answer("Capture WOD", "n")
        s.wait_for("  File end, Any key to continue.  ")
        self.assertEqual(s.row(25)[45:79], "  File end, Any key to continue.  ")
        s.send(" ")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        s.send("f")
        self.answer("Input Raw data file to read: ", "NOSUCH\r")
        self.answer("Decode TLM", "n")
        self.answer("Capture WOD", "y")
        s.wait_for("File not found. Press Any Key.")
        self.assertEqual(s.row(12)[23:53], "File not found. Press Any Key.")
        s.send(" ")
        s.wait_for(lambda: "File not found" not in s.text(), what="monitor screen")
        self.assertEqual(s.file("NOSUCH.WOD"), b"Channel-Non-register WODCH\r\n")

    def test_rejected_names(self):
        s = self.s
        for name in ("..\\PASS1", "", " PASS"):
            with self.subTest(name=name):
                s.send("c")
                self.answer("Input RAW dump file: ", name + "\r")
                s.wait_for("Error on Name RAW, Press any key.")
                self.assertEqual(s.row(12)[22:55], "Error on Name RAW, Press any key.")
                s.send(" ")
                s.wait_for(lambda: "Error on Name" not in s.text(), what="cleared prompt")
        self.assertEqual([f for f in os.listdir(s.dir)], [])

    def test_quit_answered_no_keeps_running_and_f9_answers_no_then_starts_a_capture(self):
        s = self.s
        s.send("q")
        self.answer("Exit to DOS? [Y/N]: ", "n")
        s.wait_for(lambda: "C = Capture" in s.row(25) and "Exit to DOS" not in s.text(), what="menu")
        s.send("q")
        self.answer("Exit to DOS? [Y/N]: ", "F9")
        s.wait_for("Input RAW dump file: ")
        s.send("\r")  # an empty name is refused
        s.wait_for("Error on Name RAW")
        s.send(" ")
        s.send("q")
        self.answer("Exit to DOS? [Y/N]: ", "y")
        sent = len(s.tnc.poll())
        self.answer("Put TNC in Command mode? [Y/N]: ", "n")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(len(s.tnc.poll()), sent)

    def test_bytes_sent_while_a_prompt_holds_the_loop_are_decoded_afterwards_in_order(self):
        s = self.s
        s.send("c")
        s.wait_for("Input RAW dump file: ")
        frames = [ui("EA%dAA" % (n % 10), "CQ", b"frame %03d" % n) for n in range(60)]
        s.tnc.write(b"".join(frames))
        s.type_line("HELD")
        self.answer("Capture ASCII on file? [Y/N]; ", "n")
        s.wait_for("frame 059", timeout=10)
        s.send("a")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        self.assertEqual(s.file("HELD.RAW"), b"".join(frames))


class DosShell(unittest.TestCase):
    def session(self, comspec):
        s = Session(args=["COM1:9600,N,8,1"], env={"COMSPEC": comspec}).past_title()
        self.addCleanup(s.close)
        return s

    def test_commands_run_as_typed_and_exit_returns(self):
        folder = tempfile.mkdtemp(prefix="orvanex-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        script = os.path.join(folder, "interp.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%s|" "$@" >> "$(dirname "$0")/args.log"\necho ran\n')
        os.chmod(script, stat.S_IRWXU)
        s = Session(args=["COM1:9600,N,8,1"], env={"COMSPEC": script}, cwd=folder).past_title()
        self.addCleanup(s.close)
        s.send("F10")
        s.wait_for("Type EXIT to return to ORVANEX.")
        s.wait_for(folder + ">")
        s.type_line("echo hello")
        s.wait_for("ran")
        s.tnc.write(HELLO)  # arrives while the shell holds the loop
        s.type_line("Exit")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")
        s.wait_for("EA4ABC-7->CQ")
        self.assertEqual(s.file("args.log"), b"-c|echo hello|")

    def test_an_empty_comspec_counts_as_unset(self):
        folder = tempfile.mkdtemp(prefix="orvanex-e2e-")
        self.addCleanup(shutil.rmtree, folder, True)
        script = os.path.join(folder, "interp.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\necho "ran by SHELL"\n')
        os.chmod(script, stat.S_IRWXU)
        for comspec, shell, says in (("", script, "ran by SHELL"), ("", "", "rAn")):
            with self.subTest(comspec=comspec, shell=shell):
                s = Session(args=["COM1:9600,N,8,1"], env={"COMSPEC": comspec, "SHELL": shell}).past_title()
                self.addCleanup(s.close)
                s.send("F10")
                s.wait_for("Type EXIT to return to ORVANEX.")
                s.type_line("printf 'r%sn' A")  # its output is not the line typed
                s.wait_for(says)
                self.assertNotIn("Could not execute COMMAND.COM", s.text())
                s.type_line("EXIT")
                s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")

    def test_an_interpreter_that_cannot_run(self):
        s = self.session("/nonexistent/COMMAND.COM")
        s.send("F10")
        s.wait_for("Type EXIT to return to ORVANEX.")
        s.type_line("dir")
        s.wait_for("Could not execute COMMAND.COM")
        s.type_line("EXIT")
        s.wait_for(lambda: "C = Capture" in s.row(25), what="menu bar")


if __name__ == "__main__":
    unittest.main()
