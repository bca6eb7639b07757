// SPDX-License-Identifier: GPL-3.0-or-later
// Starting and ending a dump fed through the decoder.
#include "monitor/dump_feed.h"

#include "monitor/captures.h"
#include "state/mode_flags.h"

void StartDumpFeed() {
  ReplayActive = true;
  TelemetryView = true;
}

void EndDumpFeed() {
  ReplayActive = false;
  TelemetryView = false;
  FinishAllCaptures();
}
