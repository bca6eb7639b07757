# SPDX-License-Identifier: GPL-3.0-or-later
"""orvanex-log --http: the live view in Debian's headless Chromium, fed by a KISS TCP
server on 127.0.0.1 (frames appear as they are sent, the heard list, the telemetry table
and the chart follow, text from the air stays text), and the server itself: GET and HEAD
only, no file but the day sets', and clients that never read do not touch the record."""

import http.client
import json
import os
import re
import shutil
import socket
import tempfile
import time
import unittest

from chromium_page import ChromiumPage, chromium_path
from orvanex_session import ax25, tlm_info, ui
from test_orvanex_log import KissServer, LogRun, frames_of, sample_pass

VIEW_ADDRESS = re.compile(r"the view in a browser: http://127\.0\.0\.1:(\d+)/")
PAGE_TITLE = "orvanex-log"


def tlm(values):
    return ui("VESKA", "TLM", tlm_info(values))


def hostile_frame(call, text):
    """A UI frame whose source call and text are whatever the air brings."""
    frame = ax25.Frame(dest=("CQ", 0), src=(call, 0), info=text.encode())
    return ax25.kiss_wrap(ax25.encode(frame))


class ViewRun(unittest.TestCase):
    """orvanex-log with the view on a free port, connected to a KISS server the test feeds."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="orvanex-view-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.out = os.path.join(self.folder, "out")
        self.server = KissServer()
        self.addCleanup(self.server.close)
        self.run_ = LogRun(["--line", self.server.line, "--out", self.out, "--http", "0"])
        self.addCleanup(self.run_.kill)
        self.run_.wait_line("the view in a browser: ")
        (line,) = [line for line in self.run_.lines if "the view in a browser" in line]
        self.port = int(VIEW_ADDRESS.search(line).group(1))
        self.url = "http://127.0.0.1:%d/" % self.port
        self.server.accept()
        self.run_.wait_line("connected: ")

    def request(self, path, method="GET", headers=None):
        """(status, headers, body) of one request, sent as it is written."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        try:
            connection.putrequest(method, path, skip_accept_encoding=True)
            for name, value in (headers or {}).items():
                connection.putheader(name, value)
            connection.endheaders()
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def get_json(self, path):
        status, _, body = self.request(path)
        self.assertEqual(status, 200, path)
        return json.loads(body)

    def wait_status(self, test, timeout=20):
        """Waits until the status the view publishes passes test."""
        deadline = time.monotonic() + timeout
        while True:
            status = self.get_json("/api/status")
            if test(status):
                return status
            if time.monotonic() > deadline:
                self.fail("the status never came: %s" % status)
            time.sleep(0.05)

    def raw_file(self):
        (name,) = [n for n in os.listdir(self.out) if n.endswith(".RAW")]
        return os.path.join(self.out, name)


