// The JSON Lines writer on the decoder's events. The members of each object are written
// as they are known, in a fixed order; the parts that never change (the page's channel
// labels and units) are formed once.
#include "pass/json_lines.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "monitor/frame_types.h"
#include "monitor/kiss.h"
#include "monitor/monitor_line.h"
#include "monitor/receive_times.h"
#include "platform/console/pc_glyphs.h"
#include "telemetry/calibration.h"
#include "telemetry/collectors.h"
#include "telemetry/telemetry_page.h"

JsonLinesRecord JsonLines;

namespace {

constexpr uint8_t Del = 0x7F;

void AppendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Whether the text needs nothing of a JSON string's escaping: printable ASCII without
// quote or backslash, as calls and names nearly always are.
bool PlainJsonText(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= Del || c == '"' || c == '\\') return false;
  return true;
}

// Bytes that are not UTF-8 as the screen shows them: each byte from 80h up as its PC glyph.
std::string InPcGlyphs(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    char glyph[4];
    out.append(glyph, static_cast<size_t>(EncodePcGlyphUtf8(c, glyph)));
  }
  return out;
}

// The library's string form, then DEL and the C1 controls escaped as well: in its output
// they can only stand for themselves, never inside an escape.
void AppendEscaped(std::string& out, const std::string& utf8) {
  const std::string escaped =
      nlohmann::json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  for (size_t k = 0; k < escaped.size(); ++k) {
    const auto c = static_cast<unsigned char>(escaped[k]);
    const auto next = k + 1 < escaped.size() ? static_cast<unsigned char>(escaped[k + 1]) : 0;
    if (c == Del || (c == 0xC2 && next >= 0x80 && next <= 0x9F)) {
      const unsigned code = c == Del ? Del : next;
      static constexpr char Hex[] = "0123456789abcdef";
      out += "\\u00";
      out += Hex[code >> 4];
      out += Hex[code & 0x0F];
      if (c == 0xC2) ++k;
    } else {
      out += static_cast<char>(c);
    }
  }
}

void AppendMember(std::string& out, std::string_view name) {
  out += ",\"";
  out += name;
  out += "\":";
}

void AppendNumberMember(std::string& out, std::string_view name, uint64_t value) {
  AppendMember(out, name);
  AppendNumber(out, value);
}

// {"type":"TYPE" and the dump's name when there is one.
void OpenObject(std::string& out, std::string_view type) {
  out += "{\"type\":\"";
  out += type;
  out += '"';
  out += JsonLines.DumpMember;
}

// Address n as the monitor line shows its call: trailing blanks cut, -SSID unless 0.
void AppendCall(std::string& out, const FrameHeaderFields& header, uint32_t address) {
  const uint8_t ssid = header.SsidBytes[address];
  const std::string_view call = CallOf(header, address), suffix = SsidSuffixOf(ssid);
  if (PlainJsonText(call)) {
    out += '"';
    out += call;
    out += suffix;
    out += '"';
  } else {
    AppendJsonString(out, std::string(call) + std::string(suffix));
  }
}

void AppendMark(std::string& out, char mark) {
  if (mark == 0) {
    out += "null";
    return;
  }
  out += '"';
  out += mark;
  out += '"';
}

