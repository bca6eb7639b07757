# SPDX-License-Identifier: GPL-3.0-or-later
"""orvanex-log stopped every way an operator meets it, then started again: SIGTERM and a
TNC that hangs up, kill -9 at rest and in a flood, a full disk, files cut as a power cut
leaves them, rotations at many byte positions of a byte-paced line, a second instance,
midnight. After each, every file of each day set is what orvanex-decode makes of that
set's .RAW and .TIM (all outputs, byte for byte), and the .RAWs hold every byte sent once."""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from orvanex_session import Tnc
from test_orvanex_log import DECODE, DAY_RE, KissServer, LogTestCase, fake_clock, frames_of, sample_pass

DERIVED = ("ASC", "TLM", "WOD", "CSV", "JSONL")
TODAY_UTC = "@2026-12-21 10:00:00"  # a fixed day, so that no run meets a real midnight
DAY = "2026-12-21"
FESC = 0xDB


def contents(path):
    """A file's bytes, or None when there is none."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def decoded(raw, tim, into):
    """What orvanex-decode makes of a .RAW and its .TIM: {extension: bytes, None when the
    file is not made}, and its stderr."""
    os.makedirs(into)
    args = [DECODE, "--asc", "--tlm", "--wod", "--out", into, "--csv", os.path.join(into, "table.csv"),
            "--jsonl", os.path.join(into, "lines.jsonl")]
    if tim is not None:
        args += ["--times", tim]
    run = subprocess.run([*args, raw], capture_output=True, timeout=120, env=dict(os.environ, TZ="UTC"))
    assert run.returncode == 0, run.stderr
    base = os.path.basename(raw).split(".")[0]
    names = {"ASC": base + ".ASC", "TLM": base + ".TLM", "WOD": base + ".WOD", "CSV": "table.csv",
             "JSONL": "lines.jsonl"}
    return {extension: contents(os.path.join(into, name)) for extension, name in names.items()}, \
        run.stderr.decode("latin-1")


def cut_points(stream):
    """Byte positions of a KISS stream worth stopping at: between two frames, inside an
    address field, right after a PID byte, inside the text, between a FESC and the byte
    after it, just before a closing FEND."""
    frames = frames_of(stream)
    starts, at = [], 0
    for frame in frames:
        starts.append(at)
        at += len(frame)
    tlm = next(s for s, f in zip(starts, frames) if b"\xa8\x98\x9a@@@" in f)  # a TLM frame
    points = {starts[10], starts[10] + 5, tlm + 18, tlm + 70, starts[40] - 1}
    escape = stream.find(bytes([FESC]), starts[5])
    if escape > 0:
        points.add(escape + 1)
    return sorted(points)


class Sender(threading.Thread):
    """Sends a stream to the server's client in small pieces as fast as it reads them,
    until the stream ends or the client goes away."""

    def __init__(self, server, data, piece=512):
        super().__init__(daemon=True)
        self.server, self.data, self.piece = server, data, piece

    def run(self):
        try:
            for at in range(0, len(self.data), self.piece):
                self.server.conn.sendall(self.data[at : at + self.piece])
        except OSError:
            pass  # killed: the connection went with it


class StopsTestCase(LogTestCase):
    def start_logger(self, line, *more, env=None):
        return self.start(line, *more, env=dict(fake_clock(TODAY_UTC), **(env or {})))

    def path(self, name):
        return os.path.join(self.out, name)

    def set_files(self, day, suffix=""):
        return {e: self.path(day + "." + e + suffix) for e in ("RAW", "TIM") + DERIVED}

    def assert_set_is_its_decode(self, day, suffix=""):
        """Every derived file of the set is what orvanex-decode makes of its .RAW and .TIM,
        and the .TIM fits its .RAW wholly: every frame named, every line a frame's."""
        files = self.set_files(day, suffix)
        theirs, errors = decoded(files["RAW"], files["TIM"],
                                 tempfile.mkdtemp(prefix="decoded-", dir=self.folder) + "/d")
        for text in ("does not fit", "receive time", "cut short", "cannot"):
            self.assertNotIn(text, errors)
        for extension in DERIVED:
            with self.subTest(set=day + suffix, file=extension):
                self.assertEqual(contents(files[extension]), theirs[extension])

    def assert_never_ahead(self, day):
        """After a stop that wrote nothing more (kill -9, a full disk), the .RAW is what
        was written first: the .TIM may name a few bytes past its end, its last line may be
        cut, and each derived file holds at most the beginning of what the decode of the
        .RAW (with the .TIM's lines that name its bytes) makes."""
        files = self.set_files(day)
        raw_length = os.path.getsize(files["RAW"])
        lines = (contents(files["TIM"]) or b"").split(b"\r\n")[:-1]
        named = [line for line in lines if int(line.split(b" ")[0]) < raw_length]
        tim = os.path.join(tempfile.mkdtemp(prefix="tim-", dir=self.folder), "named.TIM")
        with open(tim, "wb") as f:
            f.write(b"".join(line + b"\r\n" for line in named))
        theirs, errors = decoded(files["RAW"], tim, tempfile.mkdtemp(prefix="decoded-", dir=self.folder) + "/d")
        for text in ("does not fit", "receive time"):
            self.assertNotIn(text, errors)
        for extension in DERIVED:
            with self.subTest(file=extension):
                mine = contents(files[extension])
                if mine is None:
                    continue
                self.assertTrue((theirs[extension] or b"").startswith(mine),
                                "%s holds %d bytes the .RAW does not make" % (extension, len(mine)))

    def wait_total(self, names, size, timeout=30):
        """Waits until the files together hold size bytes."""
        deadline = time.monotonic() + timeout
        while sum(os.path.getsize(self.path(n)) for n in names if os.path.exists(self.path(n))) < size:
            self.assertLess(time.monotonic(), deadline, "the .RAWs do not reach %d bytes" % size)
            time.sleep(0.02)

    def session(self, server, data, *more):
        """One run of the logger that receives data from the server, then is stopped."""
        run = self.start_logger(server.line, *more)
        server.accept()
        before = os.path.getsize(self.path(DAY + ".RAW")) if os.path.exists(self.path(DAY + ".RAW")) else 0
        server.send(data, pieces=7)
        self.wait_raw(DAY, before + len(data))
        self.assertEqual(run.stop(), 0, "\n".join(run.lines))
        return run


