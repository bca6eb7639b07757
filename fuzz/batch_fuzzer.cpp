// The whole batch run of orvanex-decode on any dump: the captures, the CSV table, the SVG
// chart, the JSON Lines and the summary, all into a private folder, with receive times
// beside the dump when asked. After each run every CSV row has all its columns, the SVG is
// UTF-8 without control bytes, every JSON line parses and there is one frame object per
// frame, the summary is printable text, and no number anywhere is NaN or infinite. The
// first input byte chooses the options.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "monitor/frame_decoder.h"
#include "monitor/monitor_line.h"
#include "monitor/receive_times.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/dos/system.h"
#include "platform/platform.h"
#include "shell/program_state.h"
#include "telemetry/collectors.h"
#include "tools/orvanex_decode/decode_pass.h"
#include "tools/orvanex_decode/page_table.h"
#include "tools/orvanex_decode/pass_chart.h"
#include "tools/orvanex_decode/pass_stats.h"

namespace {

enum OptionBit : uint8_t {
  WithAsc = 0x01,
  WithTlm = 0x02,
  WithWod = 0x04,
  StopAtForeign = 0x08,
  WithCsv = 0x10,
  WithChart = 0x20,
  AllChannels = 0x40, // every channel in the chart, so every unit's panel is drawn
  // JSON Lines, and a .TIM beside the dump naming every seventh byte, its moments from the
  // dump's bytes: a header that falls on one takes it, the others are counted.
  WithJsonlAndTimes = 0x80,
};
constexpr size_t CsvColumns = 2 + 61 + 2; // page, TIME, the readings, the two currents

std::string Folder;
int HarnessErrors = STDERR_FILENO; // kept open when the run's own stderr is closed

#define HARNESS_ONLY __attribute__((no_sanitize("coverage")))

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

HARNESS_ONLY void EmptyFolder() {
  DIR* dir = opendir(Folder.c_str());
  if (dir == nullptr) Fail("the private folder went away");
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') unlink((Folder + "/" + entry->d_name).c_str());
  closedir(dir);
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
  FrameDecoder = {};
  Collectors = {};
  for (Text* text : {&MonitorLine, &CommandResponseMark, &PollFinalMark, &SendSeqText, &RecvSeqText,
                     &HeardList, &TimeText, &WodchText})
    Clear(*text);
  for (int16_t& value : RawChannels) value = 0;
  CaptureSet.RawOn = CaptureSet.AscOn = CaptureSet.WodOn = CaptureSet.TlmOn = false;
  ReplayActive = TelemetryView = ReplayAbort = false;
  PassStats = {};
  PageTable = {};
  PassChart = {};
}

HARNESS_ONLY bool IsNonNumber(std::string_view token) {
  if (!token.empty() && (token.front() == '-' || token.front() == '+')) token.remove_prefix(1);
  std::string lower;
  for (char c : token) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower == "nan" || lower == "inf" || lower == "infinity";
}

// A NaN or infinity printed among the delimiters; texts that came with the input (the
// TIME text in the chart's heading) may hold the same letters, so those are let be.
HARNESS_ONLY void CheckNoNonNumbers(std::string_view text, std::string_view input,
                                    const char* where) {
  std::string lowerInput;
  for (char c : input) lowerInput += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lowerInput.find("nan") != std::string::npos || lowerInput.find("inf") != std::string::npos)
    return;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    bool delimiter = i == text.size() ||
                     std::string_view(" \t\r\n\"<>,()=:;'").find(text[i]) != std::string_view::npos;
    if (!delimiter) continue;
    if (IsNonNumber(text.substr(start, i - start))) Fail(where);
    start = i + 1;
  }
}

// RFC 4180 rows: quoted fields may hold commas, quotes (doubled) and line ends. With the
// Received (UTC) column the TIME text is the third field.
HARNESS_ONLY void CheckCsv(const std::string& csv, std::string_view input, bool received) {
  const size_t columns = CsvColumns + (received ? 1 : 0), timeField = received ? 3 : 2;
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
      if (fields != timeField && rows > 0)
        CheckNoNonNumbers(field, input, "NaN or infinity in the CSV");
      ++fields;
      field.clear();
      fieldStart = true;
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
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

HARNESS_ONLY void CheckSvg(const std::string& svg, std::string_view input) {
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
  CheckNoNonNumbers(svg, input, "NaN or infinity in the SVG");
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

// Every seventh byte of the dump, at moments the dump's bytes choose (any of 2^32 seconds).
HARNESS_ONLY void WriteTimes(std::string_view dump, const std::string& path) {
  std::string tim;
  for (size_t at = 3; at < dump.size(); at += 7) {
    uint32_t seconds = 0;
    for (size_t k = 0; k < 4; ++k) seconds = seconds << 8 | static_cast<uint8_t>(dump[at - k]);
    tim += std::string(View(ReceiveTimeLine(at, {seconds, static_cast<int>(seconds % 1000)})));
    tim += "\r\n";
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(tim.data(), 1, tim.size(), f) != tim.size() ||
      std::fclose(f) != 0)
    Fail("cannot write the receive times");
}

HARNESS_ONLY void CheckSummary(const std::string& summary, std::string_view input) {
  for (char c : summary) {
    auto b = static_cast<uint8_t>(c);
    if ((b < 0x20 || b >= 0x7F) && b != '\n') Fail("a byte from the air raw in the summary");
  }
  CheckNoNonNumbers(summary, input, "NaN or infinity in the summary");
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

  if (!o.CsvPath.empty()) CheckCsv(ReadWhole(o.CsvPath), dump, timed);
  if (!o.JsonlPath.empty()) CheckJsonLines(ReadWhole(o.JsonlPath));
  if (!o.ChartPath.empty()) CheckSvg(ReadWhole(o.ChartPath), dump);
  CheckSummary(PassStatsText(), dump);
  EmptyFolder();
  return 0;
}