// The members of the frame whose header has just come, up to its information field.
void OpenFrame(const FrameHeaderFields& header) {
  JsonLinesRecord& j = JsonLines;
  std::string& out = j.Frame;
  out.clear();
  ++j.Frames;
  j.Received.clear();
  if (header.Timed) {
    j.Received += '"';
    j.Received += View(ReceiveTimeText(header.At));
    j.Received += '"';
  } else {
    j.Received = "null";
  }
  OpenObject(out, "frame");
  AppendNumberMember(out, "frame", j.Frames);
  AppendNumberMember(out, "offset", header.PidOffset);
  AppendMember(out, "received");
  out += j.Received;
  AppendMember(out, "source");
  AppendCall(out, header, 2);
  AppendMember(out, "destination");
  AppendCall(out, header, 1);
  AppendMember(out, "path");
  out += '[';
  const uint32_t addresses = std::min<uint32_t>(header.Addresses, EventAddressCapacity);
  for (uint32_t n = 3; n <= addresses; ++n) {
    if (n > 3) out += ',';
    out += "{\"call\":";
    AppendCall(out, header, n);
    out += (header.SsidBytes[n] & CommandOrRepeatedBit) ? ",\"h\":true}" : ",\"h\":false}";
  }
  out += ']';
  const FrameType type = FrameTypeOf(header.Control);
  AppendMember(out, "frame_type");
  out += '"';
  out += NameOf(type);
  out += '"';
  AppendNumberMember(out, "control", header.Control);
  const uint8_t destination = header.SsidBytes[1], source = header.SsidBytes[2];
  AppendMember(out, "cr");
  AppendMark(out, CommandResponseOf(destination, source));
  AppendMember(out, "pf");
  AppendMark(out, PollFinalOf(destination, source, header.Control));
  AppendMember(out, "ns");
  if (CarriesSendSequence(type))
    AppendNumber(out, SendSequenceOf(header.Control));
  else
    out += "null";
  AppendMember(out, "nr");
  if (CarriesReceiveSequence(type))
    AppendNumber(out, ReceiveSequenceOf(header.Control));
  else
    out += "null";
  AppendMember(out, "pid");
  if (header.HasPid)
    AppendNumber(out, header.Pid);
  else
    out += "null";
  // A frame without a PID field has its information field right after the control byte:
  // the byte the decoder took in the PID's place opens it, unless that was the closing
  // FEND; after a FESC there, the field's first byte is the escaped one.
  j.Info.clear();
  j.InfoEscape = false;
  if (!header.HasPid && header.Pid != Fend) {
    if (header.Pid == Fesc)
      j.InfoEscape = true;
    else
      j.Info += static_cast<char>(header.Pid);
  }
  j.FrameOpen = true;
}

void TakeInfo(const uint8_t* bytes, size_t count) {
  JsonLinesRecord& j = JsonLines;
  if (!j.FrameOpen || count == 0) return;
  if (j.InfoEscape) {
    j.InfoEscape = false;
    const uint8_t b = bytes[0];
    j.Info += static_cast<char>(b == Tfend ? Fend : b == Tfesc ? Fesc : b);
    ++bytes;
    --count;
  }
  j.Info.append(reinterpret_cast<const char*>(bytes), count);
}

void CloseFrame() {
  JsonLinesRecord& j = JsonLines;
  if (!j.FrameOpen) return;
  std::string& out = j.Frame;
  AppendMember(out, "info_text");
  if (PrintableText(j.Info))
    AppendJsonString(out, j.Info);
  else
    out += "null";
  AppendMember(out, "info_hex");
  out += '"';
  out += HexOf(j.Info);
  out += "\"}\n";
  std::fwrite(out.data(), 1, out.size(), j.Out);
  std::fwrite(j.Carried.data(), 1, j.Carried.size(), j.Out);
  j.Carried.clear();
  j.FrameOpen = false;
}

void TakeWodRecord(const WodRecordFields& record) {
  std::string& out = JsonLines.Carried;
  OpenObject(out, "wod");
  AppendNumberMember(out, "frame", JsonLines.Frames);
  AppendNumberMember(out, "record", record.Number);
  AppendMember(out, "values");
  out += '[';
  for (int k = 0; k < record.ValueCount; ++k) {
    if (k > 0) out += ',';
    AppendNumber(out, record.Values[k]);
  }
  out += "]}\n";
}

void TakeEscapeError(uint64_t offset, uint8_t b) {
  std::string& out = JsonLines.Carried;
  OpenObject(out, "kiss_escape_error");
  AppendNumberMember(out, "frame", JsonLines.Frames);
  AppendNumberMember(out, "offset", offset);
  AppendNumberMember(out, "byte", b);
  out += "}\n";
}

// A reading as the page shows it, as the JSON number of those digits: the shortest form
// that reads back as that number, as the library writes a double (12.300 is 12.3, 5.000
// is 5.0, -0.000 is -0.0).
void AppendReading(std::string& out, Reading value) {
  const Text digits = ReadingNumberText(value);
  size_t length = digits.Length;
  while (digits.Chars[length - 1] == '0' && digits.Chars[length - 2] != '.') --length;
  out.append(digits.Chars, length);
}

