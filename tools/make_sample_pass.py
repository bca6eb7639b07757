#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes a sample pass of the satellite VESKA: ground traffic, TIME, TLM, WOD and
WODCH frames over twelve minutes, leaving eclipse a third of the way in.

Writes sample_pass.kiss (every frame, as a TNC sends it in KISS) and
sample_pass.txt (the UI frames that gen_packets can make, one monitor line each).
The output depends on nothing but the fixed seed below.
"""

import argparse
import math
import os
import random
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ax25  # noqa: E402
from ax25 import Frame  # noqa: E402

SEED = 20201226
PASS_SECONDS = 720
SUNRISE = 200  # the satellite leaves the earth's shadow here
PENUMBRA = 40
SPIN_PERIOD = 97.0
CLOCK_AT_AOS = 22 * 3600 + 9 * 60 + 12
VESKA = ("VESKA", 0)

# Raw values that would need an escape on a gen_packets line: nudged by one count.
AWKWARD_RAW = {0, 10, 13, 60}

# Channel k: (A, B, C) of its calibration, so a physical value can be turned into
# the raw count the satellite would send.
CALIBRATION = {
    0: (0, -0.08779, 9.802), 2: (0, -0.09102, 8.429), 4: (0, -0.08317, 9.291),
    6: (0, -0.0831, 9.752), 8: (0, -0.0861, 10.11), 10: (0, 0.0305, 0), 11: (0, 0.00025, 0),
    12: (0, 0.0108, 0), 13: (0, 0.0391, 0), 15: (0, 0.000037, 0), 16: (0, 0.0508, 0),
    17: (0, 0.000026, 0), 18: (0, 0.01, 0), 19: (0, 0.1023, 0), 22: (0, -0.002974, 1.7343),
    23: (0, -0.0032113, 1.7512), 24: (0, -0.0034038, 1.779), 25: (0, -0.0030036, 1.7286),
    26: (0, -0.003696, 1.8114), 27: (0, -0.0032712, 1.7547), 28: (0, -0.0030739, 1.7151),
    29: (0, -0.0028534, 1.6846), 30: (0, 0.0679, 8.1), 31: (0, 0.0312, 2.035),
    32: (0, 0.0184, 5.614), 33: (0, 0.025, 7.65), 34: (0, 1.0616, 3.7928),
    35: (0, 0.00628, -0.0244), 36: (0, 0.000773, 0.00412), 37: (0, 0.00438, 0.02461),
    38: (0, 0.00232, -0.01614), 39: (0, 0.00238, -0.01158), 40: (0, 0.00206, 0.00278),
    41: (0, 0.00218, 0.00136), 42: (0, 0.00209, 0.0037), 43: (0, 0.00216, -0.00793),
    44: (0, 0.0025, -0.02), 45: (0, 0.00283, -0.00901), 46: (0, 0.00344, 0.00663),
    50: (0.0000834, 0.00095, 0.1059), 51: (0.0000833, 0.00135, 0.0178),
}
TEMPERATURE = (0, -0.5609, 93.24)
TEMPERATURE_CHANNELS = (20, 21, 47, 48, 49, 52, 53, 54, 55, 56, 57, 58)
# Array panels: channel, direction in the spin plane (None: the Z faces), peak current.
PANELS = ((38, 0.0, 0.34), (39, math.pi, 0.34), (40, 1.5 * math.pi, 0.32), (41, 0.5 * math.pi, 0.32))
Z_PANELS = ((42, 0.02), (43, 0.18))


def raw_of(k, value):
    """The raw count whose calibrated reading is nearest to value."""
    a, b, c = CALIBRATION.get(k, TEMPERATURE if k in TEMPERATURE_CHANNELS else (0, 1, 0))
    if a:
        x = (-b + math.sqrt(b * b - 4 * a * (c - value))) / (2 * a)
    else:
        x = (value - c) / b
    return max(0, min(255, round(x)))


def clean_raw(x):
    x = max(1, min(255, x))
    return x + 1 if x in AWKWARD_RAW else x


def sunlight(t):
    """0 in the shadow, rising smoothly to 1 through the penumbra."""
    s = min(1.0, max(0.0, (t - SUNRISE) / PENUMBRA))
    return s * s * (3 - 2 * s)


def battery_cell_volts(t, cell):
    offset = (0.004, -0.003, 0.001, 0.006, -0.005, 0.002, -0.001, 0.003)[cell]
    if t < SUNRISE:
        v = 1.318 - 0.00004 * t
    else:
        v = 1.310 + 0.045 * (1 - math.exp(-(t - SUNRISE) / 260.0))
    return v + offset


def temperature(t, start, sun_rise_degrees, lag):
    """Slow drift, plus a warming that follows sunrise with a time constant."""
    warm = 0.0 if t < SUNRISE else sun_rise_degrees * (1 - math.exp(-(t - SUNRISE) / lag))
    return start - 0.004 * min(t, SUNRISE) + warm


def tlm_values(t, rng, uplink_busy):
    """The 61 physical readings at pass time t, as raw counts."""
    sun = sunlight(t)
    spin = 2 * math.pi * t / SPIN_PERIOD
    phys = {}
    doppler = 7.0 * math.cos(math.pi * t / PASS_SECONDS)  # uplink offset drifts through the pass
    for n, k in enumerate((6, 4, 2, 0, 8)):
        phys[k] = doppler * (1 + 0.1 * n) * 0.09
    for k in (1, 3, 5, 7, 9):
        phys[k] = rng.uniform(17, 26) + (rng.uniform(60, 120) if uplink_busy and rng.random() < 0.5 else 0)
    phys.update({10: 5.02, 11: 0.031, 12: 2.50, 13: 8.48, 15: 0.0052, 16: 10.05, 17: 0.0041, 18: 0.02})
    phys[14] = 12 + sun * (55 + 30 * math.cos(spin + 0.7))
    phys[19] = 0.3 + sun * 18.6 * (0.97 + 0.03 * math.cos(spin))
    total = 0.0
    for k, direction, peak in PANELS:
        phys[k] = sun * peak * max(0.0, math.cos(spin - direction)) + rng.gauss(0, 0.002)
        total += max(0.0, phys[k])
    for k, peak in Z_PANELS:
        phys[k] = sun * peak + rng.gauss(0, 0.002)
        total += max(0.0, phys[k])
    for cell in range(8):
        phys[22 + cell] = battery_cell_volts(t, cell)
    phys[30] = 8.6 + sun * 12.4
    phys.update({31: 5.0, 32: 8.5, 33: 10.0, 34: 131, 36: 0.095, 37: 0.31, 44: 0.0})
    phys[35] = 0.48 + rng.gauss(0, 0.01)
    phys[45] = 0.97 * total
    phys[46] = 0.86 * phys[45]
    temps = {20: (16.0, 1.5, 400), 21: (-4.0, 14.0, 300), 47: (9.0, 2.0, 600), 48: (8.5, 2.2, 600),
             49: (6.0, 3.0, 500), 52: (26.0, 1.0, 500), 53: (-18.0, 40.0, 150), 54: (14.0, 0.5, 500),
             55: (12.0, 1.0, 500), 56: (-12.0, 35.0, 180), 57: (11.0, 1.5, 400), 58: (11.5, 1.5, 400)}
    for k, (start, rise, lag) in temps.items():
        phys[k] = temperature(t, start, rise, lag)
    phys[50] = 2.1 + rng.gauss(0, 0.03)
    phys[51] = 0.03
    raws = [raw_of(k, phys[k]) + round(rng.gauss(0, 0.4)) if k in phys else 0 for k in range(61)]
    raws[59], raws[60] = 255, 128  # coax relay states
    return [clean_raw(x) for x in raws]


def tlm_info(sequence, raws):
    """Four leading bytes (a sequence mark), then per channel its number and value."""
    info = bytearray(b"T%03d" % (sequence % 1000))
    for k, x in enumerate(raws):
        info += bytes([0x40 + k, x])
    assert len(info) == 126
    return bytes(info)


def clock_text(t):
    s = (CLOCK_AT_AOS + int(t)) % 86400
    return "%02d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60)


def wod_records(rng, first_number, first_record, count):
    """Whole-orbit data of Bat 2 V (channel 23): six samples 25 s apart per record."""
    out = bytearray()
    for r in range(first_record, first_record + count):
        out += (first_number + 150 * r).to_bytes(4, "little")
        for i in range(6):
            minute = (r * 6 + i) * 25 / 60.0
            in_shadow = 35 <= minute % 100 < 70  # the shadow part of the orbit
            volts = 1.306 + (0.0 if in_shadow else 0.035) + 0.003 * math.sin(minute / 7) + rng.gauss(0, 0.001)
            out.append(clean_raw(raw_of(23, volts)))
    return bytes(out)


def ui(t, src, dest, text, path=(), **kw):
    digis = tuple(ax25.parse_call(p.rstrip("*")) + (p.endswith("*"),) for p in path)
    info = text.encode("latin-1") if isinstance(text, str) else text
    return t, Frame(ax25.parse_call(dest), ax25.parse_call(src), digis, info=info, **kw)


def ground_traffic():
    """What the ground stations send during the pass (through the satellite's relay)."""
    r1 = ("RELAY*",)
    return [
        ui(9, "EA4TST-1", "CQ", "CQ CQ de EA4TST-1 IN80do\r", r1),
        ui(21, "G4TST", "EA4TST", "EA4TST de G4TST IO91 QSL?\r", r1),
        ui(34, "EA4TST-1", "G4TST", "G4TST de EA4TST-1 rr 73\r", r1),
        ui(47, "DL1TST-12", "CQ", "=5230.12N/01322.45E`DL1TST-12 portable", ("RELAY*", "WIDE2-2")),
        ui(58, "PA3TST-9", "APRS", ">VESKA pass 22:09-22:21 UTC", ("RELAY*", "GATE*")),
        ui(72, "F5TST", "CQ", "CQ de F5TST JN18 via VESKA", ("RELAY",)),
        ui(86, "N0CALL-7", "TEST", "KISS test: FEND \xc0 FESC \xdb end\r", r1),
        ui(99, "JA1TST", "QST", "QST QST up 145.850 dn 435.350", ("WIDE2-2", "GATE")),
        ui(113, "VE2TST-4", "CQ", "QRZ?\x07\r", r1),
        ui(128, "LU1TST", "CQ", "CQ CQ CQ de LU1TST GF05 k", r1),
        ui(142, "G4TST", "DL1TST", "DL1TST de G4TST 599 IO91\r", r1),
        ui(157, "DL1TST-12", "G4TST", "G4TST de DL1TST 599 JO62 tnx 73\r", r1),
        ui(171, "OH2TST-15", "ID", "OH2TST-15/R relay test 1 2 3", ("GATE*",)),
        ui(186, "EA4TST-1", "BEACON", "Orvanex ground station, logging TLM <all channels>", r1),
        ui(219, "PA3TST-9", "CQ", "CQ de PA3TST-9 JO21", r1),
        ui(233, "F5TST", "PA3TST", "PA3TST de F5TST 57 JN18 73", r1),
        ui(247, "N0CALL-7", "CQ", "tnx pass, sun up on VESKA now", r1),
        ui(262, "JA1TST", "CQ", "CQ DX de JA1TST PM95", ("RELAY*", "WIDE2-2*")),
        ui(276, "VE2TST-4", "CQ", "VE2TST-4 FN35 QRV", r1),
        ui(338, "LU1TST", "EA4TST", "EA4TST de LU1TST GF05 r r\r", r1),
        ui(353, "EA4TST-1", "LU1TST", "LU1TST de EA4TST-1 73\r", r1),
        ui(367, "G4TST", "CQ", "CQ de G4TST listening 145.850", r1),
        ui(396, "DL1TST-12", "QST", "QST all: WOD dump running", r1),
        ui(411, "OH2TST-15", "CQ", "CQ de OH2TST-15 KP20", r1),
        ui(425, "PA3TST-9", "OH2TST", "OH2TST de PA3TST-9 rst 559", r1),
        ui(469, "F5TST", "CQ", "F5TST QRT 73 all", r1),
        ui(484, "N0CALL-7", "CQ", "Test \xb0\xe9 high bytes \xff\x80 in text", r1),
        ui(604, "EA4TST-1", "CQ", "LOS soon, 73 de EA4TST-1\r", r1),
        ui(646, "G4TST", "EA4TST", "EA4TST de G4TST tnx QSO 73\r", r1),
        ui(681, "LU1TST", "CQ", "LU1TST QRT", r1),
    ]


def link_traffic():
    """Frames a gen_packets line cannot express: a connected session, other PIDs,
    other command/response bits. These go only into the KISS stream."""
    a, b = "EA4TST-1", "G4TST"
    def cmd(t, src, dst, control, pid=None, info=b""):
        return ui(t, src, dst, info, ("RELAY*",), control=control, pid=pid, dest_c=True, src_c=False)
    def rsp(t, src, dst, control, pid=None, info=b""):
        return ui(t, src, dst, info, ("RELAY*",), control=control, pid=pid, dest_c=False, src_c=True)
    ip_packet = bytes.fromhex("45000028c0db4000400600000a0000010a0000020017c0db00000000")
    return [
        cmd(505, a, b, 0x3F),  # SABM, poll
        rsp(511, b, a, 0x73),  # UA, final
        cmd(517, a, b, 0x00, 0xF0, b"Hello Bob, connected via VESKA\r"),  # I, N(S)=0 N(R)=0
        rsp(522, b, a, 0x21),  # RR, N(R)=1
        cmd(528, b, a, 0xB6, 0xF0, b"Got it, 73\r"),  # I, N(S)=3 N(R)=5, poll
        rsp(533, a, b, 0x91),  # RR, N(R)=4, final (bit 4 set)
        cmd(539, a, b, 0x53),  # DISC, poll
        rsp(544, b, a, 0x73),  # UA, final
        rsp(549, "DL1TST-12", "G4TST", 0x1F),  # DM, final
        ui(556, "PA3TST-9", "IP", ip_packet, control=0x03, pid=0xCC),
        ui(562, "OH2TST-15", "NODES", b"\xffVESKA1OH2TST", control=0x03, pid=0xCF),
        ui(568, "JA1TST", "CQ", b"unknown protocol id", control=0x03, pid=0x08),
        ui(574, "VE2TST-4", "CQ", b"response UI\r", control=0x03, pid=0xF0, dest_c=False, src_c=True),
        ui(580, "LU1TST", "CQ", b"old style UI, no C bits\r", control=0x13, pid=0xF0, dest_c=False, src_c=False),
    ]


def satellite_frames(rng):
    frames = []
    busy_times = {t for t, _ in ground_traffic()}
    for n, t in enumerate(range(3, PASS_SECONDS, 60)):
        frames.append(ui(t, "VESKA", "TIME", "PHT: 20/12/26 %s\r\n" % clock_text(t)))
    for n, t in enumerate(range(5, PASS_SECONDS, 30)):
        busy = any(abs(t - b) < 15 for b in busy_times)
        frames.append(ui(t, "VESKA", "TLM", tlm_info(417 + n, tlm_values(t, rng, busy))))
    frames.append(ui(295, "VESKA", "WODCH", "23"))
    first = 77797207
    for n, t in enumerate(range(300, 400, 25)):
        frames.append(ui(t + 1, "VESKA", "WOD", wod_records(rng, first, 10 * n, 10)))
    foreign = [clean_raw(90 + (k * 37) % 120) for k in range(61)]
    frames.append(ui(451, "NARVI", "TLM", tlm_info(3, foreign)))
    return frames


def make_pass():
    rng = random.Random(SEED)
    events = satellite_frames(rng) + ground_traffic() + link_traffic()
    events.sort(key=lambda e: e[0])
    return [frame for _, frame in events]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, "..", "samples"), help="output directory")
    parser.add_argument("--list", action="store_true", help="print one line per frame")
    args = parser.parse_args()
    frames = make_pass()
    kiss = b"".join(ax25.kiss_wrap(ax25.encode(f)) for f in frames)
    lines = [ax25.monitor_line(f) for f in frames]
    for f, line in zip(frames, lines):
        if line is None and f.control == 0x03 and f.pid == 0xF0 and f.dest_c and f.src_c:
            sys.exit("frame too long for a gen_packets line: %r" % (f,))
    with open(os.path.join(args.out, "sample_pass.kiss"), "wb") as out:
        out.write(kiss)
    with open(os.path.join(args.out, "sample_pass.txt"), "wb") as out:
        out.write(b"".join(line + b"\n" for line in lines if line is not None))
    if args.list:
        for n, (f, line) in enumerate(zip(frames, lines), 1):
            where = "kiss+txt" if line is not None else "kiss only"
            print("%3d %-9s %s>%s ctl=%02X pid=%s info=%d" % (
                n, where, ax25.call_text(*f.src), ax25.call_text(*f.dest), f.control,
                "--" if f.pid is None else "%02X" % f.pid, len(f.info)))


if __name__ == "__main__":
    main()
