// SPDX-License-Identifier: GPL-3.0-or-later
// The whole batch run of orvanex-decode on any dump: the captures, the CSV table, the SVG
// chart, the JSON Lines and the summary, all into a private folder, with receive times
// beside the dump when asked. After each run every CSV row has all its columns, the SVG is
// UTF-8 without control bytes, every JSON line parses and there is one frame object per
// frame, the summary is printable text, and no number anywhere is NaN or infinite. The
// first input byte chooses the options.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_harness.h"
#include "monitor/frame_decoder.h"
#include "monitor/monitor_line.h"
#include "monitor/receive_times.h"
#include "pass/decode_pass.h"
#include "pass/page_table.h"
#include "pass/pass_chart.h"
#include "pass/pass_stats.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/dos/system.h"
#include "platform/platform.h"
#include "shell/program_state.h"
#include "state/decoder_events.h"
#include "state/mode_flags.h"
#include "telemetry/collectors.h"

namespace {

enum OptionBit : uint8_t {
  WithAsc = 0x01,
  WithTlm = 0x02,
  WithWod = 0x04,
  StopAtForeign = 0x08,
  WithCsv = 0x10,
  WithChart = 0x20,
  AllChannels = 0x40, // every channel in the chart, so every unit's panel is drawn
  // JSON Lines, and a .TIM beside the dump naming every other frame, its moments from the
  // dump's bytes: the frames it names take them, the others are counted.
  WithJsonlAndTimes = 0x80,
};
constexpr size_t CsvColumns = 2 + 61 + 2; // page, TIME, the readings, the two currents

std::string Folder;
int HarnessErrors = STDERR_FILENO; // kept open when the run's own stderr is closed

[[noreturn]] void Fail(const char* what) {
  dprintf(HarnessErrors, "batch invariant broken: %s\n", what);
  abort();
}

HARNESS_ONLY std::string ReadWhole(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out.append(chunk, n);
  std::fclose(f);
  return out;
}

void EmptyFolder() {
  if (!RemoveFilesIn(Folder)) Fail("the private folder went away");
}

void SetUpProcess() {
  char pattern[] = "/tmp/orvanex-fuzz-batch-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Fail("no temporary folder");
  Folder = pattern;
  atexit([] {
    EmptyFolder();
    rmdir(Folder.c_str());
  });
  InitPlatform(false);
  Console.Discarding = true;
}

// The state one run of the tool starts from.
void FreshProgramState() {
  InitHeadlessConsole();
  Console.Discarding = true;
  ResetDecoder();
  DecoderEventSlot = nullptr;
  DecoderEvents.Wanted = 0;
  FrameMomentSlot = nullptr;
  CaptureSet.RawOn = CaptureSet.AscOn = CaptureSet.WodOn = CaptureSet.TlmOn = false;
  ReplayActive = TelemetryView = ReplayAbort = false;
  PassStats = {};
  PageTable = {};
  PassChart = {};
}

// A number as the tool prints it: the whole token read by strtod, finite. strtod also
// reads "nan" and "inf", which are then refused as not finite.
HARNESS_ONLY bool IsFiniteNumber(std::string_view token) {
  if (token.empty() || token.size() > 63) return false;
  char copy[64];
  token.copy(copy, token.size());
  copy[token.size()] = '\0';
  char* end = nullptr;
  double value = std::strtod(copy, &end);
  return end == copy + token.size() && std::isfinite(value);
}

// A moment of the UTC axis as the chart writes it: 22:10, 22:10:15 or 2026-12-21.
HARNESS_ONLY bool IsClockOrDate(std::string_view token) {
  static constexpr std::string_view Forms[] = {"00:00", "00:00:00", "0000-00-00"};
  for (std::string_view form : Forms) {
    bool fits = token.size() == form.size();
    for (size_t k = 0; fits && k < form.size(); ++k)
      fits = form[k] == '0' ? token[k] >= '0' && token[k] <= '9' : token[k] == form[k];
    if (fits) return true;
  }
  return false;
}

// A NaN or an infinity as printf writes one, whatever its case or sign.
HARNESS_ONLY bool IsNonNumber(std::string_view token) {
  if (!token.empty() && (token.front() == '-' || token.front() == '+')) token.remove_prefix(1);
  std::string lower;
  for (char c : token) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower == "nan" || lower == "inf" || lower == "infinity";
}

// Every token of a text the tool composed itself: a token that begins like a number is a
// whole finite number (with "%" after it for a length), and no token is a NaN or infinity.
// With words false only the latter: a label such as "+5V bus" begins like a number.
HARNESS_ONLY void CheckNumbersFinite(std::string_view text, const char* where, bool words = false) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    bool delimiter =
        i == text.size() || std::string_view(" \t\r\n,()").find(text[i]) != std::string_view::npos;
    if (!delimiter) continue;
    std::string_view token = text.substr(start, i - start);
    start = i + 1;
    if (token.empty()) continue;
    if (IsNonNumber(token)) Fail(where);
    char first = token.front();
    if (words) continue;
    if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
      if (token.size() > 1 && token.back() == '%') token.remove_suffix(1);
      if (!IsFiniteNumber(token)) Fail(where);
    }
  }
}

