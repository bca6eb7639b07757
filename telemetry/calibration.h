// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration of the 61 telemetry channels into engineering units with one quadratic
// per channel, and the two derived currents. The constants have at most seven decimals,
// so readings are held exactly, as a count of ten-millionths: the page's rounding then
// comes out the same on every machine.
#pragma once

#include <cstdint>
#include <string_view>

#include "telemetry/collectors.h"

using Reading = int64_t; // value x 10^7, exact
constexpr Reading ReadingScale = 10000000;

struct CalibrationEntry {
  std::string_view Label; // 16 characters, blank-filled
  std::string_view Unit;  // 3 characters: blank, letter, blank
  Reading A, B, C;        // reading = (x A) x + x B + C, each constant x 10^7
  int PageColumn;         // 1..3
  int PageLine;           // 2..22
};
extern const CalibrationEntry CalibrationTable[ChannelCount];

extern Reading ChannelReadings[ChannelCount];
extern Reading BatteryChargeCurrent; // BCR Load Cur - BCR Output Cur
extern Reading TotalArrayCurrent;    // the six array currents, negative ones as zero

void CalibrateTelemetry();
// Formed by the page writer just before the footer.
void FormTotalArrayCurrent();
