// SPDX-License-Identifier: GPL-3.0-or-later
// Date and time texts from the system clock.
#include "monitor/date_texts.h"

#include "platform/dos/dos_services.h"

namespace {

// Turns the system clock into texts. DateText, DayName and MonthName return a new text at each
// call, while ClockText and LineDateText keep theirs in DateTexts and form it again only when the
// clock has moved on. Both hand out a reference into that record, so a later call can change a
// text the caller still holds.
constexpr int SpanishStyle = 1;
constexpr int EnglishStyle = 2;

struct NamePair {
  const char* Spanish;
  const char* English;
};

constexpr NamePair DayNames[] = {
    {"Domingo", "Sun"}, {"Lunes", "Mon"},   {"Martes", "Tue"}, {"Miercoles", "Wed"},
    {"Jueves", "Thu"},  {"Viernes", "Fri"}, {"Sabado", "Sat"},
};
static_assert(sizeof DayNames / sizeof DayNames[0] == 7);

constexpr NamePair MonthNames[] = {
    {"Enero", "Jan"},      {"Febrero", "Feb"}, {"Marzo", "Mar"},     {"Abril", "Apr"},
    {"Mayo", "May"},       {"Junio", "Jun"},   {"Julio", "Jul"},     {"Agosto", "Aug"},
    {"Septiembre", "Set"}, {"Octubre", "Oct"}, {"Noviembre", "Nov"}, {"Diciembre", "Dec"},
};
static_assert(sizeof MonthNames / sizeof MonthNames[0] == 12);

// The tens are taken modulo 10, so exactly two characters come out: 5 gives "05", and 107 would
// give "07".
void AppendTwoDigits(Text& text, int value) {
  AppendChar(text, static_cast<char>('0' + value / 10 % 10));
  AppendChar(text, static_cast<char>('0' + value % 10));
}

} // namespace

DateTextsRecord DateTexts;

Text DateText() {
  SystemDate date = GetDate();
  Text out;
  AppendTwoDigits(out, date.Day);
  AppendChar(out, '/');
  AppendTwoDigits(out, date.Month);
  AppendChar(out, '/');
  char year[12];
  int n = 0;
  // The digits come out lowest first, 1990 as 0, 9, 9, 1, and the next loop writes them backwards.
  for (int y = date.Year; y > 0 && n < 11; y /= 10) year[n++] = static_cast<char>('0' + y % 10);
  while (n > 0) AppendChar(out, year[--n]);
  return out;
}

Text DayName(uint8_t style) {
  int day = GetDate().DayOfWeek;
  if (day < 0 || day > 6) return MakeText(style == SpanishStyle ? "??????" : "???");
  return MakeText(style == SpanishStyle ? DayNames[day].Spanish : DayNames[day].English);
}

Text MonthName(int16_t month, int16_t style) {
  if (month < 1 || month > 12) return MakeText(style == SpanishStyle ? "??????" : "???");
  return MakeText(style == SpanishStyle ? MonthNames[month - 1].Spanish
                                        : MonthNames[month - 1].English);
}

// The text changes once a second; frames in between take the one already formed.
const Text& ClockText() {
  DateTextsRecord& d = DateTexts;
  SystemTime time = GetTime();
  // Hundredths are not compared. The starting -1 matches no real time, so the first call forms the
  // text.
  if (time.Second != d.ClockTime.Second || time.Minute != d.ClockTime.Minute ||
      time.Hour != d.ClockTime.Hour) {
    Clear(d.ClockText);
    AppendTwoDigits(d.ClockText, time.Hour);
    AppendChar(d.ClockText, ':');
    AppendTwoDigits(d.ClockText, time.Minute);
    AppendChar(d.ClockText, ':');
    AppendTwoDigits(d.ClockText, time.Second);
    d.ClockTime = time;
  }
  return d.ClockText;
}

const Text& LineDateText() {
  DateTextsRecord& d = DateTexts;
  SystemDate today = GetDate();
  if (today.Day == d.Day.Day && today.Month == d.Day.Month && today.Year == d.Day.Year)
    return d.DayText;
  d.Day = today;
  // Day name, DD, month name and YY, the numbers out of DD/MM/YYYY.
  Text date = DateText();
  // CopySlice counts from 1: "14/05/1990" gives "14", "05" and "90". The last slice relies on a
  // four-digit year.
  Text day = CopySlice(date, 1, 2);
  Text month = CopySlice(date, 4, 2);
  Text year = CopySlice(date, 9, 2);
  int16_t monthNumber = static_cast<int16_t>((month.Chars[0] - '0') * 10 + (month.Chars[1] - '0'));
  d.DayText = DayName(EnglishStyle);
  Append(d.DayText, " ");
  Append(d.DayText, day);
  Append(d.DayText, "-");
  Append(d.DayText, MonthName(monthNumber, EnglishStyle));
  Append(d.DayText, "-");
  Append(d.DayText, year);
  return d.DayText;
}
