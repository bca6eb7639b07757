// SPDX-License-Identifier: GPL-3.0-or-later
// orvanex-log: the unattended station. Records every byte a TNC sends and decodes it
// into one set of files per UTC day, without a terminal, until it is told to stop.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "logger/log_options.h"
#include "logger/station_log.h"
#include "platform/platform.h"

namespace {

// The help or the version on standard output; one that cannot be written is said so.
int Show(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "orvanex-log: cannot write to standard output: %s\n",
                 std::strerror(errno));
    return LogExitWriteFailed;
  }
  return LogExitStopped;
}

} // namespace

int main(int argc, char** argv) {
  LogOptions options;
  std::string message;
  switch (ParseLogArguments(argc, argv, options, message)) {
  case LogCommand::Help:
    return Show(LogUsage);
  case LogCommand::Version:
    return Show("orvanex-log " ORVANEX_VERSION "\n");
  case LogCommand::Wrong:
    std::fprintf(stderr, "orvanex-log: %s\nTry 'orvanex-log --help' for more information.\n",
                 message.c_str());
    return LogExitUsage;
  case LogCommand::Run:
    break;
  }
  InitHeadlessPlatform();
  RunStationLog(options);
}
