// SPDX-License-Identifier: GPL-3.0-or-later
// The .TIM capture beside a .RAW one: a line per frame, the offset in the .RAW of the
// byte at which the frame's monitor line was formed (its PID byte) and that moment in UTC:
//   0000004321 2026-12-21T00:12:42.123Z CR LF
// Offsets are decimal, at least ten digits; the moment is ISO 8601 with milliseconds.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/dos_services.h"
#include "platform/dos/text_file.h"
#include "platform/text/text.h"

constexpr int ReceiveTimeTextLength = 24; // 2026-12-21T00:12:42.123Z
constexpr int ReceiveOffsetDigits = 10;   // the least; a larger offset takes more

// The moment as 2026-12-21T00:12:42.123Z.
Text ReceiveTimeText(const Moment& at);
// One line of the .TIM file without its line end.
Text ReceiveTimeLine(uint64_t offset, const Moment& at);
// Appends the line and its CR LF.
void WriteReceiveTime(TextFile& file, uint64_t offset, const Moment& at);

// The reverse of ReceiveTimeText; false when the text is not exactly that form or names
// no real date and time.
bool ParseReceiveTimeText(std::string_view text, Moment& at);
// One line without its CR LF; false when it is not an offset, a blank and a moment.
bool ParseReceiveTimeLine(std::string_view line, uint64_t& offset, Moment& at);
