// SPDX-License-Identifier: GPL-3.0-or-later
// The pass chart: one panel per unit with its axis title and unit, a legend entry per
// channel, and bytes off the air in the TIME text kept from breaking the XML.
#include "pass/pass_chart.h"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "telemetry/calibration.h"
#include "telemetry/collectors.h"
#include "telemetry/telemetry_page.h"

namespace {

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(PassChart, DefaultChannelsGiveThreeLabelledPanelsAndWellFormedXml) {
  PassChart = {};
  std::string error;
  ASSERT_TRUE(ParseChannelList(DefaultChartChannels, PassChart.Channels, error)) << error;
  ASSERT_EQ(PassChart.Channels.size(), 8u + 6u + 12u);
  const char* times[] = {"PHT: 20/12/26 22:09:15", "PHT: <22:10:15> & \x01\xB0\"'"};
  for (int page = 0; page < 4; ++page) {
    for (int k = 0; k < ChannelCount; ++k) RawChannels[k] = static_cast<int16_t>(10 * page + k);
    CalibrateTelemetry();
    Assign(PageTimeText, times[page / 2]);
    AddChartPage(ChannelReadings, View(PageTimeText), nullptr);
  }
  std::string svg = PassChartSvg();
  EXPECT_EQ(Count(svg, "<g class=\"panel\">"), 3);
  for (const char* title : {"Voltage [V]", "Current [A]", "Temperature [°C]", "Telemetry page"}) {
    SCOPED_TRACE(title);
    EXPECT_NE(svg.find(title), std::string::npos);
  }
  EXPECT_EQ(Count(svg, "<path class=\"series\""), 26);
  EXPECT_NE(svg.find(">Bat 1 V (22)<"), std::string::npos);
  EXPECT_NE(svg.find(">+Z Array Cur (43)<"), std::string::npos);
  EXPECT_NE(svg.find(">22:09:15<"), std::string::npos);
  EXPECT_NE(svg.find("&lt;22:10:15&gt; &amp;"), std::string::npos);

  char name[] = "/tmp/orvanex-chart-test-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(name, std::ios::binary) << svg;
  std::string command = std::string("/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; "
                                    "E.parse(sys.argv[1])' ") +
                        name;
  EXPECT_EQ(std::system(command.c_str()), 0) << "not well-formed XML";
  unlink(name);
}

// The number in the attribute that follows position `from`.
double NumberAfter(const std::string& text, size_t from, const std::string& attribute) {
  size_t at = text.find(attribute, from);
  return at == std::string::npos ? -1 : std::stod(text.substr(at + attribute.size()));
}

// A legend entry's text: right of the plot, which ends at x = 880.
const std::string LegendText = "<text x=\"924.0\" y=\"";

// Every legend entry stands beside its own panel's frame, whatever the channels: all 61
// put 18 voltages into one panel, more than a panel of the usual height holds.
TEST(PassChart, LegendsStayBesideTheirPanelsForAnyChoiceOfChannels) {
  for (const char* list : {DefaultChartChannels, "0-60", "22", "10,12,13,16,18,19,22-33"}) {
    SCOPED_TRACE(list);
    PassChart = {};
    std::string error;
    ASSERT_TRUE(ParseChannelList(list, PassChart.Channels, error)) << error;
    for (int page = 0; page < 3; ++page) {
      for (int k = 0; k < ChannelCount; ++k) RawChannels[k] = static_cast<int16_t>(page + k);
      CalibrateTelemetry();
      AddChartPage(ChannelReadings, View(PageTimeText), nullptr);
    }
    std::string svg = PassChartSvg();
    double previousBottom = 0;
    size_t entries = 0;
    size_t start = svg.find("<g class=\"panel\">");
    ASSERT_NE(start, std::string::npos);
    while (start != std::string::npos) {
      size_t end = svg.find("</g>", start);
      std::string panel = svg.substr(start, end - start);
      size_t frame = panel.find("<rect x=\"80.0\" y=\"");
      ASSERT_NE(frame, std::string::npos);
      double top = NumberAfter(panel, frame, "y=\""),
             bottom = top + NumberAfter(panel, frame, "height=\"");
      EXPECT_GT(top, previousBottom + 50) << "panels overlap";
      for (size_t at = panel.find(LegendText); at != std::string::npos;
           at = panel.find(LegendText, at + 1), ++entries) {
        double y = NumberAfter(panel, at, "y=\"");
        EXPECT_GT(y, top);
        EXPECT_LE(y, bottom);
      }
      previousBottom = bottom;
      start = svg.find("<g class=\"panel\">", end);
    }
    EXPECT_EQ(entries, PassChart.Channels.size());
    EXPECT_GT(NumberAfter(svg, svg.find("<svg "), "height=\""), previousBottom + 50)
        << "the last panel's page axis is cut off";
  }
}

// sRGB "#rrggbb" to CIE L*a*b* (D65).
std::array<double, 3> Lab(const std::string& hex) {
  double rgb[3];
  for (int k = 0; k < 3; ++k) {
    double c = std::stoi(hex.substr(1 + 2 * k, 2), nullptr, 16) / 255.0;
    rgb[k] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  const double xyz[3] = {(0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2]) / 0.95047,
                         0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2],
                         (0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2]) / 1.08883};
  double f[3];
  for (int k = 0; k < 3; ++k)
    f[k] = xyz[k] > 0.008856 ? std::cbrt(xyz[k]) : 7.787 * xyz[k] + 16.0 / 116;
  return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