class SameDaySessions(StopsTestCase):
    def test_sigterm_and_a_new_start_at_every_kind_of_byte(self):
        stream = sample_pass()
        for cut in cut_points(stream):
            with self.subTest(cut=cut):
                shutil.rmtree(self.out)
                os.mkdir(self.out)
                server = KissServer()
                self.addCleanup(server.close)
                self.session(server, stream[:cut])
                self.assert_set_is_its_decode(DAY)
                server.go_away()
                server.come_back()
                self.session(server, stream[cut:])
                self.assertEqual(self.read(DAY + ".RAW"), stream)
                self.assert_set_is_its_decode(DAY)
                # What the decode of the whole day shows: one closing line, frames and pages
                # numbered on, the TIME text carried over the restart.
                self.assertEqual(self.read(DAY + ".WOD").count(b"Channel-"), 1)
                self.assertEqual(self.read(DAY + ".JSONL").count(b'"type":"frame"'), 86)
                server.close()

    def test_a_tnc_that_hangs_up_and_the_service_started_again(self):
        stream = sample_pass()
        half = cut_points(stream)[2]
        link = os.path.join(self.folder, "kisstnc")
        for piece in (stream[:half], stream[half:]):
            tnc = Tnc()
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(tnc.path, link)
            run = self.start_logger(link)
            run.wait_line("connected: " + link)
            before = os.path.getsize(self.path(DAY + ".RAW"))
            tnc.write(piece)
            self.wait_raw(DAY, before + len(piece))
            tnc.close()
            self.assertEqual(run.wait(), 3)
        self.assertEqual(self.read(DAY + ".RAW"), stream)
        self.assert_set_is_its_decode(DAY)

    def test_an_older_tim_beside_no_raw_is_kept_aside(self):
        old = b"0000004321 2026-12-20T00:12:42.123Z\r\n"
        with open(self.path(DAY + ".TIM"), "wb") as f:
            f.write(old)
        server = KissServer()
        self.addCleanup(server.close)
        run = self.session(server, sample_pass())
        self.assertIn("orvanex-log: %s.TIM belonged to an earlier %s.RAW; kept as %s.TIM.1" %
                      ((self.path(DAY),) * 3), run.lines)
        self.assertEqual(self.read(DAY + ".TIM.1"), old)
        self.assert_set_is_its_decode(DAY)


