// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of orvanex-log: the line and its rate, the start-up texts, where the
// day's files go and which, how often the summary is written, the submission of the
// satellite's frames to a telemetry server, and the view in a browser.
#pragma once

#include <cstdint>
#include <string>

#include "pass/sids_form.h"

constexpr int LogExitStopped = 0;     // stopped by SIGTERM or SIGINT, everything written
constexpr int LogExitWriteFailed = 1; // a file could not be written (full disk, no permission)
constexpr int LogExitUsage = 2;       // the command line is wrong
constexpr int LogExitOutTaken = 2;    // another orvanex-log records into the same --out
constexpr int LogExitNoLine = 3;      // the line cannot be opened
constexpr int LogExitNoView = 4;      // the view's address cannot be listened on (--http)

struct LogOptions {
  std::string Line;             // as in ORVANEX_COMn: a device path or tcp:HOST:PORT
  int32_t Rate = 9600;          // a serial line's rate, from the driver's table
  bool KissInit = false;        // send the start-up texts (a serial line only)
  std::string OutDir = ".";     // where the day's files go
  bool Csv = false;             // DAY.CSV, a row per telemetry page
  bool Jsonl = false;           // DAY.JSONL, an object per frame, page, WOD record, escape error
  long StatusEveryMinutes = 60; // 0: no summary
  SidsSettings Sids;            // the frames from VESKA to a SiDS server; Url empty: none
  bool Http = false;            // the view in a browser is served
  std::string HttpAddress = "127.0.0.1"; // where it listens: a numeric address or a name
  int HttpPort = 0;                      // 0: any free port (said on stderr)
};

enum class LogCommand { Run, Help, Version, Wrong };

// Reads the arguments into options; message tells what is wrong when the result is Wrong.
LogCommand ParseLogArguments(int argc, char** argv, LogOptions& options, std::string& message);

extern const char* const LogUsage;
