// orvanex-log: the unattended station. Records every byte a TNC sends and decodes it
// into one set of files per UTC day, without a terminal, until it is told to stop.
#include <cstdio>
#include <string>

#include "log_options.h"
#include "platform/platform.h"
#include "station_log.h"

int main(int argc, char** argv) {
  LogOptions options;
  std::string message;
  switch (ParseLogArguments(argc, argv, options, message)) {
  case LogCommand::Help:
    std::fputs(LogUsage, stdout);
    return LogExitStopped;
  case LogCommand::Version:
    std::puts("orvanex-log " ORVANEX_VERSION);
    return LogExitStopped;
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
