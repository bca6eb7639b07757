// SPDX-License-Identifier: GPL-3.0-or-later
// Date and time texts of the monitor lines: DD/MM/YYYY, the day and month names in
// Spanish (style 1) or English (any other style), HH:MM:SS, and the date of a line.
#pragma once

#include <cstdint>

#include "platform/dos/dos_services.h"
#include "platform/text/text.h"

// The texts formed last, each formed afresh when its part of the clock changed; zero the
// record to forget them.
struct DateTextsRecord {
  SystemDate Day{0, 0, 0, 0};          // the day of the last monitor line
  Text DayText;                        // its date, "Mon 14-May-90"
  SystemTime ClockTime{-1, -1, -1, 0}; // the time ClockText was formed at; -1 none yet
  Text ClockText;                      // "HH:MM:SS"
};
extern DateTextsRecord DateTexts;

Text DateText();
Text DayName(uint8_t style);
Text MonthName(int16_t month, int16_t style);
const Text& ClockText();
// The 13-character date of a monitor line, "Mon 14-May-90": the day the line is formed,
// formed afresh when the day changes.
const Text& LineDateText();