// The text of an attribute in an element's text, or empty.
std::string Attribute(const std::string& element, const std::string& name) {
  size_t at = element.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return element.substr(at, element.find('"', at) - at);
}

void AddPages(int pages, int first = 0, const Moment* received = nullptr) {
  for (int page = first; page < first + pages; ++page) {
    for (int k = 0; k < ChannelCount; ++k) RawChannels[k] = static_cast<int16_t>((page + k) % 256);
    CalibrateTelemetry();
    AddChartPage(ChannelReadings, View(PageTimeText), received);
  }
}

// Lines of one panel differ in their dash pattern, or in colours far apart (a CIE76
// distance of 40 at least: the twelve temperatures were once in twelve colours, some
// as close as 28).
TEST(PassChart, NoTwoLinesOfAPanelLookAlike) {
  for (const char* list : {DefaultChartChannels, "0-60"}) {
    SCOPED_TRACE(list);
    PassChart = {};
    std::string error;
    ASSERT_TRUE(ParseChannelList(list, PassChart.Channels, error)) << error;
    AddPages(3);
    const std::string svg = PassChartSvg();
    size_t lines = 0;
    for (size_t start = svg.find("<g class=\"panel\">"); start != std::string::npos;
         start = svg.find("<g class=\"panel\">", start + 1)) {
      const std::string panel = svg.substr(start, svg.find("</g>", start) - start);
      std::vector<std::pair<std::string, std::string>> looks; // colour, dash pattern
      for (size_t at = panel.find("<path class=\"series\""); at != std::string::npos;
           at = panel.find("<path class=\"series\"", at + 1)) {
        const std::string element = panel.substr(at, panel.find('>', at) - at);
        looks.emplace_back(Attribute(element, "stroke"), Attribute(element, "stroke-dasharray"));
      }
      lines += looks.size();
      for (size_t i = 0; i < looks.size(); ++i)
        for (size_t k = 0; k < i; ++k) {
          if (looks[i].second != looks[k].second) continue;
          const auto a = Lab(looks[i].first), b = Lab(looks[k].first);
          const double distance = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
          EXPECT_GE(distance, 40) << looks[i].first << " beside " << looks[k].first << " ("
                                  << looks[i].second << ")";
        }
    }
    EXPECT_EQ(lines, PassChart.Channels.size());
  }
}

// Each dump's pages begin at a dashed mark that names it, and its lines start afresh
// there: one line a dump, none for a dump without pages.
TEST(PassChart, EachDumpIsMarkedAndItsLinesStandApart) {
  PassChart = {};
  PassChart.Channels = {22, 23, 20};
  StartChartDump("ONE.RAW");
  AddPages(4);
  StartChartDump("EMPTY.RAW");
  StartChartDump("TWO.RAW");
  AddPages(3);
  const std::string svg = PassChartSvg();
  EXPECT_NE(svg.find(">VESKA telemetry, 7 pages: ONE.RAW, EMPTY.RAW, TWO.RAW<"), std::string::npos);
  EXPECT_EQ(Count(svg, "<g class=\"panel\">"), 2);
  EXPECT_EQ(Count(svg, "<line class=\"dump\""), 2); // TWO.RAW's, in each panel
  EXPECT_EQ(Count(svg, ">ONE.RAW</text>"), 2);
  EXPECT_EQ(Count(svg, ">TWO.RAW</text>"), 2);
  EXPECT_EQ(Count(svg, ">EMPTY.RAW</text>"), 0);
  // Page 5 is TWO.RAW's first: its mark stands there, between pages 4 and 5 of the lines.
  const size_t mark = svg.find("<line class=\"dump\"");
  const double x = NumberAfter(svg, mark, "x1=\"");
  EXPECT_NEAR(x, 80 + 800.0 * 4 / 6, 0.1);
  for (size_t at = svg.find("<path class=\"series\""); at != std::string::npos;
       at = svg.find("<path class=\"series\"", at + 1)) {
    const std::string d = Attribute(svg.substr(at, svg.find('>', at) - at), "d");
    EXPECT_EQ(Count(d, "M"), 2) << d;
    EXPECT_EQ(Count(d, ","), 7) << d;
    EXPECT_NEAR(std::stod(d.substr(d.rfind('M') + 1)), x, 0.1) << d;
  }
}

