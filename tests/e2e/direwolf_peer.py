# SPDX-License-Identifier: GPL-3.0-or-later
"""A real software TNC for end-to-end tests: Dire Wolf decoding AFSK audio made by
gen_packets, with its KISS TCP server in a private network namespace.

Dire Wolf's KISS listener binds every interface, so each peer gets a network
namespace of its own (a `sleep` started by `unshare -n`, loopback up), and its
clients join it: `peer.popen(argv)` runs a program there (through
`nsenter -t HOLDER -n`), `peer.connect()` opens a socket there from this process.
Fixed ports are therefore safe in parallel tests. Needs root (unshare, setns).

    with DirewolfPeer(lines) as peer:            # lines: gen_packets monitor lines
        prog = peer.popen([binary], env={..., "ORVANEX_COM1": peer.address})
        peer.wait_clients(1)                     # the program has connected
        peer.feed()                              # only now the frames go on the air
        peer.wait_frames()                       # Dire Wolf decoded every one

Dire Wolf reads its audio from stdin as fast as it can; a client that connects after
a frame was decoded does not get it, so feed() comes after the client is in. By
default stdin stays open after the audio (Dire Wolf keeps running and the
connection stays up) until stop(); feed(close_input=True) lets it end at end of input.
"""

import ctypes
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

DIREWOLF = "/usr/bin/direwolf"
GEN_PACKETS = "/usr/bin/gen_packets"
CLONE_NEWNET = 0x40000000
WAV_HEADER = 44
GAP_SECONDS = 0.05  # silence between two frames
TAIL_SECONDS = 1.0  # silence after the last, so that the decoder finishes it
DECODED_LINE = re.compile(r"^\[\d[^\]]*\] ")


