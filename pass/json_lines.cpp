// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON Lines writer on the decoder's events. The members of each object are written
// as they are known, in a fixed order; the parts that never change (the page's channel
// labels and units) are formed once.
#include "pass/json_lines.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "monitor/frame_types.h"
#include "monitor/kiss.h"
#include "monitor/monitor_line.h"
#include "monitor/receive_times.h"
#include "pass/safe_text.h"
#include "platform/console/pc_glyphs.h"
#include "platform/dos/chunk_pipe.h"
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

// The library's serializer for strings alone, kept with its input and output, so that a
// string costs no JSON value and no allocation once they have grown.
struct StringEscaperRecord {
  nlohmann::json Text = ""; // the string to escape, as the library's string value
  std::string Escaped;      // what the serializer made of it, quotes included
  nlohmann::detail::serializer<nlohmann::json> Serializer{
      nlohmann::detail::output_adapter<char>(Escaped), ' ',
      nlohmann::json::error_handler_t::strict};
};

// The library's string form, then DEL and the C1 controls escaped as well: in its output
// they can only stand for themselves, never inside an escape. Throws as the library does
// for text that is not UTF-8, having appended nothing to out.
void AppendEscaped(std::string& out, std::string_view utf8) {
  thread_local StringEscaperRecord escaper;
  escaper.Text.get_ref<std::string&>().assign(utf8);
  escaper.Escaped.clear();
  escaper.Serializer.dump(escaper.Text, false, false, 0);
  const std::string& escaped = escaper.Escaped;
  size_t plain = 0; // the start of what is copied as it is
  for (size_t k = 0; k < escaped.size(); ++k) {
    const auto c = static_cast<unsigned char>(escaped[k]);
    const auto next = k + 1 < escaped.size() ? static_cast<unsigned char>(escaped[k + 1]) : 0;
    if (c != Del && !(c == 0xC2 && next >= 0x80 && next <= 0x9F)) continue;
    out.append(escaped, plain, k - plain);
    const unsigned code = c == Del ? Del : next;
    static constexpr char Hex[] = "0123456789abcdef";
    out += "\\u00";
    out += Hex[code >> 4];
    out += Hex[code & 0x0F];
    if (c == 0xC2) ++k;
    plain = k + 1;
  }
  out.append(escaped, plain, std::string::npos);
}

