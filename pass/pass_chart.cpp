// SPDX-License-Identifier: GPL-3.0-or-later
// The pass chart as SVG: one panel per unit of the chosen channels, a legend beside each
// panel. Along x the receive time in UTC when every page has one, else the pages with
// the TIME of day in force below their numbers; with several dumps a mark where each
// dump's pages begin. Long runs are drawn as the minimum and maximum of each pixel column.
#include "pass/pass_chart.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "pass/safe_text.h"
#include "telemetry/calibration.h"

PassChartRecord PassChart;

const char* const DefaultChartChannels = "22-29,38-43,20,21,47-49,52-58";

namespace {

struct UnitAxis {
  char Letter;               // the unit letter of the page
  std::string_view Quantity; // the axis title
};

constexpr UnitAxis UnitAxes[] = {
    {'V', "Voltage [V]"}, {'A', "Current [A]"},       {'D', "Temperature [°C]"},
    {'W', "Power [W]"},   {'K', "Discriminator [K]"}, {'C', "Count"},
};

// Six colours far apart (a CIE76 distance of 49 or more between any two), each drawn in
// four dash patterns: the n-th line of a panel takes colour n % 6 and pattern n / 6, so
// that no two of up to 24 lines look alike and lines of one colour differ in pattern.
constexpr std::string_view Colours[] = {"#1f77b4", "#ff7f0e", "#2ca02c",
                                        "#8c564b", "#e377c2", "#000000"};
constexpr std::string_view Dashes[] = {"", "7 3", "2 2", "7 2 2 2"};

// Page geometry, in SVG user units (pixels).
constexpr double ChartWidth = 1100;
constexpr double PlotLeft = 80;
constexpr double PlotRight = 880; // the legend goes right of this
constexpr double HeadingHeight = 64;
constexpr double PanelHeight = 250; // at least; taller when its legend needs it
constexpr double PanelGap = 78;     // x tick labels, the x axis title
constexpr double LegendRow = 19;
constexpr double LegendTop = 8; // the first legend row below the panel's top
constexpr int PlotColumns = static_cast<int>(PlotRight - PlotLeft);
constexpr double MarkCharWidth = 6; // about a character of a dump's mark, at font size 10

char UnitLetter(int channel) {
  return CalibrationTable[channel].Unit[1];
}

// Bytes off the air in XML: in the one text form of the table and JSON Lines (the PC
// glyphs, control bytes as \xHH), the five markup characters as entities.
std::string XmlText(std::string_view bytes) {
  std::string out;
  for (char c : AirText(bytes)) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string Number(double value, int decimals) {
  if (std::fabs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0; // no "-0.0" on an axis
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A step of 1, 2, 2.5 or 5 times a power of ten, giving about `count` intervals.
double NiceStep(double range, int count) {
  double rough = range / count;
  double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (factor * power >= rough) return factor * power;
  return 10 * power;
}

int StepDecimals(double step) {
  int decimals = 0;
  while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) -
                                   std::round(step * std::pow(10.0, decimals))) > 1e-6)
    ++decimals;
  return decimals;
}

// The last HH:MM:SS in a TIME text, or empty.
std::string ClockIn(std::string_view text) {
  for (size_t i = text.size(); i >= 8; --i) {
    std::string_view part = text.substr(i - 8, 8);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digit(part[0]) && digit(part[1]) && part[2] == ':' && digit(part[3]) && digit(part[4]) &&
        part[5] == ':' && digit(part[6]) && digit(part[7]))
      return std::string(part);
  }
  return "";
}

struct Panel {
  char Letter;
  std::vector<size_t> Series; // indexes into PassChart.Channels
};

std::vector<Panel> PanelsByUnit() {
  std::vector<Panel> panels;
  const PassChartRecord& chart = PassChart;
  for (size_t i = 0; i < chart.Channels.size(); ++i) {
    char letter = UnitLetter(chart.Channels[i]);
    auto at = std::find_if(panels.begin(), panels.end(),
                           [&](const Panel& p) { return p.Letter == letter; });
    if (at == panels.end()) {
      panels.push_back({letter, {}});
      at = panels.end() - 1;
    }
    at->Series.push_back(i);
  }
  return panels;
}

