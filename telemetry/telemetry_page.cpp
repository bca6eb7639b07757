// The telemetry page of one frame: the readings as three-decimal texts, the page drawn
// over the previous one in the telemetry window, its copy appended to the .TLM log, and
// the key pause of a replay.
#include "telemetry/telemetry_page.h"

#include <string_view>

#include "platform/console/console.h"
#include "platform/console/key_utils.h"
#include "state/capture_set.h"
#include "state/end_of_mode.h"
#include "state/mode_flags.h"

Text ChannelTexts[ChannelCount];
Text PageTimeText;
TlmPageFileRecord TlmPageFile;

namespace {

constexpr std::string_view HeaderPrefix = "   VESKA ";
constexpr std::string_view NoTimePlaceholder = "PHT: No registrado";
constexpr std::string_view BatteryChargePrefix = "Bat Ch Cur = ";
constexpr std::string_view TotalArrayPrefix = " Total Array C = ";
constexpr std::string_view FooterTail = " Ifb = N/A I+10V = N/A      ";
constexpr int ReadingWidth = 7;
constexpr int CountsPerThousandth = ReadingScale / 1000; // 10^4 counts
constexpr uint8_t EscKey = 27;

void WritePageText(std::string_view text) {
  if (TlmPageFile.Destination == PageDestination::Console)
    WriteText(text);
  else
    WriteFileText(TlmPageFile.File, text);
}

void WritePageText(const Text& text) {
  WritePageText(View(text));
}

void WritePageLineEnd() {
  if (TlmPageFile.Destination == PageDestination::Console)
    WriteLineEnd();
  else
    WriteFileLineEnd(TlmPageFile.File);
}

void WriteCell(int k) {
  WritePageText(CalibrationTable[k].Label);
  WritePageText(ChannelTexts[k]);
  WritePageText(CalibrationTable[k].Unit);
}

void BindPageToConsole() {
  TlmPageFile.Destination = PageDestination::Console;
}

// Create-or-append is the captures' opening rule; the file never loses what it holds.
void BindPageToLog(const Text& name) {
  TlmPageFile.Destination = PageDestination::LogFile;
  OpenTextFileForAppend(TlmPageFile.File, name);
}

// Closing writes the page out, so it is whole on disk before the next frame is decoded.
void CloseLogPage() {
  CloseTextFile(TlmPageFile.File);
}

} // namespace

Text ReadingNumberText(Reading value) {
  // Readings are exact, so rounding the count of ten-millionths half away from zero is the
  // exact decimal rounding; the sign goes by the value, so -0.00023 keeps it.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  uint64_t thousandths = (magnitude + CountsPerThousandth / 2) / CountsPerThousandth;
  char digits[24];
  int at = sizeof digits;
  for (int place = 0; place < 3; ++place, thousandths /= 10)
    digits[--at] = static_cast<char>('0' + thousandths % 10);
  digits[--at] = '.';
  do {
    digits[--at] = static_cast<char>('0' + thousandths % 10);
    thousandths /= 10;
  } while (thousandths != 0);
  if (value < 0) digits[--at] = '-';
  return MakeText(std::string_view(digits + at, sizeof digits - at));
}

Text FormatReading(Reading value) {
  Text number = ReadingNumberText(value);
  Text out;
  for (int blanks = ReadingWidth - number.Length; blanks > 0; --blanks) AppendChar(out, ' ');
  Append(out, number);
  return out;
}

void FormatAllReadings() {
  for (int k = 0; k < ChannelCount; ++k) ChannelTexts[k] = FormatReading(ChannelReadings[k]);
}

void WriteTelemetryPage() {
  if (IsEmpty(TimeText)) Assign(TimeText, NoTimePlaceholder);
  // The console line under the cursor is cleared even for the log copy: that is the line
  // below the footer just drawn.
  ClearToEndOfLine();
  TrimLineEnds(TimeText);
  WritePageText(HeaderPrefix);
  WritePageText(TimeText);
  WritePageLineEnd();
  // Line n holds channels n-2, n+19 and n+39 (the table's page places); line 22 only 20.
  for (int line = 2; line <= 21; ++line) {
    WriteCell(line - 2);
    WriteCell(line + 19);
    WriteCell(line + 39);
    WritePageLineEnd();
  }
  WriteCell(20);
  WritePageLineEnd();
  FormTotalArrayCurrent();
  WritePageText(BatteryChargePrefix);
  WritePageText(ReadingNumberText(BatteryChargeCurrent));
  WritePageText(TotalArrayPrefix);
  WritePageText(ReadingNumberText(TotalArrayCurrent));
  WritePageText(FooterTail);
  WritePageLineEnd();
}

void ShowTelemetryFrame() {
  CalibrateTelemetry();
  BindPageToConsole();
  // Drawn over the previous page: only the header line is cleared, by the page writer.
  PlaceCursor(1, 1);
  FormatAllReadings();
  WriteTelemetryPage();
  PageTimeText = TimeText;
  while (PageTimeText.Length > 0 && (PageTimeText.Chars[PageTimeText.Length - 1] == '\r' ||
                                     PageTimeText.Chars[PageTimeText.Length - 1] == '\n'))
    --PageTimeText.Length;
  if (CaptureSet.TlmOn) {
    BindPageToLog(CaptureSet.TlmFileName);
    WriteTelemetryPage();
    WritePageLineEnd();
    CloseLogPage();
  }
  // One byte read: an extended key answers this pause with 0 and the next with its scan code.
  if (ReplayActive && ReadKey() == EscKey) {
    EndMode();
    ReplayAbort = true;
  }
}
