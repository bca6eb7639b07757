// SPDX-License-Identifier: GPL-3.0-or-later
// One writer for the day sets of an output folder: a second orvanex-log on the same --out
// would interleave its bytes with the first's in the .RAW and make the .TIM unusable. The
// lock is a record lock on DIR/orvanex-log.lock, held until the process ends (the system
// lets it go at any end, kill -9 included); the system names the process that holds it.
#pragma once

#include <string>
#include <sys/types.h>

constexpr const char* DaySetLockName = "orvanex-log.lock";

enum class DaySetLock { Taken, HeldByOther, Failed };

// Takes the lock of folder (which exists). HeldByOther: holder is the process that has it
// (0 when the system does not say); Failed: errno set, path the file that failed.
DaySetLock LockDaySets(const std::string& folder, pid_t& holder, std::string& path);
// The same, told on stderr when it is not taken: 0 when taken, else the exit code
// (LogExitOutTaken for another instance, LogExitWriteFailed when the file cannot be made).
int TakeDaySetLock(const std::string& folder);
