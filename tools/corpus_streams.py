# SPDX-License-Identifier: GPL-3.0-or-later
"""Random KISS byte streams for the output comparison corpus, the same bytes on every run.

Each stream mixes every kind of frame the decoder meets: all frame types and PIDs, one
to three repeaters with and without their H bits, SSIDs 0 to 15, the satellite's TLM,
TIME, WOD and WODCH frames (TLM frames cut short and running long), frames whose text
holds the KISS special bytes, bad escapes, KISS type bytes other than 00, frames cut
short in their header, address fields without their end bit, empty frames, bytes
between frames and TNC chatter before the first FEND. With `foreign`, telemetry frames
from another satellite come in too.

Only random.Random's getrandbits (through _pick) is used, whose sequence for a seed is
fixed across Python versions.
"""

import random

import ax25

OTHER_KISS_TYPES = (0x10, 0x20, 0xF0, 0x01, 0x0F, 0xFF, 0x06)  # other ports; commands
CONTROLS = (0x03, 0x13, 0x0F, 0x1F, 0x2F, 0x3F, 0x43, 0x53, 0x63, 0x73, 0x87, 0x97,
            0x01, 0x21, 0x91, 0x05, 0x45, 0x09, 0xE9, 0x00, 0xB6, 0x10, 0x7E, 0xEF)
PIDS = (0xF0, 0xF0, 0xF0, 0xCC, 0xCD, 0xCF, 0xC3, 0x08, 0x00, 0xC0, 0xDB)


class Picker:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def below(self, n):
        """0 <= k < n, by rejection on getrandbits, so no library rounding is involved."""
        bits = max(1, (n - 1).bit_length())
        while True:
            k = self.rng.getrandbits(bits)
            if k < n:
                return k

    def chance(self, percent):
        return self.below(100) < percent

    def choice(self, items):
        return items[self.below(len(items))]

    def bytes(self, n, alphabet=None):
        if alphabet is None:
            return bytes(self.below(256) for _ in range(n))
        return bytes(self.choice(alphabet) for _ in range(n))


TEXT = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;-/?<>*"


def call_pool(p, count):
    calls = ["VESKA", "G4TST", "EA4TST", "N0CALL", "DL1TST", "RELAY", "GATE", "WIDE2"]
    while len(calls) < count:
        length = 3 + p.below(4)
        calls.append(bytes(p.choice(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") for _ in range(length)).decode())
    return calls


def text_info(p):
    """A text with CR endings, now and then a BEL, bytes above 7F or the KISS bytes."""
    out = bytearray()
    for _ in range(1 + p.below(6)):
        out += p.bytes(p.below(90), TEXT)
        if p.chance(10):
            out.append(0x07)
        if p.chance(15):
            out += p.bytes(1 + p.below(4), (0xC0, 0xDB, 0xDC, 0xDD, 0x80, 0xE9, 0xFF, 0x00, 0x1B, 0x08))
        out += b"\r" if p.chance(80) else b"\n"
    return bytes(out)


def tlm_info(p):
    out = bytearray(b"T%03d" % p.below(1000))
    pairs = 61
    if p.chance(10):
        pairs = p.below(61)  # cut short: no page
    elif p.chance(10):
        pairs = 61 + p.below(20)  # runs long: still one page
    for k in range(pairs):
        out += bytes([0x40 + k % 64, p.below(256)])
    return bytes(out)


def time_info(p):
    text = b"PHT: %02d/12/26 %02d:%02d:%02d" % (1 + p.below(28), p.below(24), p.below(60), p.below(60))
    if p.chance(10):
        text += p.bytes(60 + p.below(40), TEXT)  # a header that wraps on the screen
    return text + p.choice((b"\r\n", b"\r", b"", b"\r\n\r\n", b"\n\r\r"))


def wod_info(p):
    out = bytearray()
    for _ in range(p.below(12)):
        out += p.bytes(10)
    return bytes(out + p.bytes(p.below(10)))


def frame(p, calls, foreign):
    dest_kind = p.below(100)
    if dest_kind < 18:
        dest, src, info = ("TLM", p.below(2)), ("VESKA", 0), tlm_info(p)
        if foreign and p.chance(8):
            src = (p.choice(("NARVI", "OSCAR", calls[p.below(len(calls))])), p.below(16))
    elif dest_kind < 26:
        dest, src, info = ("TIME", 0), ("VESKA", 0), time_info(p)
    elif dest_kind < 32:
        dest, src, info = ("WOD", 0), ("VESKA", 0), wod_info(p)
    elif dest_kind < 35:
        dest, src, info = ("WODCH", 0), ("VESKA", 0), b"%d" % p.below(61) + p.choice((b"", b"\r\n"))
    else:
        dest = (p.choice(("CQ", "NODES", "BEACON", "APRS", "ID", "TLM1", "TIMES")), p.below(16))
        src = (calls[p.below(len(calls))], p.below(16))
        info = text_info(p)
    digis = tuple((calls[p.below(len(calls))], p.below(16), p.chance(50)) for _ in range(p.choice((0, 0, 0, 1, 1, 2, 3))))
    satellite = dest[0] in ("TLM", "TIME", "WOD", "WODCH") and src[0] == "VESKA"
    control = 0x03 if satellite and p.chance(90) else p.choice(CONTROLS)
    pid = (0xF0 if satellite else p.choice(PIDS)) if ax25.has_pid(control) else None
    if pid is None and p.chance(70):
        info = b""
    f = ax25.Frame(dest, src, digis, control, pid, info, p.chance(70), p.chance(50))
    return ax25.encode(f)


def kiss(p, body):
    """The KISS form of one frame, sometimes damaged."""
    kind = p.below(100)
    escaped = ax25.kiss_escape(body)
    if kind < 4:  # a bad escape inside the text
        at = p.below(len(escaped) + 1)
        escaped = escaped[:at] + bytes([0xDB, p.choice((0x41, 0x00, 0xDB, 0xC0, 0x0D, 0xFF))]) + escaped[at:]
    elif kind < 7:  # cut short in its header or text
        escaped = escaped[: p.below(len(escaped) + 1)]
    elif kind < 9:  # an address field without its end bit
        escaped = bytes(b & 0xFE for b in escaped[:21]) + escaped[21:]
    opening = b"" if p.chance(3) else b"\xc0"
    kiss_type = p.choice(OTHER_KISS_TYPES) if p.chance(8) else 0x00
    return opening + bytes([kiss_type]) + escaped + b"\xc0"


def stream(seed, size, foreign=True):
    """About `size` bytes: chatter, then frames with now and then something between them."""
    p = Picker(seed)
    calls = call_pool(p, 120)
    out = bytearray(b"\r\ncmd:KISS ON\r\ncmd:\x03RESTART\r\n\x00\x01\x0d")
    while len(out) < size:
        out += kiss(p, frame(p, calls, foreign))
        gap = p.below(100)
        if gap < 3:
            out += b"\xc0"  # an empty frame
        elif gap < 6:
            out += p.bytes(1 + p.below(30))  # noise between frames
    return bytes(out)