std::string_view AxisTitle(char letter) {
  for (const UnitAxis& axis : UnitAxes)
    if (axis.Letter == letter) return axis.Quantity;
  return "";
}

// What the chart draws along x: the axis in use and the x at the plot's two edges.
struct XAxis {
  const ChartGrid* Grid = nullptr;
  bool Utc = false;     // receive times in milliseconds of UTC; else page numbers from 0
  bool Columns = false; // the spans hold several pages: drawn per pixel column
  double From = 0, To = 0;
};

// UTC when every page has a receive time; each page a point of its own while every span
// holds one, else the least and the most of each pixel column.
XAxis ChooseXAxis() {
  const PassChartRecord& chart = PassChart;
  XAxis axis;
  axis.Utc = chart.TimedPages == chart.Pages;
  axis.Grid = axis.Utc ? &chart.ByTime : &chart.ByPage;
  const ChartGrid& grid = *axis.Grid;
  for (const auto& [span, bucket] : grid.Buckets) axis.Columns = axis.Columns || bucket.Pages > 1;
  axis.From = static_cast<double>(grid.Least);
  axis.To = static_cast<double>(grid.Most);
  if (axis.Columns) {
    axis.From = static_cast<double>(grid.Buckets.begin()->first * grid.Width);
    axis.To = static_cast<double>((grid.Buckets.rbegin()->first + 1) * grid.Width);
  }
  return axis;
}

double PlotX(const XAxis& axis, double x) {
  if (axis.To <= axis.From) return (PlotLeft + PlotRight) / 2;
  return PlotLeft + (PlotRight - PlotLeft) * (x - axis.From) / (axis.To - axis.From);
}

// A point of the drawing: a span of one page, or a pixel column's spans joined.
struct Drawn {
  double X;
  ChartBucket Pages;
};

std::vector<Drawn> DrawnPoints(const XAxis& axis) {
  const ChartGrid& grid = *axis.Grid;
  std::vector<Drawn> points;
  if (!axis.Columns) {
    for (const auto& [span, bucket] : grid.Buckets)
      points.push_back({PlotX(axis, static_cast<double>(bucket.At)), bucket});
    return points;
  }
  std::vector<ChartBucket> columns(PlotColumns);
  for (const auto& [span, bucket] : grid.Buckets) {
    double at = (static_cast<double>(span * grid.Width) - axis.From) / (axis.To - axis.From);
    JoinBuckets(columns[std::clamp(static_cast<int>(at * PlotColumns), 0, PlotColumns - 1)],
                bucket);
  }
  for (int column = 0; column < PlotColumns; ++column)
    if (columns[column].Pages != 0) points.push_back({PlotLeft + column + 0.5, columns[column]});
  return points;
}

// The series as SVG path data: a point per page, or a pixel column's least and most; each
// dump's pages a line of their own, so that passes are not joined across their gap.
std::string SeriesPath(const std::vector<Drawn>& points, bool columns, size_t series, double top,
                       double height, double low, double high) {
  auto y = [&](double v) { return top + height - (v - low) / (high - low) * height; };
  std::string path;
  auto add = [&](double x, double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f,%.1f ", x, y(v));
    path += text;
  };
  for (size_t n = 0; n < points.size(); ++n) {
    const ChartBucket& pages = points[n].Pages;
    if (n == 0 || pages.FirstDump > points[n - 1].Pages.LastDump) path += 'M';
    add(points[n].X, pages.Least[series]);
    if (columns) add(points[n].X, pages.Most[series]);
  }
  return path;
}

// The legend lists every series of the panel in one column beside it; the panel grows
// to hold them all, so the legend never runs into the next panel.
double PanelHeightFor(const Panel& panel) {
  return std::max(PanelHeight, LegendTop + panel.Series.size() * LegendRow);
}

std::string XTick(double x, double bottom, const std::string& label, const std::string& below) {
  char text[512];
  std::snprintf(text, sizeof text,
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333333\"/>\n"
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n"
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555555\">%s</text>\n",
                x, bottom, x, bottom + 5, x, bottom + 18, label.c_str(), x, bottom + 32,
                below.c_str());
  return text;
}

