// SPDX-License-Identifier: GPL-3.0-or-later
// The unattended station: the line opened through the driver, every byte decoded as the
// batch tool decodes a dump (telemetry view on, no page pause, foreign telemetry frames
// counted and passed over), the day's files, the signals, and a line on stderr for each
// event worth a log.
#pragma once

#include <cstdint>

#include "logger/log_options.h"

struct StationCountsRecord {
  uint64_t Bytes = 0;                  // received and decoded
  uint64_t Frames = 0;                 // frame headers (monitor lines)
  uint64_t TelemetryPages = 0;         // pages shown and logged
  uint64_t WodRecords = 0;             // WOD records begun
  uint64_t EscapeErrors = 0;           // FESC followed by anything but TFEND or TFESC
  uint64_t ForeignTelemetryFrames = 0; // telemetry frames not from VESKA, passed over
};
extern StationCountsRecord StationCounts;

// Runs until SIGTERM or SIGINT (then 0) or a failure (its exit code); never returns.
// Expects InitPlatform to have run.
[[noreturn]] void RunStationLog(const LogOptions& options);
