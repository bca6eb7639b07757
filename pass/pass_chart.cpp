// The pass chart as SVG: one panel per unit of the chosen channels, pages along the
// x axis with the TIME of day in force below the page numbers, a legend beside each
// panel. Long passes are drawn as the minimum and maximum of each pixel column.
#include "pass/pass_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "pass/safe_text.h"
#include "telemetry/calibration.h"
#include "telemetry/collectors.h"
#include "telemetry/telemetry_page.h"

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

constexpr std::string_view Palette[] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
    "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#000000", "#aec7e8",
};

// Page geometry, in SVG user units (pixels).
constexpr double ChartWidth = 1100;
constexpr double PlotLeft = 80;
constexpr double PlotRight = 880; // the legend goes right of this
constexpr double HeadingHeight = 64;
constexpr double PanelHeight = 250; // at least; taller when its legend needs it
constexpr double PanelGap = 78;     // x tick labels, the x axis title
constexpr double LegendRow = 19;
constexpr double LegendTop = 8; // the first legend row below the panel's top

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
std::string ClockIn(const std::string& text) {
  for (size_t i = text.size(); i >= 8; --i) {
    std::string_view part(text.data() + i - 8, 8);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digit(part[0]) && digit(part[1]) && part[2] == ':' && digit(part[3]) && digit(part[4]) &&
        part[5] == ':' && digit(part[6]) && digit(part[7]))
      return std::string(part);
  }
  return "";
}