// Page 1 and the multiples of a round step, with the TIME of day in force at that page
// below its number (as the span of the page has it).
std::string PageTicks(const XAxis& axis, double bottom) {
  const ChartGrid& grid = *axis.Grid;
  const uint64_t pages = std::max<uint64_t>(PassChart.Pages, 1);
  auto step = static_cast<uint64_t>(std::ceil(NiceStep(std::max<double>(1, pages - 1), 8)));
  step = std::max<uint64_t>(step, 1);
  std::string svg;
  for (uint64_t number = 1; number <= pages;
       number = number == 1 ? std::max<uint64_t>(step, 2) : number + step) {
    const auto page = static_cast<int64_t>(number - 1);
    auto span = grid.Buckets.upper_bound(SpanOf(grid, page));
    const std::string clock = span == grid.Buckets.begin() ? "" : std::prev(span)->second.Clock;
    svg += XTick(PlotX(axis, static_cast<double>(page)), bottom, std::to_string(number), clock);
  }
  return svg;
}

// Steps of a UTC axis in seconds, the first that gives at most eight intervals; longer
// runs step in whole days.
constexpr int64_t TimeSteps[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
constexpr int64_t MsPerDay = 86400000;

int64_t TimeStepMs(double rangeMs) {
  for (int64_t seconds : TimeSteps)
    if (rangeMs <= 8.0 * seconds * 1000) return seconds * 1000;
  return static_cast<int64_t>(std::ceil(NiceStep(rangeMs / MsPerDay, 8))) * MsPerDay;
}

std::string UtcText(int64_t ms, const char* format) {
  const time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

// Round moments of UTC, with the date below the first and below each that starts a day;
// the first page's moment when the pages span less than a step.
std::string UtcTicks(const XAxis& axis, double bottom) {
  const int64_t step = TimeStepMs(axis.To - axis.From);
  const char* format = step < 60000 ? "%H:%M:%S" : "%H:%M";
  std::vector<int64_t> moments;
  for (auto at = static_cast<int64_t>(std::ceil(axis.From / step)) * step; at <= axis.To;
       at += step)
    moments.push_back(at);
  if (moments.empty()) {
    moments.push_back(static_cast<int64_t>(axis.From));
    format = "%H:%M:%S";
  }
  std::string svg, lastDate;
  for (int64_t at : moments) {
    const std::string date = UtcText(at, "%Y-%m-%d");
    svg += XTick(PlotX(axis, static_cast<double>(at)), bottom, UtcText(at, format),
                 date != lastDate ? date : "");
    lastDate = date;
  }
  return svg;
}

// Where each dump's pages begin, when there are several: a dashed line and its name, as
// far as there is room for the name before the next one.
std::string DumpMarks(const XAxis& axis, double top, double height) {
  const PassChartRecord& chart = PassChart;
  if (chart.Dumps.size() < 2) return "";
  std::string svg;
  double lineAt = -1, roomFrom = PlotLeft;
  char text[512];
  for (const ChartDump& dump : chart.Dumps) {
    if (dump.Pages == 0) continue;
    double x = PlotX(axis, static_cast<double>(axis.Utc ? dump.FirstTime
                                                        : static_cast<int64_t>(dump.FirstPage)));
    if (axis.Columns) x = std::floor(x) + 0.5; // on the column that holds its first page
    if (x > PlotLeft + 1 && std::round(x) != lineAt) {
      std::snprintf(text, sizeof text,
                    "<line class=\"dump\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                    "stroke=\"#888888\" stroke-dasharray=\"4 3\"/>\n",
                    x, top, x, top + height);
      svg += text;
      lineAt = std::round(x);
    }
    const std::string name = XmlText(dump.Name);
    const double end = x + 3 + MarkCharWidth * static_cast<double>(dump.Name.size());
    if (x + 3 < roomFrom || end > PlotRight) continue;
    std::snprintf(text, sizeof text,
                  "<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" fill=\"#555555\" "
                  "stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">",
                  x + 3, top + 12);
    svg += text + name + "</text>\n";
    roomFrom = end + 6;
  }
  return svg;
}

std::string PanelSvg(const Panel& panel, const XAxis& axis, const std::vector<Drawn>& points,
                     double top) {
  const double height = PanelHeightFor(panel);
  const PassChartRecord& chart = PassChart;
  double low = points[0].Pages.Least[panel.Series[0]], high = low;
  for (const Drawn& point : points)
    for (size_t series : panel.Series) {
      low = std::min<double>(low, point.Pages.Least[series]);
      high = std::max<double>(high, point.Pages.Most[series]);
    }
  if (high - low < 1e-9) {
    low -= 0.5;
    high += 0.5;
  }
  double step = NiceStep(high - low, 5);
  low = std::floor(low / step) * step;
  high = std::ceil(high / step) * step;
  int decimals = StepDecimals(step);
  auto y = [&](double v) { return top + height - (v - low) / (high - low) * height; };

  std::string svg = "<g class=\"panel\">\n";
  char text[512];
  // Grid and y ticks.
  for (double v = low; v <= high + step / 2; v += step) {
    std::snprintf(text, sizeof text,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>\n"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
                  PlotLeft, y(v), PlotRight, y(v), PlotLeft - 6, y(v) + 4,
                  Number(v, decimals).c_str());
    svg += text;
  }
  svg += axis.Utc ? UtcTicks(axis, top + height) : PageTicks(axis, top + height);
  // Axes and their titles.
  std::snprintf(
      text, sizeof text,
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
      "stroke=\"#333333\"/>\n"
      "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 %.1f %.1f)\" "
      "font-size=\"13\">%s</text>\n"
      "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"13\">%s</text>\n",
      PlotLeft, top, PlotRight - PlotLeft, height, PlotLeft - 58, top + height / 2, PlotLeft - 58,
      top + height / 2, std::string(AxisTitle(panel.Letter)).c_str(), (PlotLeft + PlotRight) / 2,
      top + height + 52,
      axis.Utc ? "Received (UTC)" : "Telemetry page (TIME of day in force below)");
  svg += text;
  svg += DumpMarks(axis, top, height);
  // Series and legend.
  for (size_t n = 0; n < panel.Series.size(); ++n) {
    size_t series = panel.Series[n];
    int channel = chart.Channels[series];
    const std::string colour(Colours[n % std::size(Colours)]);
    const std::string_view pattern = Dashes[n / std::size(Colours) % std::size(Dashes)];
    const std::string dash =
        pattern.empty() ? "" : " stroke-dasharray=\"" + std::string(pattern) + "\"";
    svg += "<path class=\"series\" fill=\"none\" stroke-width=\"1.5\" stroke=\"" + colour + "\"" +
           dash + " d=\"" + SeriesPath(points, axis.Columns, series, top, height, low, high) +
           "\"/>\n";
    double legendY = top + LegendTop + n * LegendRow;
    std::snprintf(text, sizeof text,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                  "stroke-width=\"3\"%s/>\n"
                  "<text x=\"%.1f\" y=\"%.1f\">%s (%d)</text>\n",
                  PlotRight + 14, legendY, PlotRight + 38, legendY, colour.c_str(), dash.c_str(),
                  PlotRight + 44, legendY + 4,
                  XmlText(WithoutTrailingBlanks(CalibrationTable[channel].Label)).c_str(), channel);
    svg += text;
  }
  svg += "</g>\n";
  return svg;
}

// The dumps' names for the heading: all of a few, the first two and the last of many.
std::string DumpNames() {
  std::vector<std::string> names;
  for (const ChartDump& dump : PassChart.Dumps)
    if (!dump.Name.empty()) names.push_back(dump.Name);
  std::string text;
  for (size_t n = 0; n < names.size(); ++n) {
    if (names.size() > 4 && n == 2) {
      text += ", ...";
      n = names.size() - 2;
      continue;
    }
    text += (n == 0 ? "" : ", ") + names[n];
  }
  if (names.size() > 4) text += " (" + std::to_string(names.size()) + " dumps)";
  return text;
}

// A channel number of digits only, at most ChannelCount - 1; a longer number is refused
// as too large rather than read modulo anything. Gives -1 for anything else.
int ChannelNumber(std::string_view digits) {
  if (digits.empty()) return -1;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value >= ChannelCount) return -1;
  }
  return value;
}

} // namespace

