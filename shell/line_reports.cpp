// SPDX-License-Identifier: GPL-3.0-or-later
// The line's outages on the main screen, told as the line side counts them.
#include "shell/line_reports.h"

#include "platform/console/console.h"
#include "platform/pc_serial/serial_line.h"
#include "state/mode_flags.h"

namespace {

struct LineReportRecord {
  uint32_t OutagesSeen = 0;
  bool OutageShown = false; // an outage was said and its end not yet
};
LineReportRecord LineReport;

void SayLine(const Text& text) {
  WriteText(View(text));
  WriteLineEnd();
}

} // namespace

void TellLineChanges(uint8_t port) {
  LineReportRecord& report = LineReport;
  const LineLink link = SerialLineLink(port);
  if (link.Outages == report.OutagesSeen && !(report.OutageShown && link.Up)) return;
  if (TelemetryView) return;
  if (link.Outages != report.OutagesSeen) {
    report.OutagesSeen = link.Outages;
    report.OutageShown = true;
    SayLine(LineOutageText(port, link.Cause));
  }
  if (report.OutageShown && link.Up) {
    report.OutageShown = false;
    SayLine(LineBackText(port));
  }
}
