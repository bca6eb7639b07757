// SPDX-License-Identifier: GPL-3.0-or-later
// Clock, disk, environment and program execution on Linux.
#include "platform/dos/dos_services.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Answers date, time, disk, directory and environment queries through Linux calls, and runs a
// command in a child process. GetDate and GetTime return the fixed values if set; otherwise they
// go through LocalNow, which takes the held moment or the real clock and converts it to local
// time. ReadClock looks only at the held moment and the real clock, so a fixed date or time does
// not change it.
extern char** environ;

LocalTimeRecord LocalTime;

namespace {

const SystemDate* FixedDate = nullptr;
const SystemTime* FixedTime = nullptr;
bool Held = false;
Moment HeldMoment;

void CString(const Text& text, char (&out)[TextCapacity + 1]) {
  std::memcpy(out, text.Chars, text.Length);
  out[text.Length] = 0;
}

// Every monitor line reads the clock; the broken-down time is worked out once a second.
struct tm LocalNow(long* nanoseconds) {
  LocalTimeRecord& cache = LocalTime;
  timespec now{};
  if (Held) {
    now.tv_sec = static_cast<time_t>(HeldMoment.Seconds);
    now.tv_nsec = HeldMoment.Milliseconds * 1000000L;
  } else {
    clock_gettime(CLOCK_REALTIME, &now);
  }
  // Testing for a different second, not a later one, also refreshes the cache when HoldClock moves
  // the clock back.
  if (now.tv_sec != cache.Second) {
    localtime_r(&now.tv_sec, &cache.Local);
    cache.Second = now.tv_sec;
  }
  if (nanoseconds) *nanoseconds = now.tv_nsec;
  return cache.Local;
}

} // namespace

void SetFixedClock(const SystemDate* date, const SystemTime* time) {
  // Only the pointers are kept, so both objects must outlive their use here; HoldClock copies its
  // moment instead.
  FixedDate = date;
  FixedTime = time;
}

SystemDate GetDate() {
  if (FixedDate) return *FixedDate;
  struct tm local = LocalNow(nullptr);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
}

SystemTime GetTime() {
  if (FixedTime) return *FixedTime;
  long nanoseconds = 0;
  struct tm local = LocalNow(&nanoseconds);
  // Whole hundredths, rounded down: 987654321 ns gives 98.
  return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(nanoseconds / 10000000)};
}

Moment ReadClock() {
  if (Held) return HeldMoment;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<int64_t>(now.tv_sec), static_cast<int>(now.tv_nsec / 1000000)};
}

void HoldClock(const Moment* at) {
  Held = at != nullptr;
  if (Held) HeldMoment = *at;
}

bool ClockHeld() {
  return Held;
}

int64_t FreeDiskSpace() {
  struct statvfs info {};
  if (statvfs(".", &info) != 0) return -1;
  // Widened before multiplying, so the byte count is formed in 64 bits.
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

void GetCurrentDirectory(Text& directory) {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr)
    Assign(directory, "?");
  else
    Assign(directory, buffer);
}

bool GetEnvironmentText(const char* name, Text& value) {
  const char* found = std::getenv(name);
  if (found == nullptr) return false;
  Assign(value, found);
  return true;
}

int RunProgram(const Text& interpreter, const Text& command) {
  char program[TextCapacity + 1];
  char tail[TextCapacity + 1];
  CString(interpreter, program);
  CString(command, tail);
  char dashC[] = "-c";
  char* argv[] = {program, dashC, tail, nullptr};
  // The child gets the keyboard signals with their default meaning, whatever we do with them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the child could inherit our
  // SIG_IGN.
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  // posix_spawn does not search PATH, so the interpreter must be given as a path.
  int error = posix_spawn(&child, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return error; // glibc reports a failed exec here
  int status = 0;
  // A signal handler can interrupt the wait; retrying keeps us from returning while the child
  // still runs.
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return errno;
  // The child's own exit status is dropped: a command ending with 3 still gives 0.
  return 0;
}
