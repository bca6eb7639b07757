#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A simulated KISS TNC for demonstrations: plays a recorded KISS stream (by default
the sample pass) at line speed to one client, over a pseudo-terminal or TCP.

  tnc_sim.py --pty /tmp/tnc            then  ORVANEX_COM1=/tmp/tnc build/orvanex
  tnc_sim.py --tcp 8001                then  ORVANEX_COM1=tcp:127.0.0.1:8001 build/orvanex

What the client sends (the KISS start-up and exit texts) is read and ignored. The
simulator ends when its client goes away, or on SIGTERM/SIGINT. With --tcp 0 it picks
a free port and prints it as the one line of its output.
"""

import argparse
import os
import select
import signal
import socket
import termios
import time
import tty

import ax25

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_STREAM = os.path.join(HERE, "..", "samples", "sample_pass.kiss")
TICK = 0.01  # bytes go out in chunks of what the line carries in this time
HANGUP_GRACE = 0.5  # a pseudo-terminal client that closes and reopens at once is not gone


def log(args, text):
    if args.verbose:
        print(text, flush=True)


class Player:
    """Hands out the stream at `rate` bytes per second, looping if asked."""

    def __init__(self, data, rate, loop):
        self.data, self.rate, self.loop = data, rate, loop
        self.pos = 0
        self.passes = 0
        self.next_time = time.monotonic()

    def done(self):
        return not self.data or (self.pos >= len(self.data) and not self.loop)

    def due(self):
        """The bytes whose time has come (empty when none)."""
        now = time.monotonic()
        if self.done() or now < self.next_time:
            return b""
        if self.pos >= len(self.data):
            self.pos = 0
        count = max(1, int(self.rate * TICK))
        return self.data[self.pos : self.pos + count]

    def sent(self, count):
        self.pos += count
        # After a stall (the client did not read) go on at line speed, without a burst.
        self.next_time = max(self.next_time + count / self.rate, time.monotonic() - TICK)
        if self.pos >= len(self.data):
            self.passes += 1

    def wait_time(self):
        return None if self.done() else max(0.0, self.next_time - time.monotonic())


def serve_tcp(args, player):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.tcp))
    listener.listen(1)
    if args.tcp == 0:
        print(listener.getsockname()[1], flush=True)
    log(args, "listening on 127.0.0.1:%d" % listener.getsockname()[1])
    conn, peer = listener.accept()
    listener.close()
    log(args, "client %s:%d connected" % peer)
    conn.setblocking(False)
    player.next_time = time.monotonic()
    with conn:
        while True:
            chunk = player.due()
            wait = None if chunk else player.wait_time()
            readable, writable, _ = select.select([conn], [conn] if chunk else [], [], wait)
            if readable:
                try:
                    got = conn.recv(4096)
                except ConnectionError:
                    got = b""
                if not got:
                    log(args, "client went away")
                    return
                log(args, "client sent %r" % got)
            if chunk and writable:
                try:
                    player.sent(conn.send(chunk))
                except (BlockingIOError, InterruptedError):
                    pass
                except ConnectionError:
                    log(args, "client went away")
                    return


def open_pty(path):
    master, slave = os.openpty()
    # Raw line, so that the stream reaches the client byte for byte whatever it sets.
    tty.setraw(slave, termios.TCSANOW)
    name = os.ttyname(slave)
    # Without a slave open of our own, the master shows a hang-up while no client has it.
    os.close(slave)
    if os.path.islink(path):
        os.unlink(path)
    os.symlink(name, path)
    os.set_blocking(master, False)
    return master, name


def hung_up(master, timeout):
    poller = select.poll()
    poller.register(master, select.POLLHUP)
    return any(ev & select.POLLHUP for _, ev in poller.poll(timeout * 1000))


def serve_pty(args, player):
    master, name = open_pty(args.pty)
    try:
        log(args, "%s -> %s, waiting for a client" % (args.pty, name))
        while hung_up(master, 0):
            time.sleep(0.05)
        log(args, "client opened the line")
        player.next_time = time.monotonic()
        poller = select.poll()
        while True:
            chunk = player.due()
            poller.register(master, select.POLLIN | (select.POLLOUT if chunk else 0))
            wait = None if chunk else player.wait_time()
            events = poller.poll(None if wait is None else wait * 1000)
            flags = events[0][1] if events else 0
            if flags & select.POLLHUP:
                deadline = time.monotonic() + HANGUP_GRACE
                while hung_up(master, 0) and time.monotonic() < deadline:
                    time.sleep(0.05)
                if hung_up(master, 0):
                    log(args, "client closed the line")
                    return
                continue
            if flags & select.POLLIN:
                try:
                    log(args, "client sent %r" % os.read(master, 4096))
                except (BlockingIOError, OSError):
                    pass
            if chunk and flags & select.POLLOUT:
                try:
                    player.sent(os.write(master, chunk))
                except (BlockingIOError, OSError):
                    pass
    finally:
        os.close(master)
        if os.path.islink(args.pty) and os.readlink(args.pty) == name:
            os.unlink(args.pty)


def without_frames(stream, paths):
    """The stream re-framed without the frames whose source and destination match."""
    left_out = {tuple(path.split(">", 1)) for path in paths}
    kept = []
    for frame in ax25.kiss_frames(stream):
        decoded = ax25.decode(frame)
        if (decoded.src[0], decoded.dest[0]) not in left_out:
            kept.append(ax25.kiss_wrap(frame))
    return b"".join(kept)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--pty", metavar="PATH", help="make a pseudo-terminal and a symbolic link PATH to it")
    where.add_argument("--tcp", metavar="PORT", type=int, help="serve KISS over TCP on 127.0.0.1:PORT")
    parser.add_argument("--baud", type=int, default=9600, help="line speed; bytes go at baud/10 per second")
    parser.add_argument("--loop", action="store_true", help="play the stream again and again")
    parser.add_argument("--file", default=DEFAULT_STREAM, help="the KISS byte stream to play")
    parser.add_argument("--without", metavar="SRC>DST", action="append", default=[],
                        help="leave out the frames from SRC to DST (calls without SSID)")
    parser.add_argument("--verbose", action="store_true", help="tell what happens on stdout")
    args = parser.parse_args()
    if args.baud < 10:
        parser.error("--baud must be at least 10")
    with open(args.file, "rb") as f:
        stream = f.read()
    if args.without:
        stream = without_frames(stream, args.without)
    player = Player(stream, args.baud / 10.0, args.loop)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGHUP, stop)
    if args.pty:
        serve_pty(args, player)
    else:
        serve_tcp(args, player)


if __name__ == "__main__":
    main()