// {"channel":K,"label":"...","unit":"U","reading": of every channel, formed once.
const std::string* ChannelOpenings() {
  static const auto* openings = [] {
    auto* table = new std::string[ChannelCount];
    for (int k = 0; k < ChannelCount; ++k) {
      std::string& out = table[k];
      out = k == 0 ? "{\"channel\":" : ",{\"channel\":";
      AppendNumber(out, static_cast<uint64_t>(k));
      AppendMember(out, "label");
      AppendJsonString(out, WithoutTrailingBlanks(CalibrationTable[k].Label));
      AppendMember(out, "unit");
      AppendJsonString(out, CalibrationTable[k].Unit.substr(1, 1));
      AppendMember(out, "reading");
    }
    return table;
  }();
  return openings;
}

void TakePage() {
  JsonLinesRecord& j = JsonLines;
  std::string& out = j.Carried;
  CalibratePage();
  OpenObject(out, "page");
  AppendNumberMember(out, "page", ++j.Pages);
  AppendNumberMember(out, "frame", j.Frames);
  AppendMember(out, "received");
  out += j.Received;
  AppendMember(out, "time");
  AppendJsonString(out, View(PageTimeText));
  AppendMember(out, "channels");
  out += '[';
  const std::string* openings = ChannelOpenings();
  for (int k = 0; k < ChannelCount; ++k) {
    out += openings[k];
    AppendReading(out, ChannelReadings[k]);
    out += '}';
  }
  out += ']';
  AppendMember(out, "bat_ch_cur");
  AppendReading(out, BatteryChargeCurrent);
  AppendMember(out, "total_array_c");
  AppendReading(out, TotalArrayCurrent);
  out += "}\n";
}

} // namespace

std::string HexOf(std::string_view bytes) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  char* at = out.data();
  for (unsigned char c : bytes) {
    *at++ = Hex[c >> 4];
    *at++ = Hex[c & 0x0F];
  }
  return out;
}

// Printable ASCII and the line and tab controls that texts carry.
bool PrintableText(std::string_view bytes) {
  for (unsigned char c : bytes)
    if ((c < 0x20 || c > 0x7E) && c != '\r' && c != '\n' && c != '\t') return false;
  return true;
}

void AppendJsonString(std::string& out, std::string_view text) {
  if (PlainJsonText(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // The library refuses text that is not UTF-8; that text is shown as the screen shows it.
  try {
    AppendEscaped(out, std::string(text));
  } catch (const nlohmann::json::exception&) {
    AppendEscaped(out, InPcGlyphs(text));
  }
}

void StartJsonLines(std::FILE* out, const std::string& dump) {
  JsonLines = {};
  JsonLines.Out = out;
  if (!dump.empty()) {
    AppendMember(JsonLines.DumpMember, "dump");
    AppendJsonString(JsonLines.DumpMember, dump);
  }
}

void TakeJsonLinesEvent(const DecoderEvent& event) {
  JsonLinesRecord& j = JsonLines;
  switch (event.Kind) {
  case DecoderEventKind::FrameHeader:
    OpenFrame(*event.Header);
    break;
  case DecoderEventKind::InfoRun:
    TakeInfo(event.Bytes, event.Length);
    break;
  case DecoderEventKind::FrameEnd:
    CloseFrame();
    break;
  case DecoderEventKind::KissEscapeError:
    if (j.FrameOpen) TakeEscapeError(event.Offset, event.Byte);
    break;
  case DecoderEventKind::TelemetryPage:
    if (j.FrameOpen) TakePage();
    break;
  case DecoderEventKind::WodRecord:
    if (j.FrameOpen) TakeWodRecord(*event.Wod);
    break;
  case DecoderEventKind::TimeText:
  case DecoderEventKind::WodchText:
  case DecoderEventKind::ForeignTelemetry:
    break;
  }
}

void FinishJsonLines() {
  CloseFrame();
  std::fflush(JsonLines.Out);
}
