// The telemetry page of one frame: the readings as three-decimal texts, the page drawn
// over the previous one in the telemetry window, its copy appended to the .TLM log, and
// the key pause of a replay.
#include "telemetry/telemetry_page.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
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
  if (!IsOpen(TlmPageFile.File)) OpenTextFileForAppend(TlmPageFile.File, name);
}

// Closing writes the page out, so it is whole on disk before the next frame is decoded.
void CloseLogPage() {
  if (!TlmPageFile.HeldOpen) CloseTextFile(TlmPageFile.File);
}

} // namespace

namespace {

// "integer.ddd" of a count of thousandths, written backwards from at; gives its start.
template <typename Count> char* ThousandthsDigits(Count thousandths, char* at) {
  for (int place = 0; place < 3; ++place, thousandths /= 10)
    *--at = static_cast<char>('0' + thousandths % 10);
  *--at = '.';
  do {
    *--at = static_cast<char>('0' + thousandths % 10);
    thousandths /= 10;
  } while (thousandths != 0);
  return at;
}

// The text of ReadingNumberText, written backwards from end; gives where it begins.
// Every reading a page can show fits 32 bits as a count, which divides faster.
char* ReadingDigits(Reading value, char* end) {
  // Readings are exact, so rounding the count of ten-millionths half away from zero is the
  // exact decimal rounding; the sign goes by the value, so -0.00023 keeps it.
  const uint64_t magnitude =
      value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* at;
  if (magnitude <= UINT32_MAX - CountsPerThousandth / 2)
    at = ThousandthsDigits<uint32_t>(
        (static_cast<uint32_t>(magnitude) + CountsPerThousandth / 2) / CountsPerThousandth, end);
  else
    at = ThousandthsDigits<uint64_t>((magnitude + CountsPerThousandth / 2) / CountsPerThousandth,
                                     end);
  if (value < 0) *--at = '-';
  return at;
}

constexpr int DigitsRoom = 24;

// FormatReading straight into its text: blanks in front up to 7 characters.
void FormatReadingInto(Text& out, Reading value) {
  char digits[DigitsRoom];
  const char* first = ReadingDigits(value, digits + DigitsRoom);
  const int length = static_cast<int>(digits + DigitsRoom - first);
  const int blanks = length < ReadingWidth ? ReadingWidth - length : 0;
  std::memset(out.Chars, ' ', static_cast<size_t>(blanks));
  std::memcpy(out.Chars + blanks, first, static_cast<size_t>(length));
  out.Length = static_cast<uint8_t>(blanks + length);
}

} // namespace

Text ReadingNumberText(Reading value) {
  char digits[DigitsRoom];
  const char* first = ReadingDigits(value, digits + DigitsRoom);
  return MakeText(std::string_view(first, static_cast<size_t>(digits + DigitsRoom - first)));
}

Text FormatReading(Reading value) {
  Text out;
  FormatReadingInto(out, value);
  return out;
}

void FormatAllReadings() {
  for (int k = 0; k < ChannelCount; ++k) FormatReadingInto(ChannelTexts[k], ChannelReadings[k]);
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
