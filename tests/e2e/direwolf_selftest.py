#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the Dire Wolf peer: the sample pass goes through gen_packets and Dire Wolf,
and a plain KISS client in the peer's namespace must get every frame exactly as
tools/ax25.py encodes its line.

    direwolf_selftest.py [--capture FILE]

The client first sends the three start-up texts a KISS program sends, as the
program does; with --capture, everything Dire Wolf sent back (its answers to those
texts included) is written to FILE, a real TNC's byte stream of the pass. A second
client, run as its own process through the namespace, must get the same frames.
"""

import argparse
import os
import socket
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "tools"))
sys.path.insert(0, HERE)
import ax25  # noqa: E402
from direwolf_peer import DirewolfPeer  # noqa: E402

STARTUP_TEXTS = b"\x03KISS ON\rRESTART\r\x1b@K\r"
QUIET_SECONDS = 1.0
# A second client, a separate process in the namespace: what it gets goes to its stdout.
READER = """
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.settimeout(3)
data = b""
try:
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
except socket.timeout:
    pass
sys.stdout.buffer.write(data)
"""


def receive_until_quiet(sock, enough):
    """Reads until `enough(data)` holds and nothing more came for a while."""
    data = bytearray()
    sock.settimeout(QUIET_SECONDS)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            if enough(data):
                return bytes(data)
            continue
        if not chunk:
            break
        data += chunk
    return bytes(data)


def check(condition, text):
    if not condition:
        sys.exit("FAIL: " + text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", default=os.path.join(SOURCE, "samples"), help="the samples directory")
    parser.add_argument("--capture", metavar="FILE", help="write the received byte stream here")
    args = parser.parse_args()
    with open(os.path.join(args.samples, "sample_pass.txt"), "rb") as f:
        lines = f.read().splitlines()
    with open(os.path.join(args.samples, "sample_pass.kiss"), "rb") as f:
        kiss_frames = ax25.kiss_frames(f.read())
    expected = [ax25.encode(ax25.parse_monitor_line(line)) for line in lines]

    # The sample lines must hold the cases this check is about.
    frames = [ax25.parse_monitor_line(line) for line in lines]
    check(any(f.src == ("VESKA", 0) and f.dest == ("TLM", 0) and len(f.info) == 126 for f in frames),
          "no 126-byte TLM frame from VESKA among the lines")
    check(any(len(f.digis) == 1 and f.digis[0][2] for f in frames), "no frame via one repeater that has repeated")
    check(any(b"\xc0" in f.info and b"\xdb" in f.info for f in frames), "no frame with C0 and DB in its text")
    # The lines are the frames of the KISS sample that gen_packets can make, in order.
    check(expected == [k for k in kiss_frames if ax25.monitor_line(ax25.decode(k)) is not None],
          "sample_pass.txt and sample_pass.kiss disagree")

    with DirewolfPeer(lines) as peer:
        client = peer.connect()
        peer.wait_clients(1)
        reader = peer.popen(["/usr/bin/python3", "-c", READER, str(peer.port)], stdout=subprocess.PIPE)
        peer.wait_clients(2)
        client.sendall(STARTUP_TEXTS)
        answers = receive_until_quiet(client, lambda data: data.count(b"cmd:") >= 3)
        peer.feed()
        peer.wait_frames(len(lines), timeout=60)
        rest = receive_until_quiet(client, lambda data: len(ax25.kiss_frames(data)) >= len(lines))
        client.close()
        other = reader.communicate(timeout=60)[0]
    stream = answers + rest
    check(ax25.kiss_frames(other) == expected, "the client run in the namespace got other frames")
    got = ax25.kiss_frames(stream)
    check(len(got) == len(expected), "%d frames received, %d sent" % (len(got), len(expected)))
    for n, (g, e) in enumerate(zip(got, expected), 1):
        check(g == e, "frame %d differs:\n  sent %r\n  got  %r" % (n, ax25.decode(e), ax25.decode(g)))
    if args.capture:
        with open(args.capture, "wb") as f:
            f.write(stream)
    print("ok: %d frames through Dire Wolf exactly as sent; %d bytes before the first frame"
          % (len(got), stream.index(b"\xc0\x00")))


if __name__ == "__main__":
    main()