std::string TimeTextAt(uint32_t page) {
  const PassChartRecord& chart = PassChart;
  std::string text;
  for (const auto& change : chart.TimeChanges) {
    if (change.first > page) break;
    text = change.second;
  }
  return text;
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

double PageX(double page, uint32_t pages) {
  if (pages <= 1) return (PlotLeft + PlotRight) / 2;
  return PlotLeft + (PlotRight - PlotLeft) * page / (pages - 1);
}

// The series' points: every page, or the minimum and maximum of each pixel column.
std::string SeriesPoints(size_t series, double top, double height, double low, double high) {
  const PassChartRecord& chart = PassChart;
  const size_t stride = chart.Channels.size();
  auto y = [&](double v) { return top + height - (v - low) / (high - low) * height; };
  std::string points;
  auto add = [&](double x, double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f,%.1f ", x, y(v));
    points += text;
  };
  const uint32_t columns = static_cast<uint32_t>(PlotRight - PlotLeft);
  if (chart.Pages <= 2 * columns) {
    for (uint32_t page = 0; page < chart.Pages; ++page)
      add(PageX(page, chart.Pages), chart.Values[page * stride + series]);
    return points;
  }
  for (uint32_t column = 0; column < columns; ++column) {
    uint64_t first = uint64_t(column) * chart.Pages / columns,
             last = uint64_t(column + 1) * chart.Pages / columns;
    float least = chart.Values[first * stride + series], most = least;
    for (uint64_t page = first; page < last; ++page) {
      least = std::min(least, chart.Values[page * stride + series]);
      most = std::max(most, chart.Values[page * stride + series]);
    }
    double x = PlotLeft + column + 0.5;
    add(x, least);
    add(x, most);
  }
  return points;
}

// The legend lists every series of the panel in one column beside it; the panel grows
// to hold them all, so the legend never runs into the next panel.
double PanelHeightFor(const Panel& panel) {
  return std::max(PanelHeight, LegendTop + panel.Series.size() * LegendRow);
}

std::string PanelSvg(const Panel& panel, double top) {
  const double height = PanelHeightFor(panel);
  const PassChartRecord& chart = PassChart;
  const size_t stride = chart.Channels.size();
  double low = chart.Values[panel.Series[0]], high = low;
  for (uint32_t page = 0; page < chart.Pages; ++page)
    for (size_t series : panel.Series) {
      low = std::min<double>(low, chart.Values[page * stride + series]);
      high = std::max<double>(high, chart.Values[page * stride + series]);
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
  // x ticks: page 1 and the multiples of a round step, with the TIME of day in force at
  // that page below its number.
  uint32_t pages = std::max<uint32_t>(chart.Pages, 1);
  auto pageStep = static_cast<uint32_t>(std::ceil(NiceStep(std::max(1u, pages - 1), 8)));
  pageStep = std::max(pageStep, 1u);
  for (uint32_t number = 1; number <= pages;
       number = number == 1 ? std::max(pageStep, 2u) : number + pageStep) {
    uint32_t p = number - 1;
    double x = PageX(p, chart.Pages);
    std::string clock = ClockIn(TimeTextAt(p));
    std::snprintf(text, sizeof text,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333333\"/>\n"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%u</text>\n"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555555\">%s</text>\n",
                  x, top + height, x, top + height + 5, x, top + height + 18, number, x,
                  top + height + 32, clock.c_str());
    svg += text;
  }
  // Axes and their titles.
  std::snprintf(
      text, sizeof text,
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
      "stroke=\"#333333\"/>\n"
      "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 %.1f %.1f)\" "
      "font-size=\"13\">%s</text>\n"
      "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"13\">Telemetry page "
      "(TIME of day in force below)</text>\n",
      PlotLeft, top, PlotRight - PlotLeft, height, PlotLeft - 58, top + height / 2, PlotLeft - 58,
      top + height / 2, std::string(AxisTitle(panel.Letter)).c_str(), (PlotLeft + PlotRight) / 2,
      top + height + 52);
  svg += text;
  // Series and legend.
  for (size_t n = 0; n < panel.Series.size(); ++n) {
    size_t series = panel.Series[n];
    int channel = chart.Channels[series];
    std::string_view colour = Palette[n % std::size(Palette)];
    const char* dash = n >= std::size(Palette) ? " stroke-dasharray=\"6 3\"" : "";
    svg += "<polyline fill=\"none\" stroke-width=\"1.5\" stroke=\"" + std::string(colour) + "\"" +
           dash + " points=\"" + SeriesPoints(series, top, height, low, high) + "\"/>\n";
    double legendY = top + LegendTop + n * LegendRow;
    std::snprintf(text, sizeof text,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                  "stroke-width=\"3\"%s/>\n"
                  "<text x=\"%.1f\" y=\"%.1f\">%s (%d)</text>\n",
                  PlotRight + 14, legendY, PlotRight + 38, legendY, std::string(colour).c_str(),
                  dash, PlotRight + 44, legendY + 4,
                  XmlText(WithoutTrailingBlanks(CalibrationTable[channel].Label)).c_str(), channel);
    svg += text;
  }
  svg += "</g>\n";
  return svg;
}

} // namespace

namespace {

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

void AddChartPage() {
  PassChartRecord& chart = PassChart;
  for (int channel : chart.Channels)
    chart.Values.push_back(static_cast<float>(ChannelReadings[channel]) /
                           static_cast<float>(ReadingScale));
  std::string time(View(PageTimeText));
  if (chart.TimeChanges.empty() || chart.TimeChanges.back().second != time)
    chart.TimeChanges.emplace_back(chart.Pages, time);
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
  std::string heading = "VESKA telemetry, " + std::to_string(chart.Pages) + " pages: ";
  svg += "<text x=\"" + Number(PlotLeft, 0) + "\" y=\"26\" font-size=\"16\" font-weight=\"bold\">" +
         XmlText(heading + chart.Title) + "</text>\n";
  if (chart.Pages == 0) {
    svg += "<text x=\"" + Number(PlotLeft, 0) +
           "\" y=\"50\">No telemetry page in this dump.</text>\n</svg>\n";
    return svg;
  }
  svg += "<text x=\"" + Number(PlotLeft, 0) + "\" y=\"46\" fill=\"#555555\">" +
         XmlText("from " + TimeTextAt(0) + " to " + TimeTextAt(chart.Pages - 1)) + "</text>\n";
  double top = HeadingHeight;
  for (const Panel& panel : panels) {
    svg += PanelSvg(panel, top);
    top += PanelHeightFor(panel) + PanelGap;
  }
  svg += "</svg>\n";
  return svg;
}
