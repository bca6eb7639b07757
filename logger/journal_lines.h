// SPDX-License-Identifier: GPL-3.0-or-later
// orvanex-log's lines on standard error. Under systemd that is the journal, which reads a
// "<N>" in front of a line as its syslog priority, so that `journalctl -p err` finds the
// disk errors; on a terminal or in a file the lines come without it.
#pragma once

#include <string>

enum class LinePriority : int { Error = 3, Warning = 4, Info = 6 };

// "orvanex-log: LINE", written out at once.
void SayOnStderr(LinePriority priority, const std::string& line);