@unittest.skipUnless(chromium_path(), "Debian's chromium is not installed")
class InTheBrowser(ViewRun):
    def setUp(self):
        super().setUp()
        self.page = ChromiumPage()
        self.addCleanup(self.page.close)

    def open_page(self):
        self.page.open(self.url)
        self.page.wait_for("document.documentElement.dataset.loaded")
        self.assertEqual(self.page.evaluate("document.getElementById('stream').textContent"), "live")

    def frame_texts(self):
        return self.page.evaluate("[...document.querySelectorAll('#frames .text')].map(e => e.textContent)")

    def heard_row(self, call):
        return self.page.evaluate(
            "[...document.querySelectorAll('#heard tbody tr')].filter(r => r.dataset.call === %s)"
            ".map(r => [...r.cells].map(c => c.textContent))[0] || null" % json.dumps(call))

    def test_frames_the_heard_list_and_telemetry_follow_the_line_without_a_reload(self):
        self.open_page()
        mark = self.page.evaluate("window.loadMark = Math.random()")
        requests_at_load = len(self.page.seen("Network.requestWillBeSent"))

        # Each frame sent after the load is on the page within a second, the newest on top.
        for n in range(1, 4):
            self.server.send(ui("EA4TST-1", "CQ", b"hello %d" % n, digis=("RELAY*",)))
            self.page.wait_for("document.querySelector('#frames .text') && "
                               "document.querySelector('#frames .text').textContent === 'hello %d'" % n,
                               timeout=1.0)
        self.assertEqual(self.frame_texts(), ["hello 3", "hello 2", "hello 1"])
        line = self.page.evaluate("document.querySelector('#frames .line').textContent")
        self.assertIn("EA4TST-1", line)
        self.assertRegex(self.page.evaluate("document.querySelector('#frames .received').textContent"),
                         r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")

        # The heard list: calls, counts by kind, PIDs, path; a new station joins, an old one counts on.
        self.page.wait_for("document.querySelector('#heard tbody tr')", timeout=1.0)
        row = self.heard_row("EA4TST-1")
        self.assertEqual(row[1:7], ["3", "0", "0", "3", "F0", "RELAY*"])
        i_frame = ax25.kiss_wrap(ax25.encode(ax25.Frame(dest=("EA4TST", 1), src=("G4TST", 0), control=0x00,
                                                        pid=0xCC, info=b"data")))
        self.server.send(i_frame)
        self.page.wait_for("document.querySelector('#heard tbody tr[data-call=\"G4TST\"]')", timeout=1.0)
        self.assertEqual(self.heard_row("G4TST")[1:6], ["1", "1", "0", "0", "CC"])
        self.server.send(ui("EA4TST-1", "CQ", b"hello 4"))
        self.page.wait_for("[...document.querySelectorAll('#heard tbody tr')].some(r => "
                           "r.dataset.call === 'EA4TST-1' && r.cells[1].textContent === '4')", timeout=1.0)

        # A telemetry page: the page's text and the 61 channels, as the API has them.
        self.server.send(ui("VESKA", "TIME", b"PHT: 21/12/26 00:12:40\r\n"))
        self.server.send(tlm([(7 * k + 3) % 256 for k in range(61)]))
        self.page.wait_for("document.querySelectorAll('#channels td.channel').length === 61", timeout=1.0)
        page = self.get_json("/api/page")
        # Each channel's number, label, unit and reading, in the page's three columns.
        cells = self.page.evaluate("[...document.querySelectorAll('#channels td')].map(c => c.textContent)")
        shown = sorted((cells[k:k + 4] for k in range(0, len(cells), 4)), key=lambda c: int(c[0]))
        self.assertEqual(shown, [[str(c["channel"]), c["label"], c["unit"], "%.3f" % c["reading"]]
                                 for c in page["page"]["channels"]])
        self.assertEqual(cells[4:8], ["21", page["page"]["channels"][21]["label"], "D",
                                      "%.3f" % page["page"]["channels"][21]["reading"]])
        text = self.page.evaluate("document.getElementById('page-text').textContent").split("\n")
        self.assertEqual(text, page["lines"])
        self.assertEqual(len(text), 23)
        self.assertEqual(text[0], "   VESKA PHT: 21/12/26 00:12:40")
        # The chart of the day takes the page as it comes.
        self.page.wait_for("document.getElementById('chart').dataset.points === '1'", timeout=1.0)

        # All of it without a reload, and pushed: the page asked for nothing after its load.
        self.assertEqual(self.page.evaluate("window.loadMark"), mark)
        later = [r["request"]["url"] for r in self.page.seen("Network.requestWillBeSent")[requests_at_load:]]
        self.assertEqual([url for url in later if not url.endswith("/favicon.ico")], [])

    def test_a_chart_draws_the_days_pages(self):
        for frame in frames_of(sample_pass()):
            self.server.send(frame)
        self.wait_status(lambda s: s["counts"]["pages"] == 24)
        self.open_page()
        # The day's 24 pages from the day's table, then one more as it comes.
        self.assertEqual(self.page.evaluate("document.getElementById('chart').dataset.points"), "24")
        self.assertEqual(self.page.evaluate("document.getElementById('chart-note').textContent"), "24 pages")
        self.server.send(tlm([100] * 61))
        self.page.wait_for("document.getElementById('chart').dataset.points === '25'", timeout=1.0)
        # Another channel, and a range of days, read anew.
        self.page.evaluate("document.getElementById('chart-channel').value = '22';"
                           "document.getElementById('chart-channel').dispatchEvent(new Event('change'))")
        self.page.wait_for("document.getElementById('chart-note').textContent === '25 pages'")
        self.page.evaluate("document.getElementById('chart-show').click()")
        self.page.wait_for("document.getElementById('chart').dataset.points === '25'")
        # Something was drawn for them: the line's colour is on the canvas.
        drawn = self.page.evaluate("""(() => {
            const c = document.getElementById('chart'), d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let n = 0;
            for (let k = 0; k < d.length; k += 4) if (d[k] === 0x1f && d[k + 1] === 0x5f && d[k + 2] === 0xbf) ++n;
            return n; })()""")
        self.assertGreater(drawn, 25)

    def test_text_from_the_air_is_shown_as_text_and_runs_nothing(self):
        self.open_page()
        call = "<b>\"'&"
        text = ("<script>document.title='pwned'</script><img src=x onerror=\"document.title='pwned'\">"
                "\"quoted\" 'single' &amp; </pre>")
        self.server.send(hostile_frame(call, text))
        self.server.send(ui("VESKA", "TIME", b"<img src=x onerror=alert(1)>\r\n"))
        self.server.send(tlm([0] * 61))
        self.page.wait_for("document.querySelectorAll('#channels td.channel').length === 61", timeout=1.0)
        self.page.wait_for("[...document.querySelectorAll('#heard tbody tr')].length === 2")
        self.assertIn(text, self.frame_texts())
        self.assertIsNotNone(self.heard_row(call))
        self.assertEqual(self.heard_row(call)[0], call)
        lines = self.page.evaluate("[...document.querySelectorAll('#frames .line')].map(e => e.textContent)")
        self.assertTrue(any(line.startswith(call + "->CQ") for line in lines), lines)
        self.assertTrue(self.page.evaluate("document.getElementById('page-text').textContent")
                        .startswith("   VESKA <img src=x onerror=alert(1)>"))
        # Nothing of it became markup, and nothing ran.
        self.assertEqual(self.page.evaluate("document.querySelectorAll('main img, main script, main b').length"), 0)
        self.assertEqual(self.page.evaluate("document.title"), PAGE_TITLE)
        self.assertEqual(self.page.seen("Page.javascriptDialogOpening"), [])
        self.assertEqual(self.page.seen("Runtime.exceptionThrown"), [])
        # The page is served under a policy that runs no inline script at all.
        _, headers, _ = self.request("/")
        policy = headers["Content-Security-Policy"]
        self.assertIn("script-src 'self'", policy)
        self.assertNotIn("unsafe-inline", policy)


class OverHttp(ViewRun):
    def test_get_and_head_only(self):
        for method in ("POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT", "PROPFIND", "FOO", "get"):
            for path in ("/", "/api/status", "/files/x.RAW"):
                with self.subTest(method=method, path=path):
                    status, headers, _ = self.request(path, method)
                    self.assertEqual(status, 405)
                    self.assertEqual(headers.get("Allow"), "GET, HEAD")
        status, headers, body = self.request("/", "HEAD")
        self.assertEqual((status, body), (200, b""))
        self.assertGreater(int(headers["Content-Length"]), 0)

    def test_no_file_but_the_day_sets(self):
        self.server.send(ui("EA4TST-1", "CQ", b"the record"))
        self.wait_status(lambda s: s["counts"]["frames"] == 1)
        day = os.path.basename(self.raw_file())[:10]
        secret = b"not for the view"
        with open(os.path.join(self.folder, "secret.txt"), "wb") as f:
            f.write(secret)
        with open(os.path.join(self.out, "notes.RAW"), "wb") as f:
            f.write(secret)
        os.symlink(os.path.join(self.folder, "secret.txt"), os.path.join(self.out, "2020-01-01.RAW"))
        for path in ["/files/../secret.txt", "/files/..%2fsecret.txt", "/files/%2e%2e%2fsecret.txt",
                     "/files/%2e%2e/secret.txt", "/files/..%252fsecret.txt", "/files/%252e%252e%252fsecret.txt",
                     "/files/..%5csecret.txt", "/files/notes.RAW", "/files/2020-01-01.RAW",
                     "/files/" + day + ".RAW/../../secret.txt", "/files/" + day + ".RAW%00",
                     "/files/%2fetc%2fpasswd", "/files//etc/passwd", "/../secret.txt", "/%2e%2e/secret.txt",
                     "/api/../../secret.txt", "/files/" + day + ".raw"]:
            with self.subTest(path=path):
                status, _, body = self.request(path)
                self.assertEqual(status, 404)
                self.assertNotIn(secret, body)
                self.assertNotIn(b"root:", body)
        listed = [f["name"] for s in self.get_json("/api/files")["sets"] for f in s["files"]]
        self.assertNotIn("2020-01-01.RAW", listed)
        self.assertNotIn("notes.RAW", listed)
        # The day's own file is there, byte for byte, and in parts.
        status, headers, body = self.request("/files/%s.RAW" % day)
        self.assertEqual(status, 200)
        with open(os.path.join(self.out, day + ".RAW"), "rb") as f:
            self.assertEqual(body, f.read())
        self.assertEqual(headers["Content-Disposition"], 'attachment; filename="%s.RAW"' % day)
        status, _, part = self.request("/files/%s.RAW" % day, headers={"Range": "bytes=0-3"})
        self.assertEqual((status, part), (206, body[:4]))

    def test_clients_that_never_read_leave_the_record_whole(self):
        stalled = []
        for _ in range(50):
            s = socket.create_connection(("127.0.0.1", self.port))
            s.sendall(b"GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
            stalled.append(s)
        self.addCleanup(lambda: [s.close() for s in stalled])
        flood, n = bytearray(), 0
        while len(flood) < 5 * 1024 * 1024:
            n += 1
            flood += ui("EA4TST-%d" % (n % 16), "CQ", (b"flood %07d " % n) + bytes(range(256)))
        self.server.send(bytes(flood), pieces=64)
        deadline = time.monotonic() + 120
        while os.path.getsize(self.raw_file()) < len(flood) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(self.raw_file(), "rb") as f:
            self.assertEqual(f.read(), bytes(flood))
        # The view still answers and has seen every frame; the clients past the bound were
        # refused, and the ones it took were dropped once they fell behind.
        status = self.wait_status(lambda s: s["counts"]["frames"] == n)
        self.assertGreaterEqual(status["clients"]["refused"], 50 - 32)
        self.assertEqual(status["clients"]["dropped"], 50 - status["clients"]["refused"])
        self.assertEqual(self.run_.stop(), 0)
        self.assertIn("0 bytes dropped", [line for line in self.run_.lines if "status:" in line][-1])


if __name__ == "__main__":
    unittest.main()
