# SPDX-License-Identifier: GPL-3.0-or-later
"""orvanex-log, the unattended station, against a pseudo-terminal TNC, a KISS TCP server
that goes away and comes back, and Dire Wolf: what it records is what was sent, its
day's files are what orvanex-decode makes of the day's .RAW, and it lives through
reconnects, a day change, SIGHUP, SIGTERM and a full disk."""

import functools
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from direwolf_peer import DirewolfPeer
from orvanex_session import BINARY, Tnc, ax25, ui

SOURCE_DIR = os.environ.get("ORVANEX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
BUILD_DIR = os.path.dirname(os.path.abspath(BINARY))
LOG = os.path.join(BUILD_DIR, "orvanex-log")
DECODE = os.path.join(BUILD_DIR, "orvanex-decode")
START_UP_TEXTS = b"\x03KISS ON\rRESTART\r\x1b@K\r"
DAY_RE = re.compile(r"^\d{4}-\d\d-\d\d$")


@functools.cache
def sample_pass():
    """The recorded pass the server sends, read once."""
    with open(os.path.join(SOURCE_DIR, "samples/sample_pass.kiss"), "rb") as f:
        return f.read()


FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


def frames_of(stream):
    """The stream cut after each FEND that closes a frame (C0 00 ... C0)."""
    pieces, start = [], 0
    for at in range(1, len(stream)):
        if stream[at] == ax25.FEND and stream[at - 1] != ax25.FEND and at > start:
            pieces.append(stream[start : at + 1])
            start = at + 1
    if start < len(stream):
        pieces.append(stream[start:])
    return pieces


def fake_clock(setting):
    """The environment that runs a program under libfaketime (its own process, so that
    signals reach it): "@2026-12-20 23:59:57" starts the clock there, "+0 x60" runs it
    sixty times as fast. A sanitizer build takes the library in front of its runtime."""
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    return {"LD_PRELOAD": FAKETIME_LIBRARY, "FAKETIME": setting, "FAKETIME_NO_CACHE": "1",
            "ASAN_OPTIONS": asan}


class LogRun:
    """orvanex-log running with its stderr read line by line."""

    def __init__(self, args, prefix=(), env=None):
        environment = dict(os.environ)
        environment.pop("TERM", None)  # no terminal is needed
        environment["TZ"] = "UTC"
        environment.update(env or {})
        self.proc = subprocess.Popen([*prefix, LOG, *args], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            with self.changed:
                self.lines.append(raw.decode("latin-1").rstrip("\n"))
                self.changed.notify_all()
        self.proc.stderr.close()

    def count(self, text):
        with self.changed:
            return sum(1 for line in self.lines if text in line)

    def wait_line(self, text, count=1, timeout=20):
        deadline = time.monotonic() + timeout
        with self.changed:
            while sum(1 for line in self.lines if text in line) < count:
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise AssertionError("no %r on stderr; it has:\n%s" % (text, "\n".join(self.lines)))
                self.changed.wait(min(left, 0.2))

    def wait(self, timeout=20):
        """Waits for the end; gives the exit code once the reader has every line."""
        code = self.proc.wait(timeout=timeout)
        self.reader.join(timeout)
        if self.reader.is_alive():
            raise AssertionError("stderr still open after the end")
        return code

    def stop(self, sig=signal.SIGTERM, timeout=20):
        self.proc.send_signal(sig)
        return self.wait(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class KissServer:
    """A KISS TCP server on 127.0.0.1 that the test feeds; it can go away and come back
    on the same port."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.line = "tcp:127.0.0.1:%d" % self.port
        self.conn = None

    def accept(self, timeout=20):
        self.listener.settimeout(timeout)
        self.conn, _ = self.listener.accept()

    def send(self, data, pieces=1, pause=0.0):
        step = max(1, len(data) // pieces)
        for at in range(0, len(data), step):
            self.conn.sendall(data[at : at + step])
            if pause:
                time.sleep(pause)

    def go_away(self):
        """Closes the connection and the listener: the server has stopped."""
        if self.conn:
            self.conn.close()
            self.conn = None
        self.listener.close()

    def come_back(self):
        self.listener = socket.create_server(("127.0.0.1", self.port))

    def close(self):
        self.go_away()


class LogTestCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvanex-log-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.out = os.path.join(self.folder, "out")
        os.mkdir(self.out)

    def start(self, line, *more, prefix=(), env=None):
        run = LogRun(["--line", line, "--out", self.out, "--csv", "--jsonl", *more], prefix=prefix, env=env)
        self.addCleanup(run.kill)
        return run

    def read(self, name):
        with open(os.path.join(self.out, name), "rb") as f:
            return f.read()

    def days(self):
        return sorted({n.split(".")[0] for n in os.listdir(self.out) if DAY_RE.match(n.split(".")[0])})

    def wait_raw(self, day, size, timeout=20):
        """Waits until the day's .RAW on disk holds size bytes (the frame-end writes)."""
        path = os.path.join(self.out, day + ".RAW")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path) and os.path.getsize(path) >= size:
                return
            time.sleep(0.02)
        self.fail("%s.RAW has %d of %d bytes" % (day, os.path.getsize(path) if os.path.exists(path) else -1, size))

    def assert_decode_gives_the_same(self, day):
        """orvanex-decode of the day's .RAW (with the .TIM beside it, so the monitor lines
        carry the recorded moments) makes the same .ASC, .TLM, .WOD and CSV table."""
        decoded = os.path.join(self.folder, "decoded-" + day)
        os.mkdir(decoded)
        result = subprocess.run([DECODE, "--asc", "--tlm", "--wod", "--out", decoded,
                                 "--csv", os.path.join(decoded, "table.csv"),
                                 "--jsonl", os.path.join(decoded, "lines.jsonl"),
                                 os.path.join(self.out, day + ".RAW")], capture_output=True, timeout=60,
                                env=dict(os.environ, TZ="UTC"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b".TIM", result.stderr, "the .TIM fits its .RAW")
        for extension in ("ASC", "TLM", "WOD"):
            with self.subTest(day=day, file=extension):
                path = os.path.join(decoded, day + "." + extension)
                mine = os.path.join(self.out, day + "." + extension)
                self.assertEqual(os.path.exists(path), os.path.exists(mine))
                if not os.path.exists(path):
                    continue
                with open(path, "rb") as f:
                    self.assertEqual(self.read(day + "." + extension), f.read())
        with open(os.path.join(decoded, "table.csv"), "rb") as f:
            self.assertEqual(self.read(day + ".CSV"), f.read())
        with open(os.path.join(decoded, "lines.jsonl"), "rb") as f:
            theirs = f.read()
        self.assertGreater(theirs.count(b"\n"), 0)
        self.assertEqual(self.read(day + ".JSONL"), theirs)


class PseudoTerminalTnc(LogTestCase):
    def test_a_pass_recorded_with_the_start_up_texts_then_sigterm(self):
        tnc = Tnc()
        self.addCleanup(tnc.close)
        run = self.start(tnc.path, "--rate", "115200", "--kiss-init")
        run.wait_line("connected: " + tnc.path)
        self.assertEqual(tnc.wait_received(len(START_UP_TEXTS)), START_UP_TEXTS)
        for frame in frames_of(sample_pass()):
            tnc.write(frame)
        (day,) = self.days()
        self.wait_raw(day, len(sample_pass()))
        # Written out at the frame ends: everything is on disk while it still runs.
        self.assertEqual(self.read(day + ".RAW"), sample_pass())
        # The JSON lines follow the frame-end writes of the .RAW; wait for the last one.
        deadline = time.monotonic() + 20
        while self.read(day + ".JSONL").count(b'{"type":"frame"') < 86 and time.monotonic() < deadline:
            time.sleep(0.02)
        objects = [json.loads(line) for line in self.read(day + ".JSONL").splitlines()]
        self.assertEqual(sum(1 for o in objects if o["type"] == "frame"), 86)
        self.assertEqual(sum(1 for o in objects if o["type"] == "page"), 24)
        run.wait_line("telemetry frame from NARVI, not VESKA: counted and passed over")
        self.assertEqual(run.stop(), 0)
        self.assertEqual(self.read(day + ".RAW"), sample_pass())
        self.assertTrue(self.read(day + ".WOD").endswith(b"\r\nChannel-23\r\n"))
        self.assertEqual(self.read(day + ".TLM").count(b"   VESKA "), 24)
        # A receive time per monitor line, at the offset of the byte that formed it.
        times = self.read(day + ".TIM").split(b"\r\n")
        self.assertEqual(times[-1], b"")
        self.assertEqual(len(times) - 1, 86)
        for line in times[:-1]:
            self.assertRegex(line, rb"^\d{10} \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assert_decode_gives_the_same(day)
        self.assertIn("stopped by SIGTERM", run.lines[-1])
        summary = [line for line in run.lines if "status:" in line][-1]
        self.assertRegex(summary, r"status: 86 frames, 24 pages, \d+ WOD records, 0 escape errors, "
                                  r"0 bytes dropped, 1 foreign telemetry frames")

    def test_sigint_ends_with_zero_and_an_unfinished_frame_is_on_disk(self):
        tnc = Tnc()
        self.addCleanup(tnc.close)
        run = self.start(tnc.path)
        run.wait_line("connected: " + tnc.path)
        self.assertEqual(tnc.wait_received(0, timeout=0.3), b"", "no start-up texts without --kiss-init")
        cut = sample_pass()[: len(sample_pass()) // 2 + 7]
        tnc.write(cut)
        # A line gone quiet in the middle of a frame: what came is on disk soon all the same.
        self.wait_raw(self.days()[0], len(cut), timeout=10)
        self.assertEqual(self.read(self.days()[0] + ".RAW"), cut)
        self.assertEqual(run.stop(signal.SIGINT), 0)
        self.assertEqual(self.read(self.days()[0] + ".RAW"), cut)
        self.assertIn("stopped by SIGINT", run.lines[-1])

    def test_the_tnc_restarted_behind_a_new_pseudo_terminal(self):
        """A pseudo-terminal TNC that restarts closes its side, and its new line is a new
        pseudo-terminal behind the same link (as Dire Wolf's -p makes). The run ends with
        code 3, everything written; run again (as the service is), it goes on in the same
        files."""
        stream = sample_pass()
        link = os.path.join(self.folder, "kisstnc")
        first = Tnc()
        os.symlink(first.path, link)
        run = self.start(link)
        run.wait_line("connected: " + link)
        half = len(stream) // 2
        first.write(stream[:half])
        (day,) = self.days()
        self.wait_raw(day, half)
        first.close()
        self.assertEqual(run.wait(), 3)
        self.assertIn("orvanex-log: disconnected: " + link, run.lines)
        self.assertEqual(run.lines[-1], "orvanex-log: the line %s hung up; everything received is written; "
                                        "stopped" % link)
        second = Tnc()
        self.addCleanup(second.close)
        os.unlink(link)
        os.symlink(second.path, link)
        run = self.start(link)
        run.wait_line("connected: " + link)
        second.write(stream[half:])
        self.wait_raw(day, len(stream))
        self.assertEqual(run.stop(), 0)
        self.assertEqual(self.read(day + ".RAW"), stream)

    def test_summary_every_minute_counts_escape_errors(self):
        tnc = Tnc()
        self.addCleanup(tnc.close)
        # --status-every takes minutes; a fake clock that runs 60 times as fast makes the
        # minute a second.
        run = self.start(tnc.path, "--status-every", "1", env=fake_clock("+0 x60"))
        run.wait_line("connected: ")
        bad = ui("EA4ABC", "CQ", b"bad escape")
        tnc.write(bad[:-1] + b"\xdb\x41" + bad[-1:] + ui("EA4ABC", "CQ", b"ok"))
        run.wait_line("status: 2 frames, 0 pages, 0 WOD records, 1 escape errors, 0 bytes dropped", timeout=10)
        self.assertEqual(run.stop(), 0)


class TcpServerRestart(LogTestCase):
    def test_an_idle_line_costs_no_cpu(self):
        server = KissServer()
        self.addCleanup(server.close)
        run = self.start(server.line)
        server.accept()
        run.wait_line("connected: ")
        server.send(sample_pass())
        (day,) = self.days()
        self.wait_raw(day, len(sample_pass()))
        time.sleep(0.5)
        ticks = os.sysconf("SC_CLK_TCK")

        def cpu():
            with open("/proc/%d/stat" % run.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks

        before = cpu()
        time.sleep(3)
        self.assertLessEqual(cpu() - before, 0.02, "it sleeps while the line is quiet")
        self.assertEqual(run.stop(), 0)

    def test_a_server_that_cannot_be_reached_is_said_once_an_outage(self):
        """A name that is not known, or nobody listening: one line with the system's words,
        however often the line is tried meanwhile; a server that comes and goes again is
        one more outage, said once more."""
        try:
            socket.getaddrinfo("no-such-host.invalid", 8001, type=socket.SOCK_STREAM)
            self.fail("no-such-host.invalid resolves")
        except socket.gaierror as error:
            not_known = error.strerror
        server = KissServer()
        self.addCleanup(server.close)
        server.go_away()
        refused = "orvanex-log: cannot connect: %s: Connection refused" % server.line
        unknown = "tcp:no-such-host.invalid:8001"
        runs = []
        for line, said in [(unknown, "orvanex-log: cannot connect: %s: %s" % (unknown, not_known)),
                           (server.line, refused)]:
            # Each in a folder of its own: one folder has one writer.
            self.out = os.path.join(self.folder, "out-%d" % len(runs))
            run = self.start(line)
            run.wait_line(said)
            runs.append(run)
        time.sleep(1.0)  # attempts at 100, 200, 400 ms... each failing the same way
        for run in runs:
            self.assertEqual(run.count("cannot connect"), 1, run.lines)
        self.assertEqual(runs[0].stop(), 0)
        run = runs[1]
        server.come_back()
        server.accept()
        run.wait_line("connected: " + server.line)
        server.go_away()
        run.wait_line("cannot connect: ", count=2)
        self.assertEqual([line for line in run.lines if "connect" in line],
                         [refused, "orvanex-log: connected: " + server.line,
                          "orvanex-log: disconnected: " + server.line, refused])
        self.assertEqual(run.stop(), 0)

    def test_the_server_restarted_in_the_middle(self):
        server = KissServer()
        self.addCleanup(server.close)
        run = self.start(server.line, "--kiss-init")
        run.wait_line("--kiss-init: a KISS TCP server is in KISS mode; not sent")
        server.accept()
        run.wait_line("connected: " + server.line)
        half = len(sample_pass()) // 2
        server.send(sample_pass()[:half], pieces=20)
        (day,) = self.days()
        self.wait_raw(day, half)
        server.go_away()
        run.wait_line("disconnected: " + server.line)
        time.sleep(1.0)  # a few attempts find nobody; the pause grows
        server.come_back()
        server.accept()
        run.wait_line("connected: " + server.line, count=2)
        server.send(sample_pass()[half:], pieces=20)
        self.wait_raw(day, len(sample_pass()))
        # Nothing sent to the server: a KISS TCP server gets no start-up texts.
        server.conn.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            server.conn.recv(100)
        self.assertEqual(run.stop(), 0)
        self.assertEqual(self.read(day + ".RAW"), sample_pass())
        self.assertEqual(self.days(), [day])
        self.assert_decode_gives_the_same(day)

    def test_sighup_reopens_the_files_after_a_rotation(self):
        server = KissServer()
        self.addCleanup(server.close)
        run = self.start(server.line)
        server.accept()
        pieces = frames_of(sample_pass())
        first, second = b"".join(pieces[:40]), b"".join(pieces[40:])
        server.send(first)
        (day,) = self.days()
        self.wait_raw(day, len(first))
        for extension in ("RAW", "ASC", "WOD", "CSV", "TLM", "JSONL"):
            os.rename(os.path.join(self.out, day + "." + extension),
                      os.path.join(self.out, day + "." + extension + ".1"))
        run.proc.send_signal(signal.SIGHUP)
        run.wait_line("files reopened: ")
        server.send(second)
        self.wait_raw(day, len(second))
        self.assertEqual(run.stop(), 0)
        self.assertEqual(self.read(day + ".RAW.1"), first)
        self.assertEqual(self.read(day + ".RAW"), second)
        # A new table starts with its header and page 1, as orvanex-decode of the new .RAW.
        old_csv, new_csv = self.read(day + ".CSV.1"), self.read(day + ".CSV")
        header = old_csv.split(b"\r\n")[0]
        self.assertTrue(old_csv[len(header) + 2 :].startswith(b"1,"))
        self.assertTrue(new_csv.startswith(header + b"\r\n1,"), new_csv[:200])
        self.assertGreater(old_csv.count(b"\r\n"), 2)
        # A rotation ends the set as the day's end does: the rotated .WOD gets its closing line.
        self.assertTrue(self.read(day + ".WOD.1").endswith(b"\r\nChannel-23\r\n"))
        self.assertEqual(self.read(day + ".WOD.1").count(b"Channel-"), 1)
        self.assertIn(b"Channel-", self.read(day + ".WOD"))
        monitor_lines = re.compile(rb"\r\n[A-Z0-9-]+->[A-Z0-9-]+[^\r]*<[A-Z]+ ?[CR]?")
        self.assertEqual(len(monitor_lines.findall(self.read(day + ".ASC.1"))), 40)
        self.assertEqual(len(monitor_lines.findall(self.read(day + ".ASC"))), 46)
        # The JSON lines of the frames after the signal go to the new .JSONL, none to the old.
        for name, frames in ((day + ".JSONL.1", 40), (day + ".JSONL", 46)):
            objects = [json.loads(line) for line in self.read(name).splitlines()]
            self.assertEqual(sum(1 for o in objects if o["type"] == "frame"), frames, name)


def wod_record(number):
    """A whole-orbit-data record: its number in four bytes, little-endian, and six values."""
    return number.to_bytes(4, "little") + bytes(range(0x30 + number, 0x36 + number))


class StatusCounts(LogTestCase):
    def test_the_final_status_counts_every_wod_record_and_a_cut_one_once(self):
        """A record that its frame's end cuts after its fifth byte (its first value) is a
        record; one cut before it is not; a frame to another call holds none."""
        server = KissServer()
        self.addCleanup(server.close)
        run = self.start(server.line)
        server.accept()
        run.wait_line("connected: ")
        frames = [
            (ui("VESKA", "WOD", wod_record(1) + wod_record(2) + wod_record(3)), 3),
            (ui("VESKA", "WOD", wod_record(4) + wod_record(5)[:5]), 2),
            (ui("VESKA", "WOD", wod_record(6) + wod_record(7)[:4]), 1),
            (ui("VESKA", "WOD", wod_record(8)[:2]), 0),
            (ui("EA4ABC", "CQ", wod_record(9)), 0),
            (ui("VESKA", "WOD", wod_record(10)), 1),
        ]
        stream = b"".join(frame for frame, _ in frames)
        server.send(stream)
        (day,) = self.days()
        self.wait_raw(day, len(stream))
        self.assertEqual(run.stop(), 0)
        records = sum(count for _, count in frames)
        summary = [line for line in run.lines if "status:" in line][-1]
        self.assertIn("status: %d frames, 0 pages, %d WOD records, 0 escape errors" % (len(frames), records),
                      summary)


class DayChange(LogTestCase):
    """Under a fake clock that starts seconds before midnight UTC."""


    def test_an_idle_line_at_midnight_gets_the_new_day_at_once(self):
        server = KissServer()
        self.addCleanup(server.close)
        run = self.start(server.line, env=fake_clock("@2026-12-20 23:59:57"))
        server.accept()
        pieces = frames_of(sample_pass())
        before, after = b"".join(pieces[:30]), b"".join(pieces[30:])
        server.send(before)
        self.wait_raw("2026-12-20", len(before))
        run.wait_line("new day's files: " + os.path.join(self.out, "2026-12-21") + ".RAW", timeout=15)
        # The old day is finished: its .WOD has its closing line before the next frame comes.
        self.assertIn(b"Channel-", self.read("2026-12-20.WOD"))
        server.send(after)
        self.wait_raw("2026-12-21", len(after))
        self.assertEqual(run.stop(), 0)
        self.assertEqual(self.days(), ["2026-12-20", "2026-12-21"])
        self.assertEqual(self.read("2026-12-20.RAW"), before)
        self.assertEqual(self.read("2026-12-21.RAW"), after)
        for day in self.days():
            self.assert_decode_gives_the_same(day)

    def test_frames_streaming_across_midnight(self):
        server = KissServer()
        self.addCleanup(server.close)
        run = self.start(server.line, env=fake_clock("@2026-12-20 23:59:57"))
        server.accept()
        stream = sample_pass() * 3
        # About 6 s of frames in small pieces, so midnight falls inside the stream.
        server.send(stream, pieces=300, pause=0.02)
        run.wait_line("new day's files: ", timeout=15)
        self.wait_raw("2026-12-21", 1)
        time.sleep(0.5)
        self.assertEqual(run.stop(), 0)
        self.assertEqual(self.days(), ["2026-12-20", "2026-12-21"])
        old, new = self.read("2026-12-20.RAW"), self.read("2026-12-21.RAW")
        self.assertEqual(old + new, stream)
        self.assertTrue(len(old) > 0 and len(new) > 0)
        self.assertEqual(new[0], ax25.FEND, "the new day begins with a frame's FEND")
        for day in self.days():
            self.assert_decode_gives_the_same(day)


class DiskTrouble(LogTestCase):
    @unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
    def test_a_full_disk_is_told_and_ends_with_code_1_after_writing_what_fits(self):
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=400k", "tmpfs", self.out],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.out])
        server = KissServer()
        self.addCleanup(server.close)
        run = self.start(server.line)
        server.accept()
        sent = b""
        try:
            for _ in range(40):
                server.send(sample_pass())
                sent += sample_pass()
                if run.proc.poll() is not None:
                    break
                time.sleep(0.05)
        except OSError:
            pass  # the connection went when it stopped
        code = run.wait()
        self.assertEqual(code, 1, "\n".join(run.lines))
        self.assertTrue(any("disk error" in line and "No space left on device" in line for line in run.lines),
                        run.lines)
        (day,) = self.days()
        raw = self.read(day + ".RAW")
        self.assertGreater(len(raw), 0)
        self.assertEqual(raw, sent[: len(raw)], "what it wrote is the stream's beginning")

    def test_an_unwritable_file_is_named_and_ends_with_code_1(self):
        server = KissServer()
        self.addCleanup(server.close)
        day = time.strftime("%Y-%m-%d", time.gmtime())
        os.mkdir(os.path.join(self.out, day + ".WOD"))  # a folder where the file should be
        run = self.start(server.line)
        self.assertEqual(run.wait(), 1)
        self.assertEqual(run.lines, ["orvanex-log: disk error: cannot write %s: Is a directory; stopped" %
                                     os.path.join(self.out, day + ".WOD")])

    def test_the_folder_is_made_and_a_file_in_its_way_is_told(self):
        server = KissServer()
        self.addCleanup(server.close)
        self.out = os.path.join(self.folder, "new", "passes")
        run = self.start(server.line)
        server.accept()
        run.wait_line("connected: ")
        self.assertEqual(len(self.days()), 1)
        self.assertEqual(run.stop(), 0)
        blocked = os.path.join(self.folder, "plain-file")
        open(blocked, "w").close()
        self.out = os.path.join(blocked, "passes")
        run = self.start(server.line)
        self.assertEqual(run.wait(), 1)
        self.assertEqual(run.lines, ["orvanex-log: disk error: cannot write %s: Not a directory; stopped" % self.out])

    def test_a_line_that_cannot_be_opened_ends_with_code_3(self):
        line = os.path.join(self.folder, "no-such-tty")
        self.out = os.path.join(self.folder, "new", "passes")
        run = self.start(line)
        self.assertEqual(run.wait(), 3)
        self.assertRegex(run.lines[-1], r"^orvanex-log: the line cannot be opened \(.*%s: No such file or "
                                        r"directory\); stopped$" % re.escape(line))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "new")), "a folder made for nothing")

    def test_under_the_journal_an_error_line_carries_its_priority(self):
        """Standard error into the journal (JOURNAL_STREAM naming it): "<3>" before an error,
        which journald takes as the line's priority; anywhere else the line as it is."""
        line = os.path.join(self.folder, "no-such-tty")
        stderr_path = os.path.join(self.folder, "stderr")
        for journal, prefix in ((True, "<3>"), (False, "")):
            with self.subTest(journal=journal), open(stderr_path, "wb") as err:
                info = os.fstat(err.fileno())
                stream = "%d:%d" % (info.st_dev, info.st_ino if journal else info.st_ino + 1)
                result = subprocess.run([LOG, "--line", line, "--out", self.folder], stderr=err,
                                        env=dict(os.environ, JOURNAL_STREAM=stream), timeout=20)
            self.assertEqual(result.returncode, 3)
            with open(stderr_path, encoding="latin-1") as f:
                said = f.read().splitlines()
            self.assertTrue(said[-1].startswith(prefix + "orvanex-log: the line cannot be opened"), said)

    def test_no_terminal_library_is_even_loaded(self):
        needed = subprocess.run(["readelf", "-d", LOG], capture_output=True, text=True, timeout=30).stdout
        self.assertIn("(NEEDED)", needed)
        self.assertNotRegex(needed, r"NEEDED.*(curses|tinfo)")

    def test_usage_errors_end_with_code_2(self):
        for words, message in [([], "no line given (--line)"),
                               (["--line"], "orvanex-log: --line needs a value: a serial device"),
                               (["--line", "x", "--rate", "4000"], "--rate: 4000 is not a rate the driver has")]:
            with self.subTest(words=words):
                result = subprocess.run([LOG, *words], capture_output=True, timeout=10)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message.encode(), result.stderr)

    def test_help_or_version_into_a_full_standard_output_is_told_and_ends_with_code_1(self):
        for word in ("--help", "--version"):
            with self.subTest(word=word), open("/dev/full", "wb") as full:
                result = subprocess.run([LOG, word], stdout=full, stderr=subprocess.PIPE, timeout=10)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr,
                                 b"orvanex-log: cannot write to standard output: No space left on device\n")


TLM_VALUES = [100 + k for k in range(61)]
DIREWOLF_LINES = [
    b"EA4ABC>CQ:Hello from the ground",
    b"VESKA>TIME:PHT: 21/12/26 00:10:00",
    b"VESKA>TLM:TLM:" + b"".join(bytes([0x40 + k, v]) for k, v in enumerate(TLM_VALUES)),
    b"EB1XYZ-7>APRS,RELAY*:via one repeater",
    b"VESKA>WOD:<0x01><0x00><0x00><0x00>012345",
    b"VESKA>WODCH:WOD CHANNEL 5",
]


@unittest.skipUnless(os.geteuid() == 0, "a private network namespace needs root")
class DireWolfTnc(LogTestCase):
    def test_a_pass_from_direwolf_and_direwolf_restarted_in_the_middle(self):
        frames = [ax25.kiss_wrap(ax25.encode(ax25.parse_monitor_line(line))) for line in DIREWOLF_LINES]
        with DirewolfPeer(DIREWOLF_LINES) as peer:
            run = self.start(peer.address, prefix=peer.command([]))
            peer.wait_clients(1)
            run.wait_line("connected: " + peer.address)
            peer.feed()
            peer.wait_frames()
            (day,) = self.days()
            self.wait_raw(day, len(b"".join(frames)))
            peer.restart(DIREWOLF_LINES[::-1])
            run.wait_line("disconnected: " + peer.address)
            peer.wait_clients(1)
            run.wait_line("connected: " + peer.address, count=2)
            peer.feed()
            peer.wait_frames()
            self.wait_raw(day, len(b"".join(frames)) * 2)
            self.assertEqual(run.stop(), 0)
        self.assertEqual(self.read(day + ".RAW"), b"".join(frames) + b"".join(frames[::-1]))
        self.assertEqual(self.read(day + ".TLM").count(b"   VESKA PHT: 21/12/26 00:10:00\r\n"), 2)
        self.assertIn(b"  1  48  49  50  51  52  53\r\n", self.read(day + ".WOD"))
        self.assertTrue(self.read(day + ".WOD").endswith(b"Channel-WOD CHANNEL 5\r\n"))
        self.assert_decode_gives_the_same(day)


if __name__ == "__main__":
    unittest.main()
