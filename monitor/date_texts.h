// Date and time texts of the monitor lines: DD/MM/YYYY, the day and month names in
// Spanish (style 1) or English (any other style), HH:MM:SS, and the date of a line.
#pragma once

#include <cstdint>

#include "platform/text/text.h"

Text DateText();
Text DayName(uint8_t style);
Text MonthName(int16_t month, int16_t style);
const Text& ClockText();
// The 13-character date of a monitor line, "Mon 14-May-90": the day the line is formed,
// formed afresh when the day changes.
const Text& LineDateText();