bool ParseChannelList(const std::string& list, std::vector<int>& channels, std::string& error) {
  channels.clear();
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string_view item = std::string_view(list).substr(at, end - at);
    size_t dash = item.find('-');
    int first = ChannelNumber(item.substr(0, dash));
    int last = dash == std::string_view::npos ? first : ChannelNumber(item.substr(dash + 1));
    if (first < 0 || last < first) {
      error = "not a channel or a range of channels 0..60: '" + std::string(item) + "'";
      return false;
    }
    for (int k = first; k <= last; ++k) channels.push_back(k);
    at = end + 1;
  }
  return true;
}

void StartChartDump(const std::string& name) {
  ChartDump dump;
  dump.Name = name;
  dump.FirstPage = PassChart.Pages;
  PassChart.Dumps.push_back(dump);
}

void AddChartPage(const Reading* readings, std::string_view timeText, const Moment* received) {
  PassChartRecord& chart = PassChart;
  if (chart.Dumps.empty()) StartChartDump("");
  ChartDump& dump = chart.Dumps.back();
  ChartBucket& page = chart.Page;
  page.Pages = 1;
  page.FirstDump = page.LastDump = static_cast<uint32_t>(chart.Dumps.size() - 1);
  page.Clock = ClockIn(timeText);
  page.Least.clear();
  for (int channel : chart.Channels)
    page.Least.push_back(static_cast<float>(readings[channel]) / static_cast<float>(ReadingScale));
  page.Most = page.Least;
  page.At = static_cast<int64_t>(chart.Pages);
  PutInGrid(chart.ByPage, page);
  if (received != nullptr) {
    page.At = received->Seconds * 1000 + received->Milliseconds;
    PutInGrid(chart.ByTime, page);
    if (dump.Pages == 0) dump.FirstTime = page.At;
    ++chart.TimedPages;
  }
  if (chart.Pages == 0) chart.FirstTime = timeText;
  chart.LastTime = timeText;
  ++dump.Pages;
  ++chart.Pages;
}

