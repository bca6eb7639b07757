// SPDX-License-Identifier: GPL-3.0-or-later
// The pages of a range from the days' tables. A table's row holds Page, Received (UTC),
// TIME, the 61 readings, Bat Ch Cur and Total Array C (RFC 4180: CR LF, fields quoted as
// needed). The day's own table is being written meanwhile: a row not yet ended is left out.
#include "logger/day_pages.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "logger/day_sets.h"
#include "monitor/receive_times.h"
#include "pass/day_files.h"
#include "pass/json_lines.h"
#include "telemetry/calibration.h"

namespace {

constexpr std::string_view TableHeaderStart = "Page,Received (UTC),TIME,";
constexpr size_t TableColumns = 3 + ChannelCount + 2;
enum Column : size_t { PageColumn, ReceivedColumn, TimeColumn, FirstReadingColumn };

// The next record of a CSV text, its fields unquoted; false at the end, or at a record
// that its CR LF does not end yet.
bool NextRecord(std::string_view& text, std::vector<std::string>& fields) {
  fields.assign(1, std::string());
  bool quoted = false;
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (quoted) {
      if (c != '"')
        fields.back() += c;
      else if (k + 1 < text.size() && text[k + 1] == '"')
        fields.back() += text[++k];
      else
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\r' && k + 1 < text.size() && text[k + 1] == '\n') {
      text.remove_prefix(k + 2);
      return true;
    } else {
      fields.back() += c;
    }
  }
  return false;
}

// Digits, a point and digits, after a minus or not: a reading as the table writes it.
bool ReadingText(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  const size_t point = text.find('.');
  return point != 0 && point != std::string_view::npos && point + 1 < text.size() &&
         text.find_first_not_of("0123456789") == point &&
         text.find_first_not_of("0123456789", point + 1) == std::string_view::npos;
}

// A reading of the table ("-12.300") as the JSON number --jsonl writes for it ("-12.3"):
// the same digits, trailing zeros cut down to one; null for a cell that is not a reading.
void AppendReading(std::string& out, std::string_view text) {
  if (!ReadingText(text)) {
    out += "null";
    return;
  }
  const size_t point = text.find('.');
  size_t length = text.size();
  while (text[length - 1] == '0' && length - 1 > point + 1) --length;
  out += text.substr(0, length);
}

// The page object of a table row.
void AppendPage(std::string& out, const std::vector<std::string>& row, int channel) {
  out += "{\"type\":\"page\",\"page\":";
  const std::string& number = row[PageColumn];
  if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
    out += number;
  else
    out += "null";
  out += ",\"received\":";
  AppendJsonString(out, row[ReceivedColumn]);
  out += ",\"time\":";
  AppendJsonString(out, row[TimeColumn]);
  out += ",\"channels\":[";
  for (int k = 0; k < ChannelCount; ++k) {
    if (channel >= 0 && k != channel) continue;
    if (out.back() != '[') out += ',';
    out += "{\"channel\":" + std::to_string(k) + ",\"label\":";
    AppendJsonString(out, WithoutTrailingBlanks(CalibrationTable[k].Label));
    out += ",\"unit\":";
    AppendJsonString(out, CalibrationTable[k].Unit.substr(1, 1));
    out += ",\"reading\":";
    AppendReading(out, row[FirstReadingColumn + k]);
    out += '}';
  }
  out += "],\"bat_ch_cur\":";
  AppendReading(out, row[FirstReadingColumn + ChannelCount]);
  out += ",\"total_array_c\":";
  AppendReading(out, row[FirstReadingColumn + ChannelCount + 1]);
  out += '}';
}

// A bound of the range in milliseconds since 1970: a day's first or last moment, or a
// receive time as it is.
bool ReadBound(const std::string& text, bool last, int64_t& milliseconds) {
  Moment at;
  const std::string moment =
      text.size() == 10 ? text + (last ? "T23:59:59.999Z" : "T00:00:00.000Z") : text;
  if (!ParseReceiveTimeText(moment, at)) return false;
  milliseconds = at.Seconds * 1000 + at.Milliseconds;
  return true;
}

HttpAnswer Refused(const char* why) {
  HttpAnswer answer;
  answer.Status = 400;
  answer.ContentType = "text/plain; charset=utf-8";
  answer.Body = why;
  return answer;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

HttpAnswer AnswerPagesInRange(const HttpQuery& query) {
  const auto from = query.Params.find("from"), to = query.Params.find("to");
  int64_t first = 0, last = 0;
  if (from == query.Params.end() || to == query.Params.end() ||
      !ReadBound(from->second, false, first) || !ReadBound(to->second, true, last) || last < first)
    return Refused("from and to: a day (2026-12-21) or a receive time (2026-12-21T00:12:42.123Z), "
                   "from before to\n");
  const long firstDay = DayNumberOf(first / 1000), lastDay = DayNumberOf(last / 1000);
  if (lastDay - firstDay >= DaysPerRange) return Refused("a range of at most 366 days\n");
  int channel = -1;
  if (const auto asked = query.Params.find("channel"); asked != query.Params.end()) {
    const std::string& k = asked->second;
    if (k.empty() || k.size() > 2 || k.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(k.c_str()) >= ChannelCount)
      return Refused("channel: 0 to 60\n");
    channel = std::atoi(k.c_str());
  }

  HttpAnswer answer;
  std::string pages;
  size_t count = 0;
  bool truncated = false;
  std::vector<std::string> row;
  for (long day = firstDay; day <= lastDay && !truncated; ++day) {
    const std::string table = ReadWhole(DaySetFolder() + DayNameOf(day * SecondsPerDay) + ".CSV");
    if (!std::string_view(table).starts_with(TableHeaderStart)) continue;
    std::string_view rest = table;
    NextRecord(rest, row); // the header
    while (NextRecord(rest, row)) {
      Moment at;
      if (row.size() != TableColumns || !ParseReceiveTimeText(row[ReceivedColumn], at)) continue;
      const int64_t received = at.Seconds * 1000 + at.Milliseconds;
      if (received < first || received > last) continue;
      if (count == PagesPerAnswer) {
        truncated = true;
        break;
      }
      if (count++ > 0) pages += ',';
      AppendPage(pages, row, channel);
    }
  }
  std::string& out = answer.Body;
  out = "{\"from\":";
  AppendJsonString(out, from->second);
  out += ",\"to\":";
  AppendJsonString(out, to->second);
  out += truncated ? ",\"truncated\":true,\"pages\":[" : ",\"truncated\":false,\"pages\":[";
  out += pages;
  out += "]}";
  return answer;
}
