// The JSON Lines writer. Frames are seen from the decoder's state: an SSID byte when a
// seventh byte of an address group is taken, the header when PidDone comes on, the end at
// the FEND that resets it; pages from TelemetryPagesStarted and the page's own texts.
#include "pass/json_lines.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "monitor/frame_decoder.h"
#include "monitor/frame_types.h"
#include "monitor/kiss.h"
#include "monitor/receive_times.h"
#include "state/current_byte.h"
#include "telemetry/calibration.h"
#include "telemetry/collectors.h"
#include "telemetry/telemetry_page.h"

JsonLinesRecord JsonLines;

namespace {

using json = nlohmann::ordered_json;

constexpr int CallLength = 6;
constexpr uint8_t CommandOrRepeatedBit = 0x80;
constexpr uint8_t PollFinalBit = 0x10;
constexpr int WodRecordSize = 10;
constexpr int WodValuesStart = 5; // a record shows once its fifth byte has come

enum BeforeFlag { WasPidDone, WasEscapePending, WasHeaderByte, WasSsidByte };

// Bytes that may come off the air are not always UTF-8; a JSON text must be. The dump's
// name, when there is one, follows the type.
std::string Dump(const json& object) {
  constexpr auto replace = json::error_handler_t::replace;
  if (JsonLines.Dump.empty()) return object.dump(-1, ' ', false, replace);
  json named = {{"type", object["type"]}, {"dump", JsonLines.Dump}};
  for (const auto& [key, value] : object.items())
    if (key != "type") named[key] = value;
  return named.dump(-1, ' ', false, replace);
}

void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), JsonLines.Out);
  std::fputc('\n', JsonLines.Out);
}

// Address n (from 1) as the monitor line shows a call: trailing blanks cut, -SSID unless 0.
std::string CallOf(int n, uint8_t ssidByte) {
  Text slice = CopySlice(FrameDecoder.AddressText, (n - 1) * CallLength + 1, CallLength);
  TrimTrailingBlanks(slice);
  std::string call(View(slice));
  int ssid = (ssidByte >> 1) & 0x0F;
  if (ssid != 0) call += "-" + std::to_string(ssid);
  return call;
}

bool HasPidField(std::string_view frameType) {
  return frameType == NameOf(FrameType::I) || frameType == NameOf(FrameType::UI);
}

// A byte of the information field, unescaped where the decoder left it as received (after
// a FESC that a frame without a PID field took in the PID's place).
char InfoByte(uint8_t b) {
  JsonLinesRecord& j = JsonLines;
  if (!j.InfoEscape) return static_cast<char>(b);
  j.InfoEscape = false;
  return static_cast<char>(b == Tfend ? Fend : b == Tfesc ? Fesc : b);
}

// The fields of the frame whose header has just been decoded; the information field is
// added when it ends.
json FrameHeader() {
  const FrameDecoderRecord& d = FrameDecoder;
  JsonLinesRecord& j = JsonLines;
  json frame;
  frame["type"] = "frame";
  frame["frame"] = j.Frames;
  frame["offset"] = j.Offset;
  frame["received"] = j.Received;
  frame["source"] = CallOf(2, j.SsidBytes[2]);
  frame["destination"] = CallOf(1, j.SsidBytes[1]);
  json path = json::array();
  int addresses = d.AddressText.Length / CallLength;
  for (int n = 3; n <= addresses && n <= MaxAddresses; ++n)
    path.push_back(
        {{"call", CallOf(n, j.SsidBytes[n])}, {"h", (j.SsidBytes[n] & CommandOrRepeatedBit) != 0}});
  frame["path"] = path;
  const std::string type(View(d.ControlText));
  frame["frame_type"] = type;
  frame["control"] = d.ControlByte;
  // The monitor's rule: a destination C bit makes a command, else a source C bit a response.
  const bool destinationC = (j.SsidBytes[1] & CommandOrRepeatedBit) != 0;
  const bool sourceC = (j.SsidBytes[2] & CommandOrRepeatedBit) != 0;
  const bool pf = (d.ControlByte & PollFinalBit) != 0;
  frame["cr"] = destinationC ? json("C") : sourceC ? json("R") : json();
  frame["pf"] = pf && destinationC ? json("P") : pf && sourceC ? json("F") : json();
  const bool numbered = type == NameOf(FrameType::I);
  const bool receiveNumbered = numbered || type == NameOf(FrameType::RR) ||
                               type == NameOf(FrameType::RNR) || type == NameOf(FrameType::REJ);
  frame["ns"] = numbered ? json(d.NsDigit - '0') : json();
  frame["nr"] = receiveNumbered ? json(d.NrDigit - '0') : json();
  // Only I and UI frames have a PID field; the others took their next byte in its place.
  frame["pid"] = HasPidField(type) ? json(j.Byte) : json();
  return frame;
}

