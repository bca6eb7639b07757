// SPDX-License-Identifier: GPL-3.0-or-later
// The date and time texts against a fixed clock: the names, two digits wherever a
// number has one, and the date of the monitor lines following the day.
#include "monitor/date_texts.h"

#include <gtest/gtest.h>

#include "platform/dos/dos_services.h"

namespace {

TEST(DateTexts, NamesInBothStyles) {
  EXPECT_EQ(View(MonthName(9, 2)), "Set");
  EXPECT_EQ(View(MonthName(9, 1)), "Septiembre");
  EXPECT_EQ(View(MonthName(12, 0)), "Dec");
  EXPECT_EQ(View(MonthName(0, 2)), "???");
  EXPECT_EQ(View(MonthName(13, 2)), "???");
  EXPECT_EQ(View(MonthName(13, 1)), "??????");
  const SystemDate wednesday{2026, 12, 23, 3};
  const SystemTime noon{12, 0, 0, 0};
  SetFixedClock(&wednesday, &noon);
  EXPECT_EQ(View(DayName(1)), "Miercoles");
  EXPECT_EQ(View(DayName(2)), "Wed");
  EXPECT_EQ(View(DayName(0)), "Wed");
  SetFixedClock(nullptr, nullptr);
}

// A program that runs across midnight and into a new year: each line carries the day it
// was formed on, with the time of that moment.
TEST(DateTexts, LineDateFollowsTheDay) {
  DateTexts = {};
  struct Case {
    SystemDate Date;
    SystemTime Time;
    const char* Date13;
    const char* Clock;
    const char* Numeric;
  } cases[] = {
      {{1990, 5, 14, 1}, {9, 5, 7, 0}, "Mon 14-May-90", "09:05:07", "14/05/1990"},
      {{1990, 9, 1, 6}, {0, 0, 0, 0}, "Sat 01-Set-90", "00:00:00", "01/09/1990"},
      {{2026, 12, 31, 4}, {23, 59, 59, 99}, "Thu 31-Dec-26", "23:59:59", "31/12/2026"},
      {{2027, 1, 1, 5}, {0, 0, 4, 0}, "Fri 01-Jan-27", "00:00:04", "01/01/2027"},
      {{2027, 1, 1, 5}, {10, 0, 4, 0}, "Fri 01-Jan-27", "10:00:04", "01/01/2027"},
      {{2000, 2, 29, 2}, {12, 0, 0, 0}, "Tue 29-Feb-00", "12:00:00", "29/02/2000"},
      // The same day of another month, and of another year, is another day.
      {{2000, 3, 29, 3}, {12, 0, 0, 0}, "Wed 29-Mar-00", "12:00:00", "29/03/2000"},
      {{2001, 3, 29, 4}, {12, 0, 0, 0}, "Thu 29-Mar-01", "12:00:00", "29/03/2001"},
      // The next day of the same month and year.
      {{2001, 3, 30, 5}, {0, 0, 1, 0}, "Fri 30-Mar-01", "00:00:01", "30/03/2001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Date13);
    SetFixedClock(&c.Date, &c.Time);
    EXPECT_EQ(View(LineDateText()), c.Date13);
    EXPECT_EQ(View(ClockText()), c.Clock);
    EXPECT_EQ(View(DateText()), c.Numeric);
  }
  SetFixedClock(nullptr, nullptr);
}

} // namespace
