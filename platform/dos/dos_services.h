// SPDX-License-Identifier: GPL-3.0-or-later
// The operating system's services as the program asks for them: the clock, free space,
// the current directory, the environment and running a program.
#pragma once

#include <ctime>

#include <cstdint>

#include "platform/text/text.h"

struct SystemDate {
  int Year;      // four digits
  int Month;     // 1..12
  int Day;       // 1..31
  int DayOfWeek; // 0 = Sunday .. 6
};

struct SystemTime {
  int Hour;       // 0..23
  int Minute;     // 0..59
  int Second;     // 0..59
  int Hundredths; // 0..99
};

// A moment of the real-time clock: UTC seconds since 1970 and the millisecond.
struct Moment {
  int64_t Seconds = 0;
  int Milliseconds = 0; // 0..999
};

SystemDate GetDate();
SystemTime GetTime();
Moment ReadClock();
// While a moment is held the clock reads as that moment, in GetDate and GetTime too: a
// monitor line and its receive time come from one reading, and a batch decode forms its
// lines from recorded moments. A null pointer lets the clock run again. The fixed test
// clock below still wins for the date and the time of day.
void HoldClock(const Moment* at);
bool ClockHeld();
// Tests fix the clock; a null pointer gives the real local time back.
void SetFixedClock(const SystemDate* date, const SystemTime* time);
// The local time of the last clock reading, worked out once a second; zero it to forget.
struct LocalTimeRecord {
  time_t Second = -1; // the UTC second Local is of; -1 none yet
  struct tm Local {}; // its broken-down local time
};
extern LocalTimeRecord LocalTime;

// Free bytes of the current directory's file system; -1 when it cannot be read.
int64_t FreeDiskSpace();
void GetCurrentDirectory(Text& directory);
// False when the variable is not set.
bool GetEnvironmentText(const char* name, Text& value);
// Runs interpreter -c command and waits for it: 0 when it was started and ended,
// otherwise the system's error number (it could not be started).
int RunProgram(const Text& interpreter, const Text& command);
