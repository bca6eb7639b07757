// SPDX-License-Identifier: GPL-3.0-or-later
// The lock on an output folder's day sets.
#include "logger/day_set_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "logger/journal_lines.h"
#include "logger/log_options.h"

namespace {

int LockDescriptor = -1; // open, and locked, until the process ends

} // namespace

DaySetLock LockDaySets(const std::string& folder, pid_t& holder, std::string& path) {
  holder = 0;
  path = folder.back() == '/' ? folder + DaySetLockName : folder + "/" + DaySetLockName;
  // Opened, never written: a second instance leaves every file as it found it.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return DaySetLock::Failed;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (fcntl(fd, F_SETLK, &whole) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    if (error != EACCES && error != EAGAIN) {
      close(fd);
      errno = error;
      return DaySetLock::Failed;
    }
    struct flock asked {};
    asked.l_type = F_WRLCK;
    asked.l_whence = SEEK_SET;
    // Between the two calls the holder may have ended: then the lock is tried again.
    if (fcntl(fd, F_GETLK, &asked) == 0 && asked.l_type == F_UNLCK) continue;
    holder = asked.l_type == F_UNLCK ? 0 : asked.l_pid;
    close(fd);
    return DaySetLock::HeldByOther;
  }
  LockDescriptor = fd;
  return DaySetLock::Taken;
}

int TakeDaySetLock(const std::string& folder) {
  pid_t holder = 0;
  std::string path;
  switch (LockDaySets(folder, holder, path)) {
  case DaySetLock::Taken:
    return 0;
  case DaySetLock::HeldByOther:
    SayOnStderr(LinePriority::Error,
                "another orvanex-log" +
                    (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
                    " is recording into " + folder + "; stopped");
    return LogExitOutTaken;
  case DaySetLock::Failed:
    SayOnStderr(LinePriority::Error,
                "disk error: cannot write " + path + ": " + std::strerror(errno) + "; stopped");
    return LogExitWriteFailed;
  }
  return LogExitWriteFailed;
}
