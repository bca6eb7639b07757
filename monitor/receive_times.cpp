// SPDX-License-Identifier: GPL-3.0-or-later
// The .TIM lines, written and read back.
#include "monitor/receive_times.h"

#include <ctime>

namespace {

// Digits come out lowest first, so they are collected in a buffer and appended backwards after the
// zero padding. The width is a minimum: 7 at width 3 gives 007, while 12345 at width 3 stays
// whole. Twenty characters hold the largest uint64_t.
void AppendDigits(Text& text, uint64_t value, int width) {
  char digits[20];
  int n = 0;
  // The body runs before the test so that zero still yields one digit.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int pad = n; pad < width; ++pad) AppendChar(text, '0');
  while (n > 0) AppendChar(text, digits[--n]);
}

// Digits at [at, at+count) of text as a number; false if any is not a digit.
bool ReadDigits(std::string_view text, size_t at, size_t count, int& value) {
  value = 0;
  // There is no bounds check here: the caller must have made sure that at + count lies within the
  // text.
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, as it indexes the table.
  return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

} // namespace

Text ReceiveTimeText(const Moment& at) {
  time_t seconds = static_cast<time_t>(at.Seconds);
  struct tm utc {};
  // The UTC breakdown keeps the text independent of the machine's time zone, matching the closing
  // Z.
  gmtime_r(&seconds, &utc);
  Text out;
  AppendDigits(out, static_cast<uint64_t>(utc.tm_year + 1900), 4);
  AppendChar(out, '-');
  AppendDigits(out, static_cast<uint64_t>(utc.tm_mon + 1), 2);
  AppendChar(out, '-');
  AppendDigits(out, static_cast<uint64_t>(utc.tm_mday), 2);
  AppendChar(out, 'T');
  AppendDigits(out, static_cast<uint64_t>(utc.tm_hour), 2);
  AppendChar(out, ':');
  AppendDigits(out, static_cast<uint64_t>(utc.tm_min), 2);
  AppendChar(out, ':');
  AppendDigits(out, static_cast<uint64_t>(utc.tm_sec), 2);
  AppendChar(out, '.');
  AppendDigits(out, static_cast<uint64_t>(at.Milliseconds), 3);
  AppendChar(out, 'Z');
  return out;
}

Text ReceiveTimeLine(uint64_t offset, const Moment& at) {
  Text line;
  AppendDigits(line, offset, ReceiveOffsetDigits);
  AppendChar(line, ' ');
  Append(line, ReceiveTimeText(at));
  return line;
}

void WriteReceiveTime(TextFile& file, uint64_t offset, const Moment& at) {
  WriteFileText(file, ReceiveTimeLine(offset, at));
  WriteFileLineEnd(file);
}

bool ParseReceiveTimeText(std::string_view text, Moment& at) {
  // The exact length is settled first because all the fixed positions read below rely on it.
  if (text.size() != ReceiveTimeTextLength) return false;
  // Where the separators stand in 2026-12-21T00:12:42.123Z.
  static constexpr struct {
    size_t At;
    char Is;
  } Separators[] = {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}, {19, '.'}, {23, 'Z'}};
  for (const auto& separator : Separators)
    if (text[separator.At] != separator.Is) return false;
  int year, month, day, hour, minute, second, millisecond;
  if (!ReadDigits(text, 0, 4, year) || !ReadDigits(text, 5, 2, month) ||
      !ReadDigits(text, 8, 2, day) || !ReadDigits(text, 11, 2, hour) ||
      !ReadDigits(text, 14, 2, minute) || !ReadDigits(text, 17, 2, second) ||
      !ReadDigits(text, 20, 3, millisecond))
    return false;
  // The month is tested before the day, so DaysInMonth never sees one outside its table. Values
  // built from digits alone can't be negative, so the time fields need only upper limits.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  struct tm utc {};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  // timegm takes the fields as UTC, where mktime would apply the local zone. The moment is written
  // only once every check has passed.
  at.Seconds = static_cast<int64_t>(timegm(&utc));
  at.Milliseconds = millisecond;
  return true;
}

bool ParseReceiveTimeLine(std::string_view line, uint64_t& offset, Moment& at) {
  size_t blank = line.find(' ');
  // Nineteen digits reach at most 9999999999999999999, which fits in uint64_t; twenty might not.
  if (blank == std::string_view::npos || blank < ReceiveOffsetDigits || blank > 19) return false;
  offset = 0;
  for (size_t i = 0; i < blank; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    offset = offset * 10 + static_cast<uint64_t>(line[i] - '0');
  }
  // A second blank would land in the moment's text and fail its length check. The offset has
  // already been stored by now, even if this returns false.
  return ParseReceiveTimeText(line.substr(blank + 1), at);
}