// RFC 4180 rows: quoted fields may hold commas, quotes (doubled) and line ends. With the
// Received (UTC) column the TIME text is the third field. Past the heading row every
// field but the time texts is a finite number: the page number, the readings, the currents.
HARNESS_ONLY void CheckCsv(const std::string& csv, bool received) {
  const size_t columns = CsvColumns + (received ? 1 : 0), timeField = received ? 3 : 2;
  auto checkField = [&](size_t fields, size_t rows, const std::string& field) {
    bool timeText = fields == timeField || (received && fields == 2);
    if (rows > 0 && !timeText && !IsFiniteNumber(field))
      Fail("a CSV cell that is not a finite number");
  };
  size_t fields = 1, rows = 0;
  bool quoted = false, fieldStart = true;
  std::string field;
  for (size_t i = 0; i < csv.size(); ++i) {
    char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        field += c;
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
    } else if (c == ',') {
      checkField(fields, rows, field);
      ++fields;
      field.clear();
      fieldStart = true;
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      checkField(fields, rows, field);
      if (fields != columns) Fail("a CSV row without all its columns");
      ++rows;
      fields = 1;
      field.clear();
      fieldStart = true;
      ++i;
    } else if (c == '"' || c == '\r' || c == '\n') {
      Fail("a quote, CR or LF in an unquoted CSV field");
    } else {
      field += c;
      fieldStart = false;
    }
  }
  if (quoted || !fieldStart || fields != 1) Fail("the CSV does not end with a whole row");
  if (rows != PassStats.TelemetryPages + 1) Fail("not one CSV row per telemetry page");
}

// The numbers of the chart: every attribute value (places, sizes, points, rotations), and
// a one-word label that begins like a number (the axis ticks, the page numbers, the UTC
// axis's times and dates; a legend such as "+5V Bus (31)" has words). The
// grey labels hold TIME texts from the dump; the other texts are the tool's own words,
// none of them a NaN or an infinity.
HARNESS_ONLY void CheckSvgNumbers(std::string_view svg) {
  for (size_t open = svg.find('<'); open != std::string_view::npos; open = svg.find('<', open)) {
    size_t close = svg.find('>', open);
    if (close == std::string_view::npos) Fail("an SVG tag that does not end");
    std::string_view tag = svg.substr(open, close - open);
    for (size_t quote = tag.find('"'); quote != std::string_view::npos;) {
      size_t after = tag.find('"', quote + 1);
      if (after == std::string_view::npos) Fail("an SVG attribute value that does not end");
      CheckNumbersFinite(tag.substr(quote + 1, after - quote - 1), "NaN or infinity in the SVG");
      quote = tag.find('"', after + 1);
    }
    open = close + 1;
    size_t next = svg.find('<', open);
    std::string_view content = svg.substr(open, next == std::string_view::npos ? 0 : next - open);
    if (tag.rfind("<text", 0) != 0 || tag.find("fill=\"#555555\"") != std::string_view::npos)
      continue;
    char first = content.empty() ? ' ' : content.front();
    bool oneWord = content.find(' ') == std::string_view::npos;
    if (oneWord &&
        ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.')) {
      if (!IsFiniteNumber(content) && !IsClockOrDate(content))
        Fail("an SVG label that is not a finite number or a moment");
    } else {
      CheckNumbersFinite(content, "NaN or infinity in an SVG label", true);
    }
  }
}

HARNESS_ONLY void CheckSvg(const std::string& svg) {
  if (svg.rfind("<?xml", 0) != 0 && svg.rfind("<svg", 0) != 0) Fail("the SVG does not begin");
  if (svg.find("</svg>") == std::string::npos) Fail("the SVG does not end");
  for (size_t i = 0; i < svg.size();) {
    auto b = static_cast<uint8_t>(svg[i]);
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > svg.size()) Fail("the SVG is not UTF-8");
    uint32_t code = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<uint8_t>(svg[i + k]);
      if ((next & 0xC0) != 0x80) Fail("the SVG is not UTF-8");
      code = code << 6 | (next & 0x3F);
    }
    static constexpr uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < Least[length] || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF)
      Fail("the SVG is not UTF-8");
    if ((code < 0x20 && code != '\n') || code == 0x7F || (code >= 0x80 && code < 0xA0))
      Fail("a control character in the SVG");
    i += length;
  }
  CheckSvgNumbers(svg);
}

HARNESS_ONLY void CheckJsonLines(const std::string& lines) {
  uint64_t frames = 0;
  size_t start = 0;
  for (size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(lines.data() + start, end - start);
    if (!nlohmann::json::accept(line)) Fail("a JSON line that does not parse");
    if (line.rfind("{\"type\":\"frame\"", 0) == 0) ++frames;
  }
  if (start != lines.size()) Fail("the JSON Lines do not end with a line end");
  if (frames != PassStats.Frames) Fail("not one JSON frame object per frame");
}