class KilledOutright(StopsTestCase):
    def test_kill_at_rest_at_every_kind_of_byte_then_a_new_start(self):
        stream = sample_pass()
        for cut in cut_points(stream):
            with self.subTest(cut=cut):
                shutil.rmtree(self.out)
                os.mkdir(self.out)
                server = KissServer()
                self.addCleanup(server.close)
                run = self.start_logger(server.line)
                server.accept()
                server.send(stream[:cut])
                self.wait_raw(DAY, cut)
                time.sleep(0.3)  # the quiet line's write-out
                run.kill()
                self.assertEqual(self.read(DAY + ".RAW"), stream[:cut])
                self.assert_never_ahead(DAY)
                server.go_away()
                server.come_back()
                self.session(server, stream[cut:])
                self.assertEqual(self.read(DAY + ".RAW"), stream)
                self.assert_set_is_its_decode(DAY)
                server.close()

    def test_kill_in_a_flood_leaves_nothing_ahead_and_the_next_start_closes_the_gap(self):
        stream = sample_pass() * 60  # 400 kB, frames back to back
        for share in (0.15, 0.5, 0.85):
            with self.subTest(share=share):
                shutil.rmtree(self.out)
                os.mkdir(self.out)
                server = KissServer()
                self.addCleanup(server.close)
                run = self.start_logger(server.line)
                server.accept()
                sender = Sender(server, stream)
                sender.start()
                deadline = time.monotonic() + 30
                while (not os.path.exists(self.path(DAY + ".RAW")) or
                       os.path.getsize(self.path(DAY + ".RAW")) < share * len(stream)):
                    self.assertLess(time.monotonic(), deadline, "the flood does not reach the .RAW")
                    time.sleep(0.001)
                run.kill()
                sender.join(10)
                raw = self.read(DAY + ".RAW")
                self.assertEqual(raw, stream[: len(raw)], "the .RAW is what was sent, in order")
                self.assert_never_ahead(DAY)
                server.go_away()
                server.come_back()
                self.session(server, stream[len(raw) :])
                self.assertEqual(self.read(DAY + ".RAW"), stream)
                self.assert_set_is_its_decode(DAY)
                server.close()

    def test_files_cut_as_a_power_cut_leaves_them_are_brought_back(self):
        """A set stopped cleanly, then cut as a power cut may leave it: the .RAW short of
        its last two frames' PID bytes, the .TIM one line ahead of it and its last line
        cut, derived files short of the .RAW or mid-line, pages and records of bytes the
        .RAW no longer has. The next start says in one line what it left out of the .TIM
        and goes on."""
        stream = sample_pass()
        server = KissServer()
        self.addCleanup(server.close)
        self.session(server, stream)
        whole = {e: self.read(DAY + "." + e) for e in ("TIM",) + DERIVED}
        lines = whole["TIM"].split(b"\r\n")[:-1]
        raw = stream[: int(lines[-2].split(b" ")[0]) - 2]
        cases = {
            "RAW": raw,
            "TIM": b"".join(line + b"\r\n" for line in lines[:-1]) + lines[-1][:16],
            "ASC": whole["ASC"][: len(whole["ASC"]) // 2],
            "JSONL": whole["JSONL"][: len(whole["JSONL"]) * 2 // 3 + 5],
            "CSV": whole["CSV"][: len(whole["CSV"]) // 2 + 11],
            "TLM": whole["TLM"] + whole["TLM"][: len(whole["TLM"]) // 3],
            "WOD": whole["WOD"] + b"  9  1  2  3\r\n",
        }
        for extension, content in cases.items():
            with open(self.path(DAY + "." + extension), "wb") as f:
                f.write(content)
        server.go_away()
        server.come_back()
        run = self.session(server, stream[len(raw) :])
        told = [line for line in run.lines if ".TIM:" in line]
        self.assertEqual(told, ["orvanex-log: %s.TIM: 1 line naming bytes past the dump's end and a last line "
                                "cut short (16 bytes without a line end: \"%s\") left out; the %d whole lines "
                                "before used" % (self.path(DAY), lines[-1][:16].decode(), len(lines) - 2)], run.lines)
        self.assertEqual(self.read(DAY + ".RAW"), stream)
        self.assertEqual(self.read(DAY + ".TIM").split(b"\r\n")[:-1][:-2], lines[:-2])
        self.assert_set_is_its_decode(DAY)


class FullDisk(StopsTestCase):
    @unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
    def test_a_full_disk_then_space_freed_and_a_new_start(self):
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.out],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.out])
        stream = sample_pass() * 40
        server = KissServer()
        self.addCleanup(server.close)
        run = self.start_logger(server.line)
        server.accept()
        Sender(server, stream).start()
        self.assertEqual(run.wait(timeout=60), 1, "\n".join(run.lines))
        self.assertTrue(any("No space left on device" in line for line in run.lines), run.lines)
        raw = self.read(DAY + ".RAW")
        self.assertGreater(len(raw), 0)
        self.assertEqual(raw, stream[: len(raw)])
        self.assert_never_ahead(DAY)
        subprocess.run(["mount", "-o", "remount,size=16m", self.out], check=True)
        server.go_away()
        server.come_back()
        self.session(server, stream[len(raw) :])
        self.assertEqual(self.read(DAY + ".RAW"), stream)
        self.assert_set_is_its_decode(DAY)


class Rotation(StopsTestCase):
    def test_rotations_at_many_byte_positions_of_a_byte_paced_line(self):
        """The set renamed (as logrotate with nocreate does), then SIGHUP, at positions all
        over a stream that comes a byte at a time: each set ends after a whole frame and
        is its own decode, the next begins at a FEND with a fresh decoder."""
        frames = frames_of(sample_pass())
        stream = b"".join(frames[:14])
        positions = list(range(37, len(stream) - 40, 97))
        tnc = Tnc()
        self.addCleanup(tnc.close)
        run = self.start_logger(tnc.path, "--rate", "115200")
        run.wait_line("connected: " + tnc.path)
        written = [0]

        def pace():
            for at in range(len(stream)):
                tnc.write(stream[at : at + 1])
                written[0] = at + 1
                time.sleep(0.0007)

        pacer = threading.Thread(target=pace, daemon=True)
        pacer.start()
        for n, position in enumerate(positions, start=1):
            while written[0] < position:
                time.sleep(0.0005)
            for name in os.listdir(self.out):
                if DAY_RE.match(name.split(".")[0]) and name.count(".") == 1:
                    os.rename(self.path(name), self.path(name + ".%d" % n))
            run.proc.send_signal(signal.SIGHUP)
            run.wait_line("files reopened: ", count=n)
        pacer.join(60)
        suffixes = [".%d" % n for n in range(1, len(positions) + 1)] + [""]
        self.wait_total([DAY + ".RAW" + s for s in suffixes], len(stream))
        self.assertEqual(run.stop(), 0)
        raws = [self.read(DAY + ".RAW" + s) for s in suffixes]
        self.assertEqual(b"".join(raws), stream)
        for suffix, raw in zip(suffixes, raws):
            with self.subTest(set=suffix):
                self.assertEqual(raw[:1], b"\xc0", "a set begins at a FEND")
                self.assertTrue(self.read(DAY + ".WOD" + suffix).endswith(b"\r\n"))
                self.assertIn(b"Channel-", self.read(DAY + ".WOD" + suffix))
                self.assert_set_is_its_decode(DAY, suffix)

    def test_sighup_without_a_rotation_goes_on_in_the_same_files(self):
        stream = sample_pass()
        half = cut_points(stream)[3]
        server = KissServer()
        self.addCleanup(server.close)
        run = self.start_logger(server.line)
        server.accept()
        server.send(stream[:half])
        self.wait_raw(DAY, half)
        run.proc.send_signal(signal.SIGHUP)
        server.send(stream[half:])
        run.wait_line("files reopened: ")
        self.wait_raw(DAY, len(stream))
        self.assertEqual(run.stop(), 0)
        self.assertEqual(self.read(DAY + ".RAW"), stream)
        self.assertEqual(sorted(n for n in os.listdir(self.out) if n.startswith(DAY)),
                         sorted(DAY + "." + e for e in ("RAW", "TIM") + DERIVED))
        self.assert_set_is_its_decode(DAY)


class SecondInstance(StopsTestCase):
    def test_a_second_instance_names_the_first_and_touches_nothing(self):
        stream = sample_pass()
        server = KissServer()
        self.addCleanup(server.close)
        first = self.start_logger(server.line)
        server.accept()
        server.send(stream[: len(stream) // 2])
        self.wait_raw(DAY, len(stream) // 2)
        time.sleep(0.3)

        def snapshot():
            return {n: (os.stat(self.path(n)).st_mtime_ns, self.read(n)) for n in sorted(os.listdir(self.out))}

        before = snapshot()
        second = self.start_logger(server.line)
        self.assertEqual(second.wait(), 2)
        self.assertEqual(second.lines, ["orvanex-log: another orvanex-log (process %d) is recording into %s; "
                                        "stopped" % (first.proc.pid, self.out)])
        self.assertEqual(snapshot(), before)
        server.send(stream[len(stream) // 2 :])
        self.wait_raw(DAY, len(stream))
        self.assertEqual(first.stop(), 0)
        self.assertEqual(self.read(DAY + ".RAW"), stream)
        self.assert_set_is_its_decode(DAY)


class Midnight(StopsTestCase):
    def test_a_restart_either_side_of_midnight(self):
        """Under a clock that starts seconds before midnight UTC: a stop and a start before
        midnight, the day change inside the stream, a stop and a start after it."""
        stream = sample_pass() * 3
        frames = frames_of(stream)
        thirds = [b"".join(frames[:40]), b"".join(frames[40:200]), b"".join(frames[200:])]
        server = KissServer()
        self.addCleanup(server.close)
        clock = fake_clock("@2026-12-20 23:59:56")
        run = self.start(server.line, env=clock)
        server.accept()
        server.send(thirds[0])
        self.wait_raw("2026-12-20", len(thirds[0]))
        self.assertEqual(run.stop(), 0)
        server.go_away()
        server.come_back()
        # Started again where the clock went on, a second later: still the old day.
        run = self.start(server.line, env=fake_clock("@2026-12-20 23:59:57"))
        server.accept()
        server.send(thirds[1], pieces=200, pause=0.03)
        run.wait_line("new day's files: ", timeout=20)
        self.wait_total(["2026-12-20.RAW", "2026-12-21.RAW"], len(thirds[0]) + len(thirds[1]))
        self.assertEqual(run.stop(), 0)
        server.go_away()
        server.come_back()
        run = self.start(server.line, env=fake_clock("@2026-12-21 00:00:30"))
        server.accept()
        server.send(thirds[2])
        self.wait_total(["2026-12-20.RAW", "2026-12-21.RAW"], len(stream))
        self.assertEqual(run.stop(), 0)
        self.assertEqual(self.days(), ["2026-12-20", "2026-12-21"])
        self.assertEqual(self.read("2026-12-20.RAW") + self.read("2026-12-21.RAW"), stream)
        self.assertEqual(self.read("2026-12-21.RAW")[:1], b"\xc0")
        for day in self.days():
            self.assert_set_is_its_decode(day)


if __name__ == "__main__":
    unittest.main()
