// SPDX-License-Identifier: GPL-3.0-or-later
// The journal sets JOURNAL_STREAM to the device and inode of the stream it reads; standard
// error is that stream only when they match (a program started from the service's shell
// with stderr elsewhere gets the variable too).
#include "logger/journal_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool StderrIsTheJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (stream == nullptr || fstat(STDERR_FILENO, &info) != 0) return false;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) == stream;
}

} // namespace

void SayOnStderr(LinePriority priority, const std::string& line) {
  static const bool journal = StderrIsTheJournal();
  if (journal)
    std::fprintf(stderr, "<%d>orvanex-log: %s\n", static_cast<int>(priority), line.c_str());
  else
    std::fprintf(stderr, "orvanex-log: %s\n", line.c_str());
  std::fflush(stderr);
}