// The offsets of the dump's frame headers (their PID bytes), from a decode of it as the
// batch decode runs one.
std::vector<uint64_t> HeaderOffsets;
HARNESS_ONLY void NoteHeader(const DecoderEvent& event) {
  if (event.Kind == DecoderEventKind::FrameHeader) HeaderOffsets.push_back(event.Header->PidOffset);
}

// Receive times for every other frame of the dump, at moments the dump's bytes choose (any
// of 2^32 seconds): every line names a frame, as the decode asks of a .TIM.
HARNESS_ONLY void WriteTimes(std::string_view dump, const std::string& path) {
  FreshProgramState();
  HeaderOffsets.clear();
  DecoderEventSlot = NoteHeader;
  DecoderEvents.Wanted = KindBit(DecoderEventKind::FrameHeader);
  ReplayActive = TelemetryView = true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(dump.data());
  for (size_t at = 0; at < dump.size(); ReplayAbort = false)
    at += DecodeReplayBytes(bytes + at, dump.size() - at);
  FreshProgramState();
  std::string tim;
  for (size_t k = 0; k < HeaderOffsets.size(); k += 2) {
    const uint64_t at = HeaderOffsets[k];
    uint32_t seconds = 0;
    for (size_t b = 0; b < 4 && b <= at; ++b) seconds = seconds << 8 | bytes[at - b];
    tim += std::string(View(ReceiveTimeLine(at, {seconds, static_cast<int>(seconds % 1000)})));
    tim += "\r\n";
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(tim.data(), 1, tim.size(), f) != tim.size() ||
      std::fclose(f) != 0)
    Fail("cannot write the receive times");
}

// The count lines come first, each ending in its number; the station table after the
// blank line holds calls and paths from the air.
HARNESS_ONLY void CheckSummary(const std::string& summary) {
  for (char c : summary) {
    auto b = static_cast<uint8_t>(c);
    if ((b < 0x20 || b >= 0x7F) && b != '\n') Fail("a byte from the air raw in the summary");
  }
  for (size_t start = 0, end; (end = summary.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string_view line(summary.data() + start, end - start);
    if (line.empty()) break;
    if (line.rfind("Receive times from ", 0) == 0 || line.rfind("Stopped early: ", 0) == 0)
      continue;
    size_t last = line.rfind(' ');
    if (last == std::string_view::npos || !IsFiniteNumber(line.substr(last + 1)))
      Fail("a summary count that is not a finite number");
  }
}

} // namespace

// Before libFuzzer reads its flags: the summary on stdout goes nowhere, and the harness
// keeps its own copy of stderr, so that -close_fd_mask=2 silences only the run's words.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  HarnessErrors = dup(STDERR_FILENO);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (HarnessErrors < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) Fail("no /dev/null");
  close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (Folder.empty()) SetUpProcess();
  uint8_t options = size > 0 ? data[0] : 0;
  std::string_view dump(reinterpret_cast<const char*>(data), size);
  if (size > 0) dump.remove_prefix(1);
  const std::string dumpPath = Folder + "/F.RAW";
  std::FILE* f = std::fopen(dumpPath.c_str(), "wb");
  if (f == nullptr || std::fwrite(dump.data(), 1, dump.size(), f) != dump.size() ||
      std::fclose(f) != 0)
    Fail("cannot write the dump");

  FreshProgramState();
  DecodeOptions o;
  o.DumpPaths = {dumpPath};
  o.Asc = (options & WithAsc) != 0;
  o.Tlm = (options & WithTlm) != 0;
  o.Wod = (options & WithWod) != 0;
  o.StopAtForeign = (options & StopAtForeign) != 0;
  o.Stats = true;
  if (options & WithCsv) o.CsvPath = Folder + "/t.csv";
  if (options & WithChart) o.ChartPath = Folder + "/c.svg";
  const bool timed = (options & WithJsonlAndTimes) != 0 && dump.size() > 3;
  if (options & WithJsonlAndTimes) o.JsonlPath = Folder + "/j.jsonl";
  if (timed) WriteTimes(dump, Folder + "/F.TIM");
  std::string error;
  if (!ParseChannelList(options & AllChannels ? "0-60" : DefaultChartChannels, o.ChartChannels,
                        error))
    Fail("the channel list");

  ExitHandler chain = ExitProc; // each run hooks the chain; a run's end leaves it
  int code = RunDecode(o);
  ExitProc = chain;
  if (code != ExitDone) Fail("a dump that is there did not decode");

  if (!o.CsvPath.empty()) CheckCsv(ReadWhole(o.CsvPath), timed);
  if (!o.JsonlPath.empty()) CheckJsonLines(ReadWhole(o.JsonlPath));
  if (!o.ChartPath.empty()) CheckSvg(ReadWhole(o.ChartPath));
  CheckSummary(PassStatsText());
  EmptyFolder();
  return 0;
}
