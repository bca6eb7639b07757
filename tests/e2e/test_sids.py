# SPDX-License-Identifier: GPL-3.0-or-later
"""Submission of the satellite's frames to a telemetry server (the Simple Downlink Share
Convention), against a server on 127.0.0.1 that keeps every request it receives:
orvanex-decode on a recorded pass with its .TIM, orvanex-log on a KISS TCP server. Each
frame from VESKA arrives once, in order, with the fields of the .TIM and the .RAW,
whether the server fails, is down, is slow, or the station is restarted or killed."""

import calendar
import datetime
import http.server
import os
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from test_orvanex_log import DECODE, LOG, KissServer, LogTestCase, frames_of, sample_pass

STATION = ["--callsign", "EA4TST", "--latitude", "41.5", "--longitude", "-2.25", "--norad", "99123"]
STATION_FIELDS = [("locator", "longLat"), ("longitude", "2.25W"), ("latitude", "41.5N")]
SPOOL, SENT, REJECTED = "SIDS.SPOOL", "SIDS.SENT", "SIDS.REJECTED"
# A .TIM of our own making: the frames of the pass 1.234 s apart from this moment.
FIRST_MOMENT_MS = calendar.timegm((2026, 12, 21, 0, 12, 42)) * 1000 + 123


def version_of(program):
    return subprocess.run([program, "--version"], capture_output=True, text=True, timeout=10).stdout.strip()


def unescaped(data):
    return data.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")


def satellite_frames(raw):
    """(offset of the PID byte, the AX.25 frame in upper-case hex) of each whole frame from
    VESKA in a KISS stream: C0 00, the addresses, control, PID, information, C0."""
    frames, at = [], 0
    while True:
        start = raw.find(b"\xc0\x00", at)
        end = raw.find(b"\xc0", start + 2) if start >= 0 else -1
        if end < 0:
            return frames
        body = unescaped(raw[start + 2 : end])
        address_end = start + 2
        while not raw[address_end] & 1:
            address_end += 1
        if bytes(b >> 1 for b in body[7:13]) == b"VESKA ":
            frames.append((address_end + 2, body.hex().upper()))
        at = end


def tim_of(raw):
    """A .TIM for the sample pass: each frame's PID offset (the byte after its control
    byte) and a moment of its own."""
    lines, at, moment = [], 0, FIRST_MOMENT_MS
    while (start := raw.find(b"\xc0\x00", at)) >= 0:
        pid = start + 2
        while not raw[pid] & 1:
            pid += 1
        lines.append(b"%010d %s\r\n" % (pid + 2, moment_text(moment).encode()))
        moment += 1234
        at = raw.find(b"\xc0", start + 2)
    return b"".join(lines)


