// Date and time texts of the monitor lines: DD/MM/YYYY, the day and month names in
// Spanish (style 1) or English (any other style), HH:MM:SS, and the start date.
#pragma once

#include <cstdint>

#include "platform/text.h"

extern Text StartDateText; // 13 characters, "Mon 14-May-90", formed once at start-up

Text DateText();
Text DayName(uint8_t style);
Text MonthName(int16_t month, int16_t style);
Text ClockText();
void BuildStartDateText();