void CloseFrame() {
  JsonLinesRecord& j = JsonLines;
  if (!j.FrameOpen) return;
  // An unfinished WOD record that got as far as its values is one, as in the .WOD file.
  if (j.WodFrame && j.WodBytes % WodRecordSize >= WodValuesStart) {
    int have = static_cast<int>(j.WodBytes % WodRecordSize);
    const uint8_t* r = j.WodRecord;
    json values = json::array();
    for (int k = WodValuesStart - 1; k < have; ++k) values.push_back(r[k]);
    j.Carried.push_back(
        Dump({{"type", "wod"},
              {"frame", j.Frames},
              {"record", r[0] + 256ULL * r[1] + 65536ULL * r[2] + 16777216ULL * r[3]},
              {"values", values}}));
  }
  j.Frame["info_text"] = PrintableText(j.Info) ? json(j.Info) : json();
  j.Frame["info_hex"] = HexOf(j.Info);
  WriteLine(Dump(j.Frame));
  for (const std::string& line : j.Carried) WriteLine(line);
  j.Carried.clear();
  j.Info.clear();
  j.FrameOpen = false;
  j.WodFrame = false;
  j.WodBytes = 0;
}

void TakeWodByte(uint8_t b) {
  JsonLinesRecord& j = JsonLines;
  j.WodRecord[j.WodBytes % WodRecordSize] = b;
  if (++j.WodBytes % WodRecordSize != 0) return;
  const uint8_t* r = j.WodRecord;
  j.Carried.push_back(Dump({{"type", "wod"},
                            {"frame", j.Frames},
                            {"record", r[0] + 256ULL * r[1] + 65536ULL * r[2] + 16777216ULL * r[3]},
                            {"values", {r[4], r[5], r[6], r[7], r[8], r[9]}}}));
}

// A reading as the page shows it, as a number: the same digits.
json ReadingOf(std::string_view text) {
  return json(std::strtod(std::string(WithoutLeadingBlanks(text)).c_str(), nullptr));
}

void TakePage() {
  JsonLinesRecord& j = JsonLines;
  json channels = json::array();
  FormChannelTexts();
  for (int k = 0; k < ChannelCount; ++k)
    channels.push_back({{"channel", k},
                        {"label", std::string(WithoutTrailingBlanks(CalibrationTable[k].Label))},
                        {"unit", std::string(CalibrationTable[k].Unit.substr(1, 1))},
                        {"reading", ReadingOf(View(ChannelTexts[k]))}});
  j.Carried.push_back(
      Dump({{"type", "page"},
            {"page", ++j.Pages},
            {"frame", j.Frames},
            {"received", j.Received},
            {"time", std::string(View(PageTimeText))},
            {"channels", channels},
            {"bat_ch_cur", ReadingOf(View(ReadingNumberText(BatteryChargeCurrent)))},
            {"total_array_c", ReadingOf(View(ReadingNumberText(TotalArrayCurrent)))}}));
}

} // namespace

std::string HexOf(const std::string& bytes) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += Hex[c >> 4];
    out += Hex[c & 0x0F];
  }
  return out;
}

