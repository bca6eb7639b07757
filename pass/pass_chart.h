// The chart of a pass: chosen telemetry channels across the pages of the pass, one
// panel per unit, as an SVG file that any browser shows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pass/report_file.h"

struct PassChartRecord {
  std::vector<int> Channels; // channel numbers 0..60, in the order asked for
  std::vector<float> Values; // page-major: Values[page * Channels.size() + i]
  uint32_t Pages = 0;        // pages added
  // The TIME header text in force from a page on (0-based page, text), when it changes.
  std::vector<std::pair<uint32_t, std::string>> TimeChanges;
  std::string Title; // the dump's name, for the heading
  ReportFile File;   // the SVG being written
};
extern PassChartRecord PassChart;

// The default choice: the eight battery voltages, the array currents, the temperatures.
extern const char* const DefaultChartChannels;
// "22-29,38,40" into channel numbers; false (and why in error) for anything else.
bool ParseChannelList(const std::string& list, std::vector<int>& channels, std::string& error);

// The readings and TIME text of the page just shown.
void AddChartPage();
// The whole chart as SVG text.
std::string PassChartSvg();
