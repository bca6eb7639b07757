"""The line every whole-process benchmark prints first: what it was measured on."""

import os


def describe():
    load = open("/proc/loadavg").read().split()[:3]
    cpu_model = next(l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name"))
    return "machine: %d cpus, %s, load %s" % (os.cpu_count(), cpu_model, " ".join(load))
