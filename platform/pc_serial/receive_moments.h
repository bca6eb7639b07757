// SPDX-License-Identifier: GPL-3.0-or-later
// When each line's bytes came off it. The line thread notes, once per read, how many bytes
// the line has read since it was opened and the real-time moment of that read; the driver
// asks for the moment of a byte by its number (ReceivedByteMoment in io_ports.h), once a
// frame, and in the order of the bytes.
#pragma once

#include <cstdint>

// Reads whose moments a line keeps while their bytes wait to be asked for. A full queue
// gives the newest read's moment to the bytes of every read after it: never a moment
// before a byte came.
constexpr int ReadMomentCapacity = 1 << 14;

// The line is opened: its bytes count from 0 again, nothing is known of them.
void ForgetReceiveMoments(int com);
// The line thread, at once after a read of count bytes, before they are handed on; ms is
// the real-time clock then, in milliseconds since 1970 UTC.
void NoteLineRead(int com, int count, int64_t ms);
// The real-time clock in milliseconds since 1970 UTC.
int64_t RealTimeMilliseconds();