void AppendHex(std::string& out, std::string_view bytes) {
  static constexpr char Hex[] = "0123456789abcdef";
  const size_t start = out.size();
  out.resize(start + bytes.size() * 2);
  char* at = out.data() + start;
  for (unsigned char c : bytes) {
    *at++ = Hex[c >> 4];
    *at++ = Hex[c & 0x0F];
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
void OpenObject(const JsonLinesRecord& j, std::string& out, std::string_view type) {
  out += "{\"type\":\"";
  out += type;
  out += '"';
  out += j.DumpMember;
}

// The frame's object is composed in place: every piece has a bound (a call escaped in
// full is at most 6 x 6 characters and its suffix), and the whole fits this room.
constexpr size_t FrameHeadRoom = 64 * (EventAddressCapacity + 4);

template <size_t N> char* Put(char* at, const char (&literal)[N]) {
  std::memcpy(at, literal, N - 1);
  return at + N - 1;
}
char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}
char* PutNumber(char* at, uint64_t value) {
  return std::to_chars(at, at + 24, value).ptr;
}
char* PutNumberOrNull(char* at, bool known, uint64_t value) {
  return known ? PutNumber(at, value) : Put(at, "null");
}
char* PutMark(char* at, char mark) {
  if (mark == 0) return Put(at, "null");
  const char quoted[] = {'"', mark, '"'};
  return Put(at, std::string_view(quoted, 3));
}

// Address n as the monitor line shows its call: trailing blanks cut, -SSID unless 0.
char* PutCall(char* at, const FrameHeaderFields& header, uint32_t address) {
  const std::string_view call = CallOf(header, address);
  const std::string_view suffix = SsidSuffixOf(header.SsidBytes[address]);
  if (PlainJsonText(call)) {
    *at++ = '"';
    at = Put(at, call);
    at = Put(at, suffix);
    *at++ = '"';
    return at;
  }
  std::string escaped;
  AppendJsonString(escaped, AirText(std::string(call) + std::string(suffix)));
  return Put(at, escaped);
}

// The members of the frame whose header has just come, up to its information field.
void OpenFrame(JsonLinesRecord& j, const FrameHeaderFields& header) {
  ++j.Frames;
  j.Received.clear();
  if (header.Timed) {
    j.Received += '"';
    j.Received += View(ReceiveTimeText(header.At));
    j.Received += '"';
  } else {
    j.Received = "null";
  }
  thread_local char head[FrameHeadRoom + 512];
  char* at = Put(head, "{\"type\":\"frame\"");
  at = Put(at, j.DumpMember);
  at = Put(at, ",\"frame\":");
  at = PutNumber(at, j.Frames);
  at = Put(at, ",\"offset\":");
  at = PutNumber(at, header.PidOffset);
  at = Put(at, ",\"received\":");
  at = Put(at, j.Received);
  at = Put(at, ",\"source\":");
  at = PutCall(at, header, 2);
  at = Put(at, ",\"destination\":");
  at = PutCall(at, header, 1);
  at = Put(at, ",\"path\":[");
  const uint32_t addresses = std::min<uint32_t>(header.Addresses, EventAddressCapacity);
  for (uint32_t n = 3; n <= addresses; ++n) {
    at = Put(at, n > 3 ? ",{\"call\":" : "{\"call\":");
    at = PutCall(at, header, n);
    at = (header.SsidBytes[n] & CommandOrRepeatedBit) ? Put(at, ",\"h\":true}")
                                                      : Put(at, ",\"h\":false}");
  }
  const FrameType type = FrameTypeOf(header.Control);
  at = Put(at, "],\"frame_type\":\"");
  at = Put(at, NameOf(type));
  at = Put(at, "\",\"control\":");
  at = PutNumber(at, header.Control);
  const uint8_t destination = header.SsidBytes[1], source = header.SsidBytes[2];
  at = Put(at, ",\"cr\":");
  at = PutMark(at, CommandResponseOf(destination, source));
  at = Put(at, ",\"pf\":");
  at = PutMark(at, PollFinalOf(destination, source, header.Control));
  at = Put(at, ",\"ns\":");
  at = PutNumberOrNull(at, CarriesSendSequence(type), SendSequenceOf(header.Control));
  at = Put(at, ",\"nr\":");
  at = PutNumberOrNull(at, CarriesReceiveSequence(type), ReceiveSequenceOf(header.Control));
  at = Put(at, ",\"pid\":");
  at = PutNumberOrNull(at, header.HasPid, header.Pid);
  j.Frame.assign(head, static_cast<size_t>(at - head));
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

void TakeInfo(JsonLinesRecord& j, const uint8_t* bytes, size_t count) {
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

constexpr size_t PendingLimit = 1 << 16;

// A writer of its own hands each object of the lines to its taker; none wait.
void HandOut(JsonLinesRecord& j) {
  std::string_view lines = j.Pending;
  // A JSON text holds no raw line end: each one ends an object.
  for (size_t end; (end = lines.find('\n')) != std::string_view::npos; lines.remove_prefix(end + 1))
    j.TakeObject(lines.substr(0, end));
  j.Pending.clear();
}

void CloseFrame(JsonLinesRecord& j) {
  if (!j.FrameOpen) return;
  std::string& out = j.Pending;
  out += j.Frame;
  AppendMember(out, "info_text");
  if (PrintableText(j.Info))
    AppendJsonString(out, j.Info);
  else
    out += "null";
  AppendMember(out, "info_hex");
  out += '"';
  AppendHex(out, j.Info);
  out += "\"}\n";
  out += j.Carried;
  j.Carried.clear();
  j.FrameOpen = false;
  if (j.TakeObject != nullptr)
    HandOut(j);
  else if (out.size() >= PendingLimit)
    FlushJsonLines();
}

void TakeWodRecord(JsonLinesRecord& j, const WodRecordFields& record) {
  std::string& out = j.Carried;
  OpenObject(j, out, "wod");
  AppendNumberMember(out, "frame", j.Frames);
  AppendNumberMember(out, "record", record.Number);
  AppendMember(out, "values");
  out += '[';
  for (int k = 0; k < record.ValueCount; ++k) {
    if (k > 0) out += ',';
    AppendNumber(out, record.Values[k]);
  }
  out += "]}\n";
}

void TakeEscapeError(JsonLinesRecord& j, uint64_t offset, uint8_t b) {
  std::string& out = j.Carried;
  OpenObject(j, out, "kiss_escape_error");
  AppendNumberMember(out, "frame", j.Frames);
  AppendNumberMember(out, "offset", offset);
  AppendNumberMember(out, "byte", b);
  out += "}\n";
}

// A reading as the page shows it, as the JSON number of those digits: the shortest form
// that reads back as that number, as the library writes a double (12.300 is 12.3, 5.000
// is 5.0, -0.000 is -0.0). Written at at, which has ReadingDigitsRoom bytes of room (a
// fixed move, not a call per reading); gives the end.
char* PutReading(char* at, Reading value) {
  char room[2 * ReadingDigitsRoom];
  char* const end = room + ReadingDigitsRoom;
  const char* first = ReadingDigits(value, end);
  const char* last = end;
  while (last[-1] == '0' && last[-2] != '.') --last;
  std::memcpy(at, first, ReadingDigitsRoom);
  return at + (last - first);
}

// {"channel":K,"label":"...","unit":"U","reading": of every channel, formed once, each in
// a room of its own so that it is put with one fixed move.
constexpr size_t OpeningRoom = 64;
struct ChannelOpeningsRecord {
  char Text[ChannelCount][OpeningRoom] = {};
  uint8_t Length[ChannelCount] = {};
};
const ChannelOpeningsRecord& ChannelOpenings() {
  static const ChannelOpeningsRecord openings = [] {
    ChannelOpeningsRecord table;
    for (int k = 0; k < ChannelCount; ++k) {
      std::string out = k == 0 ? "{\"channel\":" : ",{\"channel\":";
      AppendNumber(out, static_cast<uint64_t>(k));
      AppendMember(out, "label");
      AppendJsonString(out, WithoutTrailingBlanks(CalibrationTable[k].Label));
      AppendMember(out, "unit");
      AppendJsonString(out, CalibrationTable[k].Unit.substr(1, 1));
      AppendMember(out, "reading");
      std::memcpy(table.Text[k], out.data(), out.size());
      table.Length[k] = static_cast<uint8_t>(out.size());
    }
    return table;
  }();
  return openings;
}

// What a page object shows: the TIME text of the page and its readings (the channels',
// then the two derived currents).
constexpr int PageReadingCount = ChannelCount + 2;
struct PageShownRecord {
  std::string_view Time;
  Reading Readings[PageReadingCount];
};

void TakePage(JsonLinesRecord& j, const PageShownRecord& shown) {
  std::string& out = j.Carried;
  OpenObject(j, out, "page");
  AppendNumberMember(out, "page", ++j.Pages);
  AppendNumberMember(out, "frame", j.Frames);
  AppendMember(out, "received");
  out += j.Received;
  AppendMember(out, "time");
  AppendJsonString(out, AirText(shown.Time));
  // The channels and the footer composed aside, then added in one piece.
  const ChannelOpeningsRecord& openings = ChannelOpenings();
  thread_local char page[ChannelCount * (OpeningRoom + ReadingDigitsRoom + 1) + 128];
  char* at = page;
  at = Put(at, ",\"channels\":[");
  for (int k = 0; k < ChannelCount; ++k) {
    std::memcpy(at, openings.Text[k], OpeningRoom);
    at += openings.Length[k];
    at = PutReading(at, shown.Readings[k]);
    *at++ = '}';
  }
  at = Put(at, "],\"bat_ch_cur\":");
  at = PutReading(at, shown.Readings[ChannelCount]);
  at = Put(at, ",\"total_array_c\":");
  at = PutReading(at, shown.Readings[ChannelCount + 1]);
  at = Put(at, "}\n");
  out.append(page, static_cast<size_t>(at - page));
}

// The page last shown, its readings calibrated once for whatever takes the page.
void TakePage(JsonLinesRecord& j) {
  CalibratePage();
  PageShownRecord shown;
  shown.Time = View(PageTimeText);
  std::memcpy(shown.Readings, ChannelReadings, sizeof ChannelReadings);
  shown.Readings[ChannelCount] = BatteryChargeCurrent;
  shown.Readings[ChannelCount + 1] = TotalArrayCurrent;
  TakePage(j, shown);
}

// The tape of a writer on a thread of its own: the events as records, each whole in one
// chunk, with copies of all that they point to (the header's calls and SSID bytes, the
// information bytes, a page's TIME text and readings, a record's values). Every record
// starts with its kind.
constexpr size_t TapeChunkSize = 1024 * 1024;
constexpr size_t TapeDepth = 4;

struct TapeHeader {
  uint64_t PidOffset;
  Moment At;
  uint32_t Addresses;
  uint32_t CallsLength;
  uint8_t Control, Pid;
  bool HasPid, Timed;
};
struct TapeWod {
  uint32_t Number;
  uint8_t ValueCount;
  uint8_t Values[6];
};
// The largest record: a header (its calls are the decoder's address text), a full
// information run or a page.
constexpr size_t TapeRecordRoom =
    1 + std::max({sizeof(TapeHeader) + TextCapacity + EventAddressCapacity + 1,
                  sizeof(uint32_t) + InfoRunCapacity,
                  1 + TextCapacity + sizeof(Reading) * PageReadingCount});

struct TapeRecord {
  std::unique_ptr<ChunkPipe> Pipe; // while the lines are formed beside the decode
  std::string Chunk;               // the records not yet handed over
};
TapeRecord Tape;

size_t SsidBytesKept(uint32_t addresses) {
  return std::min<size_t>(addresses, EventAddressCapacity) + 1;
}

template <typename T> void PutOnTape(std::string& tape, const T& value) {
  tape.append(reinterpret_cast<const char*>(&value), sizeof value);
}
template <typename T> T TakeFromTape(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

void RecordOnTape(const DecoderEvent& event) {
  using K = DecoderEventKind;
  std::string& tape = Tape.Chunk;
  if (tape.size() + TapeRecordRoom > TapeChunkSize) Tape.Pipe->Hand(tape);
  switch (event.Kind) {
  case K::FrameHeader: {
    const FrameHeaderFields& h = *event.Header;
    tape += static_cast<char>(event.Kind);
    PutOnTape(tape, TapeHeader{h.PidOffset, h.At, h.Addresses, h.CallsLength, h.Control, h.Pid,
                               h.HasPid, h.Timed});
    tape.append(h.Calls, h.CallsLength);
    // The SSID bytes of the addresses there are; the rest read as 0 on the other side.
    tape.append(reinterpret_cast<const char*>(h.SsidBytes), SsidBytesKept(h.Addresses));
    break;
  }
  case K::InfoRun:
    tape += static_cast<char>(event.Kind);
    PutOnTape(tape, static_cast<uint32_t>(event.Length));
    tape.append(reinterpret_cast<const char*>(event.Bytes), event.Length);
    break;
  case K::FrameEnd:
    tape += static_cast<char>(event.Kind);
    break;
  case K::KissEscapeError:
    tape += static_cast<char>(event.Kind);
    PutOnTape(tape, event.Offset);
    tape += static_cast<char>(event.Byte);
    break;
  case K::TelemetryPage: {
    tape += static_cast<char>(event.Kind);
    CalibratePage();
    tape += static_cast<char>(PageTimeText.Length);
    tape.append(PageTimeText.Chars, PageTimeText.Length);
    tape.append(reinterpret_cast<const char*>(ChannelReadings), sizeof ChannelReadings);
    PutOnTape(tape, BatteryChargeCurrent);
    PutOnTape(tape, TotalArrayCurrent);
    break;
  }
  case K::WodRecord: {
    const WodRecordFields& w = *event.Wod;
    TapeWod wod{w.Number, w.ValueCount, {}};
    std::memcpy(wod.Values, w.Values, w.ValueCount);
    tape += static_cast<char>(event.Kind);
    PutOnTape(tape, wod);
    break;
  }
  case K::TimeText:
  case K::WodchText:
  case K::ForeignTelemetry:
    break; // nothing of them is written
  }
}

// The writer's side: each record of a chunk as its event.
void TakeTapeChunk(JsonLinesRecord& j, const std::string& chunk) {
  using K = DecoderEventKind;
  const char* at = chunk.data();
  const char* const end = at + chunk.size();
  while (at < end) {
    DecoderEvent event{static_cast<K>(*at++)};
    switch (event.Kind) {
    case K::FrameHeader: {
      const auto h = TakeFromTape<TapeHeader>(at);
      FrameHeaderFields header;
      header.PidOffset = h.PidOffset;
      header.At = h.At;
      header.Addresses = h.Addresses;
      header.CallsLength = h.CallsLength;
      header.Control = h.Control;
      header.Pid = h.Pid;
      header.HasPid = h.HasPid;
      header.Timed = h.Timed;
      header.Calls = at;
      at += h.CallsLength;
      uint8_t ssidBytes[EventAddressCapacity + 1] = {};
      std::memcpy(ssidBytes, at, SsidBytesKept(h.Addresses));
      at += SsidBytesKept(h.Addresses);
      header.SsidBytes = ssidBytes;
      OpenFrame(j, header);
      break;
    }
    case K::InfoRun: {
      const auto length = TakeFromTape<uint32_t>(at);
      TakeInfo(j, reinterpret_cast<const uint8_t*>(at), length);
      at += length;
      break;
    }
    case K::FrameEnd:
      CloseFrame(j);
      break;
    case K::KissEscapeError: {
      const auto offset = TakeFromTape<uint64_t>(at);
      const auto b = static_cast<uint8_t>(*at++);
      if (j.FrameOpen) TakeEscapeError(j, offset, b);
      break;
    }
    case K::TelemetryPage: {
      PageShownRecord shown;
      const auto timeLength = static_cast<uint8_t>(*at++);
      shown.Time = std::string_view(at, timeLength);
      at += timeLength;
      std::memcpy(shown.Readings, at, sizeof shown.Readings);
      at += sizeof shown.Readings;
      if (j.FrameOpen) TakePage(j, shown);
      break;
    }
    case K::WodRecord: {
      const auto wod = TakeFromTape<TapeWod>(at);
      const WodRecordFields record{wod.Number, wod.Values, wod.ValueCount};
      if (j.FrameOpen) TakeWodRecord(j, record);
      break;
    }
    default:
      break;
    }
  }
}

} // namespace

std::string HexOf(std::string_view bytes) {
  std::string out;
  AppendHex(out, bytes);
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
    AppendEscaped(out, text);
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

void FormJsonLinesBeside() {
  Tape.Chunk.clear();
  Tape.Chunk.reserve(TapeChunkSize);
  Tape.Pipe = std::make_unique<ChunkPipe>(
      [](std::string& chunk) { TakeTapeChunk(JsonLines, chunk); }, TapeDepth);
}

void EndJsonLinesBeside() {
  Tape.Pipe.reset();
}

void TakeJsonLinesEvent(const DecoderEvent& event) {
  if (Tape.Pipe != nullptr)
    RecordOnTape(event);
  else
    TakeJsonLinesEventInto(JsonLines, event);
}

void TakeJsonLinesEventInto(JsonLinesRecord& j, const DecoderEvent& event) {
  switch (event.Kind) {
  case DecoderEventKind::FrameHeader:
    OpenFrame(j, *event.Header);
    break;
  case DecoderEventKind::InfoRun:
    TakeInfo(j, event.Bytes, event.Length);
    break;
  case DecoderEventKind::FrameEnd:
    CloseFrame(j);
    break;
  case DecoderEventKind::KissEscapeError:
    if (j.FrameOpen) TakeEscapeError(j, event.Offset, event.Byte);
    break;
  case DecoderEventKind::TelemetryPage:
    if (j.FrameOpen) TakePage(j);
    break;
  case DecoderEventKind::WodRecord:
    if (j.FrameOpen) TakeWodRecord(j, *event.Wod);
    break;
  case DecoderEventKind::TimeText:
  case DecoderEventKind::WodchText:
  case DecoderEventKind::ForeignTelemetry:
    break;
  }
}

void FlushJsonLines() {
  std::string& pending = JsonLines.Pending;
  if (JsonLines.Out != nullptr) std::fwrite(pending.data(), 1, pending.size(), JsonLines.Out);
  pending.clear();
}

void FinishJsonLines() {
  if (Tape.Pipe != nullptr) {
    Tape.Pipe->Hand(Tape.Chunk);
    EndJsonLinesBeside();
  }
  CloseFrame(JsonLines);
  FlushJsonLines();
  std::fflush(JsonLines.Out);
}
