// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV table of the telemetry pages, built from the page's own texts so that every
// number reads exactly as on the page and in the .TLM log.
#include "pass/page_table.h"

#include <charconv>
#include <cstring>

#include "pass/safe_text.h"
#include "telemetry/calibration.h"
#include "telemetry/collectors.h"
#include "telemetry/telemetry_page.h"

PageTableRecord PageTable;

namespace {

constexpr std::string_view CsvLineEnd = "\r\n";

// Channel 0, "Rx D DISC       " and " K " give "0 Rx D DISC [K]": the number keeps the
// two "+10V Bus" and the two "Coax Rly Stat" columns apart.
std::string ChannelColumnName(int channel, std::string_view label, std::string_view unit) {
  label = WithoutTrailingBlanks(label);
  std::string out = std::to_string(channel);
  out += ' ';
  out += label;
  out += " [";
  out += unit.substr(1, 1);
  out += ']';
  return out;
}

} // namespace

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Text that came off the air: a spreadsheet would run a cell that starts like a formula,
// also after blanks, which it skips, and one that begins with a NUL, which some cut off;
// such a cell gets a leading apostrophe, which spreadsheets take as "this is text".
std::string ReceivedTextField(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  bool formula = first != std::string_view::npos &&
                 std::string_view("=+-@").find(text[first]) != std::string_view::npos;
  bool opensOddly =
      !text.empty() && std::string_view("\t\r\0", 3).find(text.front()) != std::string_view::npos;
  if (formula || opensOddly) return CsvField("'" + std::string(text));
  return CsvField(text);
}

std::string PageTableHeaderRow(bool dumpColumn, bool receivedColumn) {
  std::string row = dumpColumn ? "Dump,Page," : "Page,";
  if (receivedColumn) row += "Received (UTC),";
  row += "TIME";
  for (int channel = 0; channel < ChannelCount; ++channel) {
    const CalibrationEntry& entry = CalibrationTable[channel];
    row += ',';
    row += CsvField(ChannelColumnName(channel, entry.Label, entry.Unit));
  }
  row += ",Bat Ch Cur [A],Total Array C [A]";
  row += CsvLineEnd;
  return row;
}

namespace {

// A field formed once for as long as its source stays the same (the dump's name, the TIME
// text, which changes only with a TIME frame), not once a row.
struct CachedFieldRecord {
  std::string Source;
  std::string Field;
  bool Formed = false;
};

template <typename Form>
const std::string& FieldOf(CachedFieldRecord& cache, std::string_view source, Form form) {
  if (!cache.Formed || cache.Source != source) {
    cache.Source.assign(source);
    cache.Field = form(source);
    cache.Formed = true;
  }
  return cache.Field;
}

void AppendNumber(std::string& row, unsigned long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  row.append(digits, end);
}

// The row of the page just shown, appended to row.
void AppendPageTableRow(std::string& row, const std::string* dump, unsigned long pageNumber,
                        const std::string_view* received) {
  static CachedFieldRecord dumpField, timeField;
  if (dump != nullptr) {
    // the operator's own name, "-" for standard input
    row += FieldOf(dumpField, *dump, [](std::string_view name) { return CsvField(name); });
    row += ',';
  }
  AppendNumber(row, pageNumber);
  row += ',';
  if (received != nullptr) {
    row += *received;
    row += ',';
  }
  row += FieldOf(timeField, View(PageTimeText),
                 [](std::string_view time) { return ReceivedTextField(AirText(time)); });
  FormChannelTexts();
  // The readings without the page's padding to 7 characters, composed aside, each with a
  // fixed move of 8 bytes (a Text has the room) and then as long as it is.
  char cells[ChannelCount * (sizeof(Text::Chars) + 1)];
  char* at = cells;
  for (const Text& reading : ChannelTexts) {
    size_t first = 0;
    while (first < reading.Length && reading.Chars[first] == ' ') ++first;
    *at++ = ',';
    const size_t length = reading.Length - first;
    if (length <= 8)
      std::memcpy(at, reading.Chars + first, 8);
    else
      std::memcpy(at, reading.Chars + first, length);
    at += length;
  }
  row.append(cells, static_cast<size_t>(at - cells));
  row += ',';
  row += View(ReadingNumberText(BatteryChargeCurrent));
  row += ',';
  row += View(ReadingNumberText(TotalArrayCurrent));
  row += CsvLineEnd;
}

} // namespace

std::string PageTableRow(const std::string* dump, unsigned long pageNumber,
                         const std::string* received) {
  std::string row;
  const std::string_view time = received != nullptr ? std::string_view(*received) : "";
  AppendPageTableRow(row, dump, pageNumber, received != nullptr ? &time : nullptr);
  return row;
}

bool OpenPageTable(const std::string& path, bool dumpColumn, bool receivedColumn) {
  PageTableRecord& table = PageTable;
  if (!OpenReportFile(table.File, path)) return false;
  table.DumpColumn = dumpColumn;
  table.ReceivedColumn = receivedColumn;
  std::string header = PageTableHeaderRow(dumpColumn, receivedColumn);
  std::fwrite(header.data(), 1, header.size(), table.File.Stream);
  table.Rows = 0;
  return true;
}

void AddPageTableRow(unsigned long pageNumber, std::string_view received) {
  PageTableRecord& table = PageTable;
  static std::string row; // kept, with its room, from row to row
  row.clear();
  AppendPageTableRow(row, table.DumpColumn ? &table.Dump : nullptr, pageNumber,
                     table.ReceivedColumn ? &received : nullptr);
  std::fwrite(row.data(), 1, row.size(), table.File.Stream);
  ++table.Rows;
}

bool FinishPageTable() {
  return CommitReportFile(PageTable.File);
}
