# SPDX-License-Identifier: GPL-3.0-or-later
"""The line every whole-process benchmark prints first: what it was measured on."""

import os


def describe():
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    with open("/proc/cpuinfo") as f:
        cpu_model = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    return "machine: %d cpus, %s, load %s" % (os.cpu_count(), cpu_model, " ".join(load))