// With a receive time for every page the x axis is UTC: a page's x is its moment, the
// ticks are round times with the date below the first; one page without a time puts the
// chart back on page numbers.
TEST(PassChart, ReceiveTimesPutTheXAxisOnUtc) {
  PassChart = {};
  PassChart.Channels = {22};
  const int64_t start = 1797804555; // 2026-12-20 22:09:15 UTC
  for (int64_t offset : {0, 60, 600}) {
    const Moment at{start + offset, 250};
    AddPages(1, static_cast<int>(offset), &at);
  }
  std::string svg = PassChartSvg();
  EXPECT_NE(svg.find(">Received (UTC)<"), std::string::npos);
  EXPECT_EQ(svg.find("Telemetry page"), std::string::npos);
  EXPECT_NE(svg.find("received 2026-12-20 22:09:15 to 2026-12-20 22:19:15 UTC<"), std::string::npos)
      << svg;
  for (const char* tick : {">22:10<", ">22:12<", ">22:18<", ">2026-12-20<"}) {
    SCOPED_TRACE(tick);
    EXPECT_EQ(Count(svg, tick), 1);
  }
  const size_t at = svg.find("<path class=\"series\"");
  const std::string d = Attribute(svg.substr(at, svg.find('>', at) - at), "d");
  double x[3];
  ASSERT_EQ(std::sscanf(d.c_str(), "M%lf,%*f %lf,%*f %lf", &x[0], &x[1], &x[2]), 3) << d;
  EXPECT_NEAR(x[0], 80, 0.1);
  EXPECT_NEAR(x[1], 80 + 800.0 / 10, 0.1);
  EXPECT_NEAR(x[2], 880, 0.1);

  AddPages(1);
  svg = PassChartSvg();
  EXPECT_EQ(svg.find("Received (UTC)"), std::string::npos);
  EXPECT_NE(svg.find(">Telemetry page (TIME of day in force below)<"), std::string::npos);

  // A single page: its moment, to the second, in the middle.
  PassChart = {};
  PassChart.Channels = {22};
  const Moment only{start, 0};
  AddPages(1, 0, &only);
  svg = PassChartSvg();
  EXPECT_EQ(Count(svg, ">22:09:15<"), 1) << svg;
  EXPECT_NE(svg.find("<text x=\"480.0\" y=\"332.0\" text-anchor=\"middle\">22:09:15<"),
            std::string::npos)
      << svg;
}

TEST(PassChart, ChannelListsAndTheirErrors) {
  struct Case {
    const char* Name;
    const char* List;
    bool Good;
    size_t Channels;
  };
  static const Case cases[] = {
      {"one", "22", true, 1},
      {"range and single", "22-29,38", true, 9},
      {"last channel", "60", true, 1},
      {"past the end", "61", false, 0},
      {"reversed range", "29-22", false, 0},
      {"a word", "bat", false, 0},
      {"empty item", "22,,23", false, 0},
      {"negative", "-3", false, 0},
      {"wraps to 0 in 32 bits", "4294967296", false, 0},
      {"wraps to 22 in 32 bits", "4294967318", false, 0},
      {"overflowing range end", "0-99999999999999999999", false, 0},
      {"two dashes", "1-2-3", false, 0},
      {"leading zeros", "022", true, 1},
      {"whole range", "0-60", true, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int> channels;
    std::string error;
    EXPECT_EQ(ParseChannelList(c.List, channels, error), c.Good) << error;
    if (c.Good) {
      EXPECT_EQ(channels.size(), c.Channels);
    }
  }
}

} // namespace
