// The pass chart: one panel per unit with its axis title and unit, a legend entry per
// channel, and bytes off the air in the TIME text kept from breaking the XML.
#include "pass/pass_chart.h"

#include <unistd.h>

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
    AddChartPage();
  }
  std::string svg = PassChartSvg();
  EXPECT_EQ(Count(svg, "<g class=\"panel\">"), 3);
  for (const char* title : {"Voltage [V]", "Current [A]", "Temperature [°C]", "Telemetry page"}) {
    SCOPED_TRACE(title);
    EXPECT_NE(svg.find(title), std::string::npos);
  }
  EXPECT_EQ(Count(svg, "<polyline"), 26);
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
      AddChartPage();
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