std::string PassChartSvg() {
  const PassChartRecord& chart = PassChart;
  std::vector<Panel> panels = PanelsByUnit();
  double height = HeadingHeight + 10;
  for (const Panel& panel : panels) height += PanelHeightFor(panel) + PanelGap;
  if (chart.Pages == 0) height = HeadingHeight + 40;
  char text[512];
  std::snprintf(text, sizeof text,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"11\">\n"
                "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                ChartWidth, height, ChartWidth, height);
  std::string svg = text;
  const std::string names = DumpNames();
  std::string heading = "VESKA telemetry, " + std::to_string(chart.Pages) + " pages";
  if (!names.empty()) heading += ": " + names;
  svg += "<text x=\"" + Number(PlotLeft, 0) + "\" y=\"26\" font-size=\"16\" font-weight=\"bold\">" +
         XmlText(heading) + "</text>\n";
  if (chart.Pages == 0) {
    svg += "<text x=\"" + Number(PlotLeft, 0) + "\" y=\"50\">No telemetry page in " +
           (chart.Dumps.size() > 1 ? "these dumps" : "this dump") + ".</text>\n</svg>\n";
    return svg;
  }
  const XAxis axis = ChooseXAxis();
  std::string span = "from " + chart.FirstTime + " to " + chart.LastTime;
  if (axis.Utc)
    span += "; received " + UtcText(chart.ByTime.Least, "%Y-%m-%d %H:%M:%S") + " to " +
            UtcText(chart.ByTime.Most, "%Y-%m-%d %H:%M:%S") + " UTC";
  svg += "<text x=\"" + Number(PlotLeft, 0) + "\" y=\"46\" fill=\"#555555\">" + XmlText(span) +
         "</text>\n";
  const std::vector<Drawn> points = DrawnPoints(axis);
  double top = HeadingHeight;
  for (const Panel& panel : panels) {
    svg += PanelSvg(panel, axis, points, top);
    top += PanelHeightFor(panel) + PanelGap;
  }
  svg += "</svg>\n";
  return svg;
}
