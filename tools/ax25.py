# SPDX-License-Identifier: GPL-3.0-or-later
"""AX.25 frames and KISS framing for the sample tools and the end-to-end tests.

A frame is an `Frame` record; `encode` gives its bytes (addresses, control, PID,
info; no FCS), `kiss_wrap` the KISS form a TNC sends. `monitor_line` and
`parse_monitor_line` convert to and from the one-line form that gen_packets reads.
"""

import collections
import re

FEND = 0xC0
FESC = 0xDB
TFEND = 0xDC
TFESC = 0xDD

# dest and src are (call, ssid); digis is a tuple of (call, ssid, has_repeated);
# pid is None for frames without a PID field (S frames, U frames other than UI).
Frame = collections.namedtuple(
    "Frame", "dest src digis control pid info dest_c src_c", defaults=((), 0x03, 0xF0, b"", True, True)
)


def parse_call(text):
    """'N0CALL-7' -> ('N0CALL', 7)."""
    call, _, ssid = text.partition("-")
    if not re.fullmatch(r"[A-Z0-9]{1,6}", call) or (ssid and not re.fullmatch(r"[0-9]{1,2}", ssid)):
        raise ValueError("bad call sign %r" % text)
    if ssid and int(ssid) > 15:
        raise ValueError("bad SSID in %r" % text)
    return call, int(ssid or 0)


def call_text(call, ssid):
    return call if ssid == 0 else "%s-%d" % (call, ssid)


def encode_address(call, ssid, bit7, last):
    """Six call characters shifted left one bit, blank-padded, then the SSID byte."""
    field = bytes(ord(c) << 1 for c in call.ljust(6))
    return field + bytes([0x60 | (ssid << 1) | (0x80 if bit7 else 0) | (0x01 if last else 0)])


def encode(frame):
    addresses = [(frame.dest[0], frame.dest[1], frame.dest_c), (frame.src[0], frame.src[1], frame.src_c)]
    addresses += [(call, ssid, h) for call, ssid, h in frame.digis]
    out = bytearray()
    for n, (call, ssid, bit7) in enumerate(addresses):
        out += encode_address(call, ssid, bit7, n == len(addresses) - 1)
    out.append(frame.control)
    if frame.pid is not None:
        out.append(frame.pid)
    out += frame.info
    return bytes(out)


def has_pid(control):
    """I frames and UI frames carry a PID byte."""
    return control & 0x01 == 0 or control & 0xEF == 0x03


def decode(data):
    """The inverse of encode, for messages about frames that differ."""
    addresses = []
    pos = 0
    while True:
        group = data[pos : pos + 7]
        if len(group) < 7:
            raise ValueError("address field cut short")
        call = "".join(chr(b >> 1) for b in group[:6]).rstrip()
        addresses.append((call, (group[6] >> 1) & 0x0F, bool(group[6] & 0x80)))
        pos += 7
        if group[6] & 0x01:
            break
    if len(addresses) < 2 or pos >= len(data):
        raise ValueError("no source or no control byte")
    control = data[pos]
    pid = data[pos + 1] if has_pid(control) and pos + 1 < len(data) else None
    info = data[pos + 2 :] if pid is not None else data[pos + 1 :]
    (dc, ds, dcb), (sc, ss, scb) = addresses[:2]
    return Frame((dc, ds), (sc, ss), tuple(addresses[2:]), control, pid, bytes(info), dcb, scb)


def kiss_escape(data):
    return data.replace(b"\xdb", b"\xdb\xdd").replace(b"\xc0", b"\xdb\xdc")


def kiss_wrap(frame_bytes):
    """FEND, the data-frame command 00 for port 0, the escaped frame, FEND."""
    return b"\xc0\x00" + kiss_escape(frame_bytes) + b"\xc0"


def kiss_frames(stream):
    """The data frames of a KISS byte stream, unescaped, without the command byte.

    Bytes outside frames, empty frames (FEND FEND) and pieces that do not begin with
    the data command 00 (a TNC's text answers between two FENDs) are skipped.
    """
    frames = []
    for piece in stream.split(b"\xc0")[1:-1]:
        if not piece or piece[0] != 0x00:
            continue
        frames.append(piece[1:].replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb"))
    return frames


# Bytes of the info field that gen_packets cannot take as they are: NUL ends its
# line buffer, LF and CR end the line, '<' would start a <0xHH> escape.
MONITOR_ESCAPED = frozenset(b"\x00\n\r<")
MONITOR_LINE_LIMIT = 399


def monitor_line(frame):
    """The gen_packets input line (bytes) for a frame, or None when it cannot express it.

    gen_packets makes UI frames with PID F0 and the C bit set in both destination
    and source; a '*' after a repeater sets its H bit and those of all before it.
    """
    if frame.control != 0x03 or frame.pid != 0xF0 or not (frame.dest_c and frame.src_c):
        return None
    repeated = [h for _, _, h in frame.digis]
    last_h = max((n for n, h in enumerate(repeated) if h), default=-1)
    if any(not h for h in repeated[: last_h + 1]):
        return None
    path = [call_text(call, ssid) + ("*" if n == last_h else "") for n, (call, ssid, _) in enumerate(frame.digis)]
    head = ",".join([call_text(*frame.src) + ">" + call_text(*frame.dest)] + path) + ":"
    info = b"".join(b"<0x%02X>" % b if b in MONITOR_ESCAPED else bytes([b]) for b in frame.info)
    line = head.encode("ascii") + info
    return line if len(line) <= MONITOR_LINE_LIMIT else None


def parse_monitor_line(line):
    """The frame that gen_packets makes of one input line (bytes, no line end)."""
    head, sep, info = line.partition(b":")
    if not sep:
        raise ValueError("no ':' in %r" % line)
    src_text, sep, path_text = head.decode("ascii").partition(">")
    if not sep:
        raise ValueError("no '>' in %r" % line)
    dest_text, *digi_texts = path_text.split(",")
    last_h = max((n for n, t in enumerate(digi_texts) if t.endswith("*")), default=-1)
    digis = tuple(parse_call(t.rstrip("*")) + (n <= last_h,) for n, t in enumerate(digi_texts))
    raw = re.sub(rb"<0x([0-9a-fA-F]{2})>", lambda m: bytes([int(m.group(1), 16)]), info)
    return Frame(parse_call(dest_text), parse_call(src_text), digis, 0x03, 0xF0, raw, True, True)