def make_audio(lines, rate, workdir, channels=1, on_channel=None):
    """16-bit samples: each line through gen_packets, silence between, a second after.
    With two channels the samples are interleaved, each line sounding on its channel of
    on_channel (default 0) while the other stays silent."""
    gap = bytes(2 * channels * int(rate * GAP_SECONDS))
    parts = []
    wav = os.path.join(workdir, "frame.wav")
    for number, line in enumerate(lines):
        subprocess.run([GEN_PACKETS, "-r", str(rate), "-B", "1200", "-o", wav, "-"],
                       input=line, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(wav, "rb") as f:
            data = f.read()
        if data[36:40] != b"data":
            raise RuntimeError("gen_packets wrote an unexpected WAV header")
        samples = data[WAV_HEADER:]
        if channels == 2:
            silence = bytes(len(samples))
            left, right = (silence, samples) if on_channel and on_channel[number] else (samples, silence)
            stereo = bytearray(2 * len(samples))
            for side, source in ((0, left), (2, right)):
                for at in range(2):
                    stereo[side + at::4] = source[at::2]
            samples = bytes(stereo)
        parts += [samples, gap]
    os.unlink(wav)
    parts.append(bytes(2 * channels * int(rate * TAIL_SECONDS)))
    return b"".join(parts)


class DirewolfPeer:
    def __init__(self, lines, rate=11025, kiss_port=8001, on_channel=None):
        """lines: gen_packets monitor lines (bytes, or str in Latin-1), no line ends.
        on_channel: the radio channel (0 or 1) of each line; with it Dire Wolf listens on
        two channels, and its KISS frames carry the channel as their port."""
        self.lines = [line.encode("latin-1") if isinstance(line, str) else line for line in lines]
        self.on_channel = on_channel
        self.channels = 2 if on_channel else 1
        self.rate = rate
        self.port = kiss_port
        self.address = "tcp:127.0.0.1:%d" % kiss_port  # for ORVANEX_COM1
        self.workdir = None
        self.holder = None
        self.direwolf = None
        self.feeder = None
        self._output = []
        self._changed = threading.Condition()

    # -- start and stop --

    def start(self):
        self.workdir = tempfile.mkdtemp(prefix="direwolf-peer-")
        try:
            self.audio = make_audio(self.lines, self.rate, self.workdir, self.channels, self.on_channel)
            config = os.path.join(self.workdir, "direwolf.conf")
            radios = "".join("CHANNEL %d\nMODEM 1200\nFIX_BITS 0\n" % n for n in range(self.channels))
            with open(config, "w") as f:
                f.write("ADEVICE stdin null\nACHANNELS %d\n%sAGWPORT 0\nKISSPORT %d\n"
                        % (self.channels, radios, self.port))
            self.holder = subprocess.Popen(
                ["unshare", "-n", "sh", "-c", "ip link set lo up && echo up && exec sleep infinity"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            if self.holder.stdout.readline() != b"up\n":
                raise RuntimeError("could not make a network namespace (unshare -n needs root)")
            self.holder.stdout.close()
            self._start_direwolf()
        except BaseException:
            self.stop()
            raise
        return self

    def _start_direwolf(self):
        config = os.path.join(self.workdir, "direwolf.conf")
        # nsenter (network only) and stdbuf exec, so this process id is Dire Wolf's.
        self.direwolf = self.popen(
            ["stdbuf", "-oL", DIREWOLF, "-c", config, "-r", str(self.rate), "-n", str(self.channels),
             "-t", "0", "-q", "hd", "-"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=self.workdir)
        with self._changed:
            self._output = []
        threading.Thread(target=self._read_output, args=(self.direwolf, self._output), daemon=True).start()
        self.wait_output("Ready to accept KISS TCP client application 0 on port %d" % self.port)

    def restart(self, lines=None):
        """Stops Dire Wolf and starts it again in the same namespace, with other lines if
        given: its clients lose their connection and can connect anew. The output and the
        counts start afresh."""
        if lines is not None:
            self.lines = [line.encode("latin-1") if isinstance(line, str) else line for line in lines]
            self.audio = make_audio(self.lines, self.rate, self.workdir, self.channels, self.on_channel)
        self.direwolf.terminate()
        try:
            self.direwolf.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.direwolf.kill()
            self.direwolf.wait()
        if self.feeder is not None:
            self.feeder.join(timeout=5)
            self.feeder = None
        try:
            self.direwolf.stdin.close()
        except OSError:
            pass
        self._start_direwolf()

    def stop(self):
        """Stops Dire Wolf and the namespace holder, each by its own process id."""
        for proc in (self.direwolf, self.holder):
            if proc is None or proc.poll() is not None:
                continue
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if self.feeder is not None:
            self.feeder.join(timeout=5)
        if self.direwolf is not None and self.direwolf.stdin and not self.direwolf.stdin.closed:
            try:
                self.direwolf.stdin.close()
            except OSError:
                pass
        if self.workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)
            self.workdir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- the namespace --

    def command(self, argv):
        """argv prefixed so that it runs in the peer's network namespace."""
        return ["nsenter", "-t", str(self.holder.pid), "-n", "--"] + list(argv)

    def popen(self, argv, **kwargs):
        """subprocess.Popen of argv in the namespace; its pid is the program's own."""
        return subprocess.Popen(self.command(argv), **kwargs)

    def connect(self, timeout=5):
        """A TCP socket of this process, connected to Dire Wolf's KISS port."""
        result = {}

        def in_namespace():
            # setns changes only this thread; the socket keeps the namespace it was made in.
            try:
                libc = ctypes.CDLL(None, use_errno=True)
                fd = os.open("/proc/%d/ns/net" % self.holder.pid, os.O_RDONLY)
                try:
                    if libc.setns(fd, CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), "setns")
                finally:
                    os.close(fd)
                result["socket"] = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
            except OSError as e:
                result["error"] = e

        thread = threading.Thread(target=in_namespace)
        thread.start()
        thread.join()
        if "error" in result:
            raise result["error"]
        return result["socket"]

    # -- Dire Wolf's side --

    def _read_output(self, proc, output):
        for raw in proc.stdout:
            with self._changed:
                output.append(raw.decode("latin-1").rstrip("\r\n"))
                self._changed.notify_all()
        proc.stdout.close()
        with self._changed:
            output.append(None)  # end of output: this Dire Wolf has ended
            self._changed.notify_all()

    def output(self):
        """Dire Wolf's output lines so far."""
        with self._changed:
            return [line for line in self._output if line is not None]

    def _wait(self, test, what, timeout):
        deadline = time.monotonic() + timeout
        with self._changed:
            while not test(self._output):
                left = deadline - time.monotonic()
                if left <= 0 or (self._output and self._output[-1] is None):
                    raise TimeoutError("direwolf: no %s; its output:\n%s" % (what, "\n".join(self.output())))
                self._changed.wait(left)

    def wait_output(self, text, timeout=10):
        self._wait(lambda out: any(line and text in line for line in out), repr(text), timeout)

    def wait_clients(self, count=1, timeout=10):
        """Waits until `count` KISS TCP clients have attached (Dire Wolf takes at most 3)."""
        attached = "Attached to KISS TCP client application"
        self._wait(lambda out: sum(1 for line in out if line and attached in line) >= count,
                   "%d attached client(s)" % count, timeout)

    def decoded_count(self):
        return sum(1 for line in self.output() if DECODED_LINE.match(line))

    def wait_frames(self, count=None, timeout=30):
        """Waits until Dire Wolf has decoded `count` frames (by default all lines)."""
        count = len(self.lines) if count is None else count
        self._wait(lambda out: sum(1 for line in out if line and DECODED_LINE.match(line)) >= count,
                   "%d decoded frames" % count, timeout)

    def feed(self, close_input=False):
        """Plays the audio into Dire Wolf (in the background)."""

        def write():
            try:
                self.direwolf.stdin.write(self.audio)
                self.direwolf.stdin.flush()
                if close_input:
                    self.direwolf.stdin.close()
            except (BrokenPipeError, ValueError):
                pass  # Dire Wolf was stopped meanwhile

        self.feeder = threading.Thread(target=write, daemon=True)
        self.feeder.start()
