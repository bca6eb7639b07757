// The telemetry page: header with the last TIME text, 21 lines of three cells and line
// 22, the footer with the derived currents; drawn on the console and appended to the
// .TLM log. During a replay every page waits for a key.
#pragma once

#include "platform/text.h"
#include "telemetry/calibration.h"

extern Text ChannelTexts[ChannelCount];  // FormatReading of each reading, 7 characters

Text ReadingNumberText(Reading value);  // three decimals, half away from zero, "-0.000" kept
Text FormatReading(Reading value);      // blanks in front up to 7 characters
void FormatAllReadings();
void ShowTelemetryFrame();