def moment_text(ms):
    when = datetime.datetime.fromtimestamp(ms // 1000, datetime.timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%S") + ".%03dZ" % (ms % 1000)


def tim_moments(data):
    return {int(line.split()[0]): line.split()[1].decode() for line in data.splitlines()}


def expected_requests(raw, tim, version):
    """The form fields the server must receive for a .RAW and its .TIM, in order."""
    moments = tim_moments(tim)
    return [[("noradID", "99123"), ("source", "EA4TST"), ("timestamp", moments[pid]), ("frame", frame)] +
            STATION_FIELDS + [("version", version)] for pid, frame in satellite_frames(raw)]


class TelemetryServer:
    """An HTTP server on 127.0.0.1 that keeps each POST it receives (its form fields in
    order, the status it answered) and answers as told: the statuses of its first
    requests, then 201; each answer after a delay. It can stop and start again on its port."""

    def __init__(self, statuses=(), delay=0.0, tls=None):
        self.statuses, self.delay, self.tls = list(statuses), delay, tls
        self.requests = []  # (path, content type, fields, status answered)
        self.changed = threading.Condition()
        self.port = 0
        self.httpd = None
        self.start()

    def start(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"])).decode("ascii")
                fields = urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True)
                with server.changed:
                    status = server.statuses.pop(0) if server.statuses else 201
                    server.requests.append((self.path, self.headers["Content-Type"], fields, status))
                    server.changed.notify_all()
                    delay = server.delay
                time.sleep(delay)
                self.send_response(status)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", "9")
                self.end_headers()
                self.wfile.write(b"as told\r\n")

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.httpd.daemon_threads = True
        if self.tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self.tls)
            self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None

    @property
    def url(self):
        return "%s://127.0.0.1:%d/api/telemetry/" % ("https" if self.tls else "http", self.port)

    def accepted(self):
        """The fields of the requests answered 2xx, in order."""
        with self.changed:
            return [fields for _, _, fields, status in self.requests if 200 <= status < 300]

    def wait_accepted(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        with self.changed:
            while sum(1 for r in self.requests if 200 <= r[3] < 300) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%d requests accepted, not %d" % (len(self.accepted()), count))
                self.changed.wait(min(left, 0.2))

    def wait_received(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        with self.changed:
            while len(self.requests) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("%d requests received, not %d" % (len(self.requests), count))
                self.changed.wait(min(left, 0.2))


def run_environment():
    environment = dict(os.environ, TZ="UTC")
    for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        environment.pop(proxy, None)
    return environment


class DecodeSubmits(unittest.TestCase):
    """orvanex-decode --sids on the sample pass with a .TIM beside it."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvanex-sids-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.raw = os.path.join(self.folder, "PASS.RAW")
        with open(self.raw, "wb") as f:
            f.write(sample_pass())
        self.tim = tim_of(sample_pass())
        with open(os.path.join(self.folder, "PASS.TIM"), "wb") as f:
            f.write(self.tim)
        self.expected = expected_requests(sample_pass(), self.tim, version_of(DECODE))

    def serve(self, **settings):
        server = TelemetryServer(**settings)
        self.addCleanup(server.stop)
        return server

    def decode(self, url, *more, timeout=120):
        return subprocess.run([DECODE, "--sids", url, *STATION, *more, self.raw], capture_output=True,
                              text=True, timeout=timeout, env=run_environment())

    def start_decode(self, url):
        process = subprocess.Popen([DECODE, "--sids", url, *STATION, self.raw], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True, env=run_environment())
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def spool(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def test_every_frame_from_veska_arrives_once_with_the_fields_of_its_tim_and_raw(self):
        server = self.serve()
        result = self.decode(server.url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(self.expected), 41)
        self.assertEqual(server.accepted(), self.expected)
        self.assertEqual(server.accepted()[0][2], ("timestamp", "2026-12-21T00:12:42.123Z"))
        self.assertEqual({(path, kind) for path, kind, _, _ in server.requests},
                         {("/api/telemetry/", "application/x-www-form-urlencoded")})
        # Nothing waits: the spool and its record of what was sent are empty.
        self.assertEqual(self.spool(SPOOL), b"")
        self.assertEqual(self.spool(SENT), b"")
        self.assertEqual(self.spool(REJECTED), b"")

    def test_a_dump_without_its_receive_times_is_refused(self):
        server = self.serve()
        os.rename(os.path.join(self.folder, "PASS.TIM"), os.path.join(self.folder, "OTHER.TIM"))
        for case, tim in (("no .TIM", None), ("a .TIM that does not fit", b"0000000001 not a moment\r\n")):
            with self.subTest(case):
                if tim:
                    with open(os.path.join(self.folder, "PASS.TIM"), "wb") as f:
                        f.write(tim)
                for dry in ([], ["--sids-dry-run"]):
                    result = self.decode(server.url, *dry)
                    self.assertEqual(result.returncode, 2)
                    self.assertIn("PASS.RAW has no receive times", result.stderr)
                    self.assertIn("a frame is never sent with a moment not its own; refused", result.stderr)
        self.assertEqual(server.requests, [])
        self.assertFalse(os.path.exists(os.path.join(self.folder, SPOOL)))

    def test_the_dry_run_prints_each_request_and_sends_nothing(self):
        server = self.serve()
        result = self.decode(server.url, "--sids-dry-run")
        self.assertEqual(result.returncode, 0, result.stderr)
        printed = []
        for line in result.stdout.splitlines():
            method, url, body = line.split(" ")
            self.assertEqual((method, url), ("POST", server.url))
            printed.append(urllib.parse.parse_qsl(body, strict_parsing=True))
        self.assertEqual(printed, self.expected)
        self.assertEqual(server.requests, [])
        self.assertFalse(os.path.exists(os.path.join(self.folder, SPOOL)), "nothing spooled")

    def test_a_server_that_fails_at_first_gets_each_frame_once_in_order(self):
        server = self.serve(statuses=[500, 503, 429])
        # A password in the address is the server's business, never the log's.
        url = server.url.replace("://", "://ea4tst:s3cret@")
        result = self.decode(url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(server.accepted(), self.expected)
        self.assertEqual([r[2] for r in server.requests[:4]], [self.expected[0]] * 4, "the first, tried again")
        self.assertEqual(len(server.requests), 44)
        self.assertNotIn("s3cret", result.stderr)
        shown = server.url.replace("://", "://***@")
        self.assertIn("SiDS: %s does not take frames (HTTP 500: as told); 41 frames waiting, tried again with "
                      "growing pauses" % shown, result.stderr)
        self.assertIn("SiDS: %s takes frames again; 41 frames waiting" % shown, result.stderr)
        self.assertIn("SiDS: every waiting frame sent", result.stderr)
        self.assertEqual(result.stderr.count("does not take frames"), 1, "one line for each change")

    def test_a_frame_refused_for_good_is_kept_aside_and_the_others_go_on(self):
        server = self.serve(statuses=[201, 400])
        result = self.decode(server.url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(server.accepted(), self.expected[:1] + self.expected[2:])
        self.assertEqual(len(server.requests), 41, "the refused one is not tried again")
        self.assertIn("refused request 2 (HTTP 400: as told); kept in %s/SIDS.REJECTED, not sent again" % self.folder,
                      result.stderr)
        (line,) = self.spool(REJECTED).decode().splitlines()
        sequence, status, body = line.split(" ")
        self.assertEqual((sequence, status), ("2", "400"))
        self.assertEqual(urllib.parse.parse_qsl(body), self.expected[1])

    def test_stopped_while_the_server_is_down_the_frames_wait_and_a_new_run_sends_them_once(self):
        server = self.serve()
        server.stop()
        run = self.start_decode(server.url)
        waited = ""
        for line in run.stderr:
            waited += line
            if "does not take frames" in line:
                break
        time.sleep(0.3)  # the decode, done by then, waits for the server; the signal ends the wait
        run.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(timeout=60), 3, waited)
        waited += run.stderr.read()
        self.assertIn("SiDS: 41 frames waiting in %s/SIDS.SPOOL, sent first at the next start" % self.folder,
                      waited)
        self.assertEqual(len(self.spool(SPOOL).splitlines()), 41)
        server.start()
        # The same dump again: what waits from before goes first, and is not spooled twice.
        result = self.decode(server.url)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("41 frames waiting from before, sent first", result.stderr)
        self.assertIn("41 frames already waiting from before, not spooled again", result.stderr)
        self.assertEqual(server.accepted(), self.expected)
        self.assertEqual(self.spool(SPOOL), b"")

    def test_an_https_server_whose_certificate_is_not_trusted_gets_nothing(self):
        key, certificate = os.path.join(self.folder, "key.pem"), os.path.join(self.folder, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                        certificate, "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True,
                       timeout=60)
        server = self.serve(tls=(certificate, key))
        run = self.start_decode(server.url)
        for line in run.stderr:
            if "does not take frames" in line:
                break
        self.assertRegex(line, r"does not take frames \(SSL certificate problem: self[- ]signed certificate\)")
        time.sleep(0.3)  # as above
        run.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(timeout=60), 3)
        self.assertEqual(server.requests, [])

    def test_the_options_go_together(self):
        for words, message in [
            (["--sids", "http://127.0.0.1:9/"], "submission needs --callsign, --latitude, --longitude, --norad"),
            (STATION, "submission needs --sids"),
            (["--sids", "ftp://127.0.0.1/", *STATION], "--sids: ftp://127.0.0.1/ is not an http:// or https://"),
            (["--sids", "http://127.0.0.1:9/", *STATION, "--sids-dry-run", "--stats"],
             "only one of --csv -, --chart -, --jsonl -, --stats and --sids-dry-run can write"),
        ]:
            with self.subTest(words=words):
                result = subprocess.run([DECODE, *words, self.raw], capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)


class LogSubmits(LogTestCase):
    """orvanex-log --sids recording the sample pass from a KISS TCP server."""

    def serve(self, **settings):
        server = TelemetryServer(**settings)
        self.addCleanup(server.stop)
        return server

    def start_log(self, kiss, url, *more, prefix=()):
        return self.start(kiss.line, "--sids", url, *STATION, *more, prefix=prefix, env=run_environment())

    def expected(self, day):
        return expected_requests(self.read(day + ".RAW"), self.read(day + ".TIM"), version_of(LOG))

    def connect(self, kiss, run, count=1):
        kiss.accept()
        run.wait_line("connected: " + kiss.line, count=count)

    def test_every_frame_from_veska_arrives_once_with_the_fields_of_the_days_tim_and_raw(self):
        server = self.serve()
        kiss = KissServer()
        self.addCleanup(kiss.close)
        run = self.start_log(kiss, server.url)
        self.connect(kiss, run)
        kiss.send(sample_pass(), pieces=10)
        server.wait_accepted(41)
        self.assertEqual(run.stop(), 0)
        (day,) = self.days()
        self.assertEqual(self.read(day + ".RAW"), sample_pass())
        self.assertEqual(server.accepted(), self.expected(day))
        self.assertEqual(len(server.requests), 41)
        self.assertIn("status: 86 frames", run.lines[-2])
        self.assertTrue(run.lines[-2].endswith("; SiDS 41 sent, 0 waiting, 0 rejected, 0 not submitted"),
                        run.lines[-2])

    def test_a_server_down_for_the_first_half_and_the_station_killed_in_between(self):
        server = self.serve()
        server.stop()
        kiss = KissServer()
        self.addCleanup(kiss.close)
        pieces = frames_of(sample_pass())
        first, second = b"".join(pieces[:43]), b"".join(pieces[43:])
        run = self.start_log(kiss, server.url)
        self.connect(kiss, run)
        kiss.send(first)
        (day,) = self.days()
        self.wait_raw(day, len(first))
        run.wait_line("does not take frames (")
        waiting = len(satellite_frames(first))
        deadline = time.monotonic() + 20
        while len(self.read(SPOOL).splitlines()) < waiting and time.monotonic() < deadline:
            time.sleep(0.05)
        run.kill()  # SIGKILL: no chance to write anything more
        kiss.go_away()
        server.start()
        kiss.come_back()
        run = self.start_log(kiss, server.url)
        run.wait_line("%d frames waiting from before, sent first" % waiting)
        self.connect(kiss, run)
        kiss.send(second)
        self.wait_raw(day, len(sample_pass()))
        server.wait_accepted(41)
        self.assertEqual(run.stop(), 0)
        self.assertEqual(self.read(day + ".RAW"), sample_pass())
        self.assertEqual(server.accepted(), self.expected(day))
        self.assertEqual(len(server.requests), 41)

    def test_a_slow_server_delays_no_recording_and_a_stop_waits_for_its_answer(self):
        # Each answer takes 10 s, within the 30 s the sender waits for one: frames go at the
        # server's pace. The run is stopped while the first answer is awaited; the next run
        # finds the server quick again.
        server = self.serve(delay=10)
        kiss = KissServer()
        self.addCleanup(kiss.close)
        run = self.start_log(kiss, server.url)
        self.connect(kiss, run)
        kiss.send(sample_pass())
        (day,) = self.days()
        self.wait_raw(day, len(sample_pass()))
        server.wait_received(1)
        self.assertEqual(self.read(day + ".RAW"), sample_pass(), "recorded while the answer is awaited")
        self.assertEqual(len(server.requests), 1)
        self.assertEqual(run.stop(timeout=60), 0)
        self.assertIn("40 frames waiting in %s/SIDS.SPOOL, sent first at the next start" % self.out,
                      "\n".join(run.lines))
        self.assertEqual(len(server.accepted()), 1, "the answer in flight was awaited")
        server.delay = 0
        kiss.go_away()
        kiss.come_back()
        run = self.start_log(kiss, server.url)
        server.wait_accepted(41)
        self.assertEqual(run.stop(), 0)
        self.assertEqual(server.accepted(), self.expected(day))
        self.assertEqual(len(server.requests), 41)

    def test_the_dry_run_prints_each_request_and_sends_nothing(self):
        server = self.serve()
        kiss = KissServer()
        self.addCleanup(kiss.close)
        printed = os.path.join(self.folder, "printed")
        run = self.start_log(kiss, server.url, "--sids-dry-run",
                             prefix=("/bin/sh", "-c", 'exec "$@" > "$0"', printed))
        self.connect(kiss, run)
        kiss.send(sample_pass())
        (day,) = self.days()
        self.wait_raw(day, len(sample_pass()))

        def lines():
            with open(printed) as f:
                return f.read().splitlines()

        deadline = time.monotonic() + 20
        while len(lines()) < 41 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(run.stop(), 0)
        requests = [line.split(" ") for line in lines()]
        self.assertEqual([(method, url) for method, url, _ in requests], [("POST", server.url)] * 41)
        self.assertEqual([urllib.parse.parse_qsl(body) for _, _, body in requests], self.expected(day))
        self.assertEqual(server.requests, [])
        self.assertFalse(os.path.exists(os.path.join(self.out, SPOOL)))

    def test_a_spool_that_cannot_be_written_is_a_disk_error(self):
        kiss = KissServer()
        self.addCleanup(kiss.close)
        os.mkdir(os.path.join(self.out, SPOOL))
        run = self.start_log(kiss, "http://127.0.0.1:9/")
        self.assertEqual(run.wait(), 1)
        self.assertEqual(run.lines, ["orvanex-log: disk error: cannot read the spool in %s/: Is a directory; stopped"
                                     % self.out])

    @unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
    def test_a_full_disk_under_the_spool_is_a_disk_error(self):
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", self.out],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.out])
        server = self.serve()
        server.stop()  # the spool only grows
        kiss = KissServer()
        self.addCleanup(kiss.close)
        run = self.start_log(kiss, server.url)
        self.connect(kiss, run)
        try:
            for _ in range(60):
                kiss.send(sample_pass())
                if run.proc.poll() is not None:
                    break
                time.sleep(0.05)
        except OSError:
            pass  # the connection went when it stopped
        self.assertEqual(run.wait(), 1, "\n".join(run.lines))
        self.assertTrue(any("disk error" in line and "No space left on device" in line for line in run.lines),
                        run.lines)

    def test_the_options_go_together(self):
        result = subprocess.run([LOG, "--line", "tcp:127.0.0.1:9", "--sids", "http://127.0.0.1:9/",
                                 "--callsign", "EA4TST"], capture_output=True, text=True, timeout=10)
        self.assertEqual(result.returncode, 2)
        self.assertIn("submission needs --latitude, --longitude, --norad: the convention asks for", result.stderr)


if __name__ == "__main__":
    unittest.main()
