// SPDX-License-Identifier: GPL-3.0-or-later
// What the main screen says of the line while the program runs: an outage once, with its
// cause in the system's words (a TCP server that cannot be reached, a tty that hung up),
// and its end once the line is up again.
#pragma once

#include <cstdint>

// Says what changed since the last look; cheap when nothing did (a turn's test). The
// telemetry page is not written over: what changed meanwhile is said after it.
void TellLineChanges(uint8_t port);
