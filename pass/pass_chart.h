// SPDX-License-Identifier: GPL-3.0-or-later
// The chart of a pass: chosen telemetry channels across the pages of the pass, one
// panel per unit, as an SVG file that any browser shows. It keeps only what it draws (see
// chart_grid.h), so its memory stays the same however long the dumps are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pass/chart_grid.h"
#include "pass/report_file.h"
#include "platform/dos/dos_services.h"
#include "telemetry/calibration.h"

// A dump of the run: the chart marks where its pages begin.
struct ChartDump {
  std::string Name;       // its file name
  uint64_t FirstPage = 0; // the number (from 0) of its first page in the run
  uint64_t Pages = 0;     // pages it gave
  int64_t FirstTime = 0;  // its first page's receive time, milliseconds of UTC, when known
};

struct PassChartRecord {
  std::vector<int> Channels; // channel numbers 0..60, in the order asked for
  uint64_t Pages = 0;        // pages added
  uint64_t TimedPages = 0;   // of which with a receive time: all of them put the chart on UTC
  ChartGrid ByPage;          // x: the page's number in the run, from 0
  ChartGrid ByTime;          // x: the receive time in milliseconds of UTC, of the pages with one
  std::string FirstTime;     // the TIME text of the first page
  std::string LastTime;      // and of the last
  std::vector<ChartDump> Dumps;
  ChartBucket Page; // scratch: the page being added; one joining a span allocates nothing
  ReportFile File;  // the SVG being written
};
extern PassChartRecord PassChart;

// The default choice: the eight battery voltages, the array currents, the temperatures.
extern const char* const DefaultChartChannels;
// "22-29,38,40" into channel numbers; false (and why in error) for anything else.
bool ParseChannelList(const std::string& list, std::vector<int>& channels, std::string& error);

// The pages from now on are the dump's (its file name, for the heading and its mark).
// A run of one dump may leave it out.
void StartChartDump(const std::string& name);
// A page: its readings (ChannelReadings, indexed by channel), its TIME text as received
// and the moment its TLM frame was received (nullptr when unknown).
void AddChartPage(const Reading* readings, std::string_view timeText, const Moment* received);
// The whole chart as SVG text.
std::string PassChartSvg();
