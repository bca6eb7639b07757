// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry page: header with the last TIME text, 21 lines of three cells and line
// 22, the footer with the derived currents; drawn on the console and appended to the
// .TLM log. During a replay every page waits for a key.
#pragma once

#include <cstdint>

#include "platform/dos/text_file.h"
#include "platform/text/text.h"
#include "telemetry/calibration.h"

// FormatReading of each reading, 7 characters, once FormChannelTexts has run for the page.
extern Text ChannelTexts[ChannelCount];
// The TIME text in the header line of the page last drawn, without the line ends that
// moved the page down: what the page showed, whatever the log's copy of the page did to
// TimeText after it.
extern Text PageTimeText;

// The one output channel of a page: the console (at its cursor, in the current window),
// the .TLM log, or PageText (for a view that shows the page elsewhere). Lines end in CR LF
// in each.
enum class PageDestination : uint8_t { Console, LogFile, Text };
struct TlmPageFileRecord {
  PageDestination Destination = PageDestination::Console;
  TextFile File; // the .TLM log, open only while a page is appended to it
  // The log stays open from its first page on (the batch decode, which closes it at its
  // end); the file comes out the same, without an open and a close per page.
  bool HeldOpen = false;
};
extern TlmPageFileRecord TlmPageFile;

// The page last formed by FormTelemetryPageText: its 23 lines as the .TLM gets them.
constexpr size_t PageTextCapacity = 2400; // a header with the longest TIME text, 22 lines
struct PageTextRecord {
  char Chars[PageTextCapacity] = {};
  size_t Length = 0;
};
extern PageTextRecord PageText;
// The page last shown, as text into PageText; the screen and the .TLM are not touched.
void FormTelemetryPageText();

Text ReadingNumberText(Reading value); // three decimals, half away from zero, "-0.000" kept
// The text of ReadingNumberText written backwards from end, which has ReadingDigitsRoom
// bytes before it; gives where it begins.
constexpr int ReadingDigitsRoom = 24;
char* ReadingDigits(Reading value, char* end);
Text FormatReading(Reading value); // blanks in front up to 7 characters
// The readings of the page last shown (ChannelReadings and the two derived currents),
// calibrated once, when something takes them: the screen, the .TLM, a table, a chart.
void CalibratePage();
// ChannelTexts from the page last shown, formed once: a batch decode that neither draws
// nor logs nor tables its pages never needs them.
void FormChannelTexts();
// One page to TlmPageFile wherever it is bound; also forms TotalArrayCurrent. Puts the
// placeholder into an empty TimeText and trims its line ends, and always clears the rest
// of the console's cursor line first.
void WriteTelemetryPage();
void ShowTelemetryFrame();