// Printable ASCII and the line and tab controls that texts carry.
bool PrintableText(const std::string& bytes) {
  for (unsigned char c : bytes)
    if ((c < 0x20 || c > 0x7E) && c != '\r' && c != '\n' && c != '\t') return false;
  return true;
}

void StartJsonLines(std::FILE* out, const std::string& dump) {
  JsonLines = {};
  JsonLines.Out = out;
  JsonLines.Dump = dump;
  JsonLines.PagesSeen = TelemetryPagesStarted;
}

void JsonLinesBeforeByte(uint8_t b, uint64_t offset) {
  JsonLinesRecord& j = JsonLines;
  const FrameDecoderRecord& d = FrameDecoder;
  j.Byte = b;
  j.Offset = offset;
  j.Before[WasPidDone] = d.PidDone;
  j.Before[WasEscapePending] = d.EscapePending;
  j.Before[WasHeaderByte] = !d.PidDone && d.AddressDone && d.ControlDone;
  j.Before[WasSsidByte] = !d.AddressDone && d.GroupByteCount == 6;
  j.BeforeAddress = d.AddressNumber;
}

void JsonLinesAfterByte(const Moment* received) {
  JsonLinesRecord& j = JsonLines;
  const FrameDecoderRecord& d = FrameDecoder;
  const uint8_t b = j.Byte;
  // The seventh byte of a group was taken when the group count went back to 0.
  if (j.Before[WasSsidByte] && d.GroupByteCount == 0 && j.BeforeAddress <= MaxAddresses)
    j.SsidBytes[j.BeforeAddress] = b;
  if (j.Before[WasHeaderByte] && d.PidDone) {
    ++j.Frames;
    j.Received = received ? json(std::string(View(ReceiveTimeText(*received)))) : json();
    j.Frame = FrameHeader();
    j.FrameOpen = true;
    // That byte opens the information field of a frame without a PID field (FRMR, say)
    // unless it is the frame's closing FEND.
    j.InfoEscape = false;
    if (!HasPidField(View(d.ControlText)) && b != Fend) {
      if (b == Fesc)
        j.InfoEscape = true;
      else
        j.Info += static_cast<char>(b);
    }
    j.WodFrame = Collectors.CollectWod;
  } else if (j.Before[WasPidDone] && j.FrameOpen) {
    if (b == Fend) {
      CloseFrame();
    } else if (b != Fesc) {
      if (j.Before[WasEscapePending] && b != Tfend && b != Tfesc)
        j.Carried.push_back(Dump({{"type", "kiss_escape_error"},
                                  {"frame", j.Frames},
                                  {"offset", j.Offset},
                                  {"byte", b}}));
      // The decoder leaves the unescaped byte in CurrentByte.
      j.Info += InfoByte(CurrentByte);
      if (j.WodFrame) TakeWodByte(CurrentByte);
    }
  }
  if (!d.PidDone) {
    // A FEND (or a frame cut short) starts the next frame's SSID bytes afresh.
    if (d.AddressNumber == 1 && d.GroupByteCount == 0 && !d.AddressDone)
      for (uint8_t& s : j.SsidBytes) s = 0;
  }
  if (TelemetryPagesStarted != j.PagesSeen) {
    j.PagesSeen = TelemetryPagesStarted;
    TakePage();
  }
}

void JsonLinesAfterRun(const uint8_t* bytes, size_t count) {
  JsonLinesRecord& j = JsonLines;
  if (j.FrameOpen && count > 0) {
    j.Info += InfoByte(bytes[0]);
    j.Info.append(reinterpret_cast<const char*>(bytes) + 1, count - 1);
  }
  if (TelemetryPagesStarted != j.PagesSeen) {
    j.PagesSeen = TelemetryPagesStarted;
    TakePage();
  }
}

void FinishJsonLines() {
  CloseFrame();
  std::fflush(JsonLines.Out);
}
