# SPDX-License-Identifier: GPL-3.0-or-later
"""Debian's Chromium, headless, driven over its DevTools protocol through a pipe
(--remote-debugging-pipe: commands in on descriptor 3, answers and events out on 4, each
message JSON and a NUL): one page, its script evaluated, its dialogs, console messages and
requests seen."""

import base64
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time


def chromium_path():
    """The browser on PATH, or None."""
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


class ChromiumPage:
    def __init__(self, width=1280, height=900):
        self.profile = tempfile.mkdtemp(prefix="orvanex-chromium-")
        commands_in, self._commands = os.pipe()
        self._answers, answers_out = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-proxy-server", "--remote-debugging-pipe", "--user-data-dir=" + self.profile,
                 "--window-size=%d,%d" % (width, height)]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root

        def descriptors():
            # Out of the way first, so that neither end is overwritten by the other's move.
            high_in = fcntl.fcntl(commands_in, fcntl.F_DUPFD, 10)
            high_out = fcntl.fcntl(answers_out, fcntl.F_DUPFD, 10)
            os.dup2(high_in, 3)
            os.dup2(high_out, 4)

        self.proc = subprocess.Popen([chromium_path(), *flags, "about:blank"], pass_fds=(3, 4),
                                     preexec_fn=descriptors, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_in)
        os.close(answers_out)
        self._next_id = 0
        self._answers_by_id = {}
        self.events = []  # (method, params) of every event, in order
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Network", "Log"):
            self.call(domain + ".enable", session=True)

    def _read(self):
        pending = b""
        while True:
            chunk = os.read(self._answers, 1 << 16)
            if not chunk:
                break
            pending += chunk
            *messages, pending = pending.split(b"\0")
            with self._changed:
                for raw in messages:
                    message = json.loads(raw)
                    if "id" in message:
                        self._answers_by_id[message["id"]] = message
                    else:
                        self.events.append((message["method"], message.get("params", {})))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def call(self, method, session=False, timeout=30, **params):
        with self._changed:
            self._next_id += 1
            number = self._next_id
        message = {"id": number, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        os.write(self._commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self._changed:
            while number not in self._answers_by_id:
                left = deadline - time.monotonic()
                if left <= 0 or not self._reader.is_alive():
                    raise AssertionError("no answer from Chromium to " + method)
                self._changed.wait(left)
            answer = self._answers_by_id.pop(number)
        if "error" in answer:
            raise AssertionError("%s: %s" % (method, answer["error"]))
        return answer["result"]

    def evaluate(self, expression):
        """The value of the expression in the page (a promise is waited for)."""
        result = self.call("Runtime.evaluate", session=True, expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise AssertionError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def open(self, url):
        self.call("Page.navigate", session=True, url=url)
        self.wait_for("document.readyState === 'complete'")

    def wait_for(self, expression, timeout=20):
        """Waits until the expression is true in the page; gives how long that took."""
        start = time.monotonic()
        while True:
            if self.evaluate("Boolean(%s)" % expression):
                return time.monotonic() - start
            if time.monotonic() - start > timeout:
                raise AssertionError("never true in the page: " + expression)
            time.sleep(0.01)

    def seen(self, method):
        """The parameters of every event of that method so far."""
        with self._changed:
            return [params for name, params in self.events if name == method]

    def screenshot(self, path):
        height = self.evaluate("document.documentElement.scrollHeight")
        self.call("Emulation.setDeviceMetricsOverride", session=True, width=1280, height=int(height),
                  deviceScaleFactor=1, mobile=False)
        data = self.call("Page.captureScreenshot", session=True, format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except AssertionError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._commands)
        self._reader.join(5)
        os.close(self._answers)
        shutil.rmtree(self.profile, True)
