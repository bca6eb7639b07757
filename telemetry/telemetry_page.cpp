// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry page of one frame: the readings as three-decimal texts, the page drawn
// over the previous one in the telemetry window, its copy appended to the .TLM log, and
// the key pause of a replay.
#include "telemetry/telemetry_page.h"

#include <algorithm>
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
PageTextRecord PageText;

namespace {

constexpr std::string_view HeaderPrefix = "   VESKA ";
constexpr std::string_view NoTimePlaceholder = "PHT: No registrado";
constexpr std::string_view BatteryChargePrefix = "Bat Ch Cur = ";
constexpr std::string_view TotalArrayPrefix = " Total Array C = ";
constexpr std::string_view FooterTail = " Ifb = N/A I+10V = N/A      ";
constexpr int ReadingWidth = 7;
constexpr int CountsPerThousandth = ReadingScale / 1000; // 10^4 counts

void AppendPageText(std::string_view text) {
  PageTextRecord& p = PageText;
  const size_t taken = std::min(text.size(), PageTextCapacity - p.Length);
  std::memcpy(p.Chars + p.Length, text.data(), taken);
  p.Length += taken;
}

void WritePageText(std::string_view text) {
  switch (TlmPageFile.Destination) {
  case PageDestination::Console:
    WriteText(text);
    break;
  case PageDestination::LogFile:
    WriteFileText(TlmPageFile.File, text);
    break;
  case PageDestination::Text:
    AppendPageText(text);
    break;
  }
}

void WritePageText(const Text& text) {
  WritePageText(View(text));
}

void WritePageLineEnd() {
  switch (TlmPageFile.Destination) {
  case PageDestination::Console:
    WriteLineEnd();
    break;
  case PageDestination::LogFile:
    WriteFileLineEnd(TlmPageFile.File);
    break;
  case PageDestination::Text:
    AppendPageText("\r\n");
    break;
  }
}

// Each channel's label and unit, formed once so that a cell goes into the .TLM's buffer
// in a few fixed moves instead of three calls of a copy.
constexpr size_t LabelWidth = 16, UnitWidth = 3;
struct CellPartsRecord {
  char Label[ChannelCount][LabelWidth];
  char Unit[ChannelCount][UnitWidth];
};
const CellPartsRecord& CellParts() {
  static const CellPartsRecord parts = [] {
    CellPartsRecord table{};
    for (int k = 0; k < ChannelCount; ++k) {
      std::memcpy(table.Label[k], CalibrationTable[k].Label.data(), LabelWidth);
      std::memcpy(table.Unit[k], CalibrationTable[k].Unit.data(), UnitWidth);
    }
    return table;
  }();
  return parts;
}

void WriteCell(int k) {
  const Text& reading = ChannelTexts[k];
  TextFile& file = TlmPageFile.File;
  constexpr size_t CellWidth = LabelWidth + ReadingWidth + UnitWidth;
  if (TlmPageFile.Destination == PageDestination::LogFile && reading.Length == ReadingWidth &&
      BufferRoom(file) >= CellWidth) {
    const CellPartsRecord& parts = CellParts();
    char* at = BufferTail(file);
    std::memcpy(at, parts.Label[k], LabelWidth);
    std::memcpy(at + LabelWidth, reading.Chars, ReadingWidth);
    std::memcpy(at + LabelWidth + ReadingWidth, parts.Unit[k], UnitWidth);
    TakeIntoBuffer(file, CellWidth);
    return;
  }
  WritePageText(CalibrationTable[k].Label);
  WritePageText(reading);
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

// "00" to "99", so that two digits take one division.
constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "integer.ddd" of a count of thousandths, written backwards from at; gives its start.
template <typename Count> char* ThousandthsDigits(Count thousandths, char* at) {
  Count whole = thousandths / 1000;
  const unsigned fraction = static_cast<unsigned>(thousandths - whole * 1000);
  at -= 4;
  at[0] = '.';
  at[1] = static_cast<char>('0' + fraction / 100);
  std::memcpy(at + 2, DigitPairs + 2 * (fraction % 100), 2);
  while (whole >= 100) {
    at -= 2;
    std::memcpy(at, DigitPairs + 2 * (whole % 100), 2);
    whole /= 100;
  }
  if (whole >= 10) {
    at -= 2;
    std::memcpy(at, DigitPairs + 2 * whole, 2);
  } else {
    *--at = static_cast<char>('0' + whole);
  }
  return at;
}

uint64_t Magnitude(Reading value) {
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// Whether the text is at most ReadingWidth characters: "999.999", "-99.999" after rounding.
bool FitsReadingWidth(Reading value) {
  const uint64_t thousandths = value < 0 ? 100000 : 1000000;
  return Magnitude(value) < thousandths * CountsPerThousandth - CountsPerThousandth / 2;
}

constexpr int DigitsRoom = ReadingDigitsRoom;

// FormatReading straight into its text: blanks in front up to 7 characters. A text that
// fits is written in place behind the blanks (copying digits just stored byte by byte
// would wait on those stores); a longer one is formed aside.
void FormatReadingInto(Text& out, Reading value) {
  if (FitsReadingWidth(value)) {
    std::memset(out.Chars, ' ', ReadingWidth);
    ReadingDigits(value, out.Chars + ReadingWidth);
    out.Length = ReadingWidth;
    return;
  }
  char digits[DigitsRoom];
  const char* first = ReadingDigits(value, digits + DigitsRoom);
  const int length = static_cast<int>(digits + DigitsRoom - first);
  std::memcpy(out.Chars, first, static_cast<size_t>(length));
  out.Length = static_cast<uint8_t>(length);
}

} // namespace

// Every reading a page can show fits 32 bits as a count, which divides faster.
char* ReadingDigits(Reading value, char* end) {
  // Readings are exact, so rounding the count of ten-millionths half away from zero is the
  // exact decimal rounding; the sign goes by the value, so -0.00023 keeps it.
  const uint64_t magnitude = Magnitude(value);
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

namespace {
bool ChannelTextsDue = false;    // the readings have changed since ChannelTexts were formed
bool PageCalibrationDue = false; // a page has started whose readings are not yet formed
} // namespace

void CalibratePage() {
  if (!PageCalibrationDue) return;
  CalibrateTelemetry();
  FormTotalArrayCurrent();
  PageCalibrationDue = false;
}

void FormChannelTexts() {
  if (!ChannelTextsDue) return;
  CalibratePage();
  for (int k = 0; k < ChannelCount; ++k) FormatReadingInto(ChannelTexts[k], ChannelReadings[k]);
  ChannelTextsDue = false;
}

void WriteTelemetryPage() {
  if (IsEmpty(TimeText)) Assign(TimeText, NoTimePlaceholder);
  // A console that shows nothing (a batch decode) is spared the page; what the page
  // leaves behind, the trimmed TimeText and the total current, it still leaves.
  if (TlmPageFile.Destination == PageDestination::Console && Console.Discarding) {
    TrimLineEnds(TimeText);
    return;
  }
  // The console line under the cursor is cleared even for the log copy: that is the line
  // below the footer just drawn.
  if (TlmPageFile.Destination != PageDestination::Text) ClearToEndOfLine();
  TrimLineEnds(TimeText);
  FormChannelTexts();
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
  // Calibrated now when the screen or the .TLM takes the page; else only if something
  // asks for its readings.
  PageCalibrationDue = true;
  ChannelTextsDue = true;
  if (!Console.Discarding || CaptureSet.TlmOn) CalibratePage();
  BindPageToConsole();
  // Drawn over the previous page: only the header line is cleared, by the page writer.
  PlaceCursor(1, 1);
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
  if (ReplayActive && ReadKey() == KeyCode::Esc) {
    EndMode();
    ReplayAbort = true;
  }
}

void FormTelemetryPageText() {
  const PageDestination bound = TlmPageFile.Destination;
  TlmPageFile.Destination = PageDestination::Text;
  PageText.Length = 0;
  WriteTelemetryPage();
  TlmPageFile.Destination = bound;
}
