// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor line of each frame, the classification of frames by destination call and
// the list of stations heard. Runs once per frame, when the decoder has its PID byte.
#include "monitor/monitor_line.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "monitor/date_texts.h"
#include "monitor/frame_decoder.h"
#include "monitor/frame_types.h"
#include "monitor/receive_times.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/text_file.h"
#include "state/capture_set.h"
#include "state/current_byte.h"
#include "state/decoder_events.h"
#include "state/end_of_mode.h"
#include "state/mode_flags.h"
#include "telemetry/collectors.h"

Text MonitorLine, CommandResponseMark, PollFinalMark, SendSeqText, RecvSeqText, HeardList;
Moment LastLineMoment;

// The decoder keeps bit 7 of an SSID byte (C or H) as bit 6 of the address's code.
constexpr uint16_t CodeMask = 0x3F;

constexpr int CallLength = 6;
constexpr int DestinationEntry = 1;
constexpr int SourceEntry = 2;
constexpr int RepeaterEntry = 3;

// Suffix by SSID. 10 to 15 get two digits, as every AX.25 monitor shows them (the
// character after "9" would give ":" to "?").
constexpr std::string_view SsidSuffixes[] = {
    "",   "-1", "-2",  "-3",  "-4",  "-5",  "-6",  "-7",
    "-8", "-9", "-10", "-11", "-12", "-13", "-14", "-15",
};
static_assert(sizeof SsidSuffixes / sizeof SsidSuffixes[0] == 16);

constexpr std::string_view SatelliteCall = "VESKA";
constexpr std::string_view ForeignTelemetryNotice =
    "Sorry this version support VESKA only... Press any key.";

namespace {

// Characters first .. first+5 of AddressText without their trailing blanks; empty when
// the address field did not reach them. A view into AddressText: no copy per frame.
std::string_view CallAt(int first) {
  const Text& address = FrameDecoder.AddressText;
  // An empty view that still points into the text: a null one would reach memcpy.
  if (first > address.Length) return {address.Chars, 0};
  int length = address.Length - first + 1;
  if (length > CallLength) length = CallLength;
  const char* call = address.Chars + first - 1;
  while (length > 0 && call[length - 1] == ' ') --length;
  return {call, static_cast<size_t>(length)};
}

// A telemetry frame from anyone but the satellite ends the telemetry view.
void RefuseForeignTelemetry() {
  static constexpr DecoderEvent ForeignTelemetry{DecoderEventKind::ForeignTelemetry};
  Announce(ForeignTelemetry);
  SetWindow(1, 1, ScreenColumns, ScreenRows);
  ClearWindow();
  PlaceCursor(13, 14);
  WriteText(ForeignTelemetryNotice);
  WaitKey();
  Collectors.CollectTlm = false;
  if (ReplayActive)
    ReplayAbort = true;
  else
    EndMode();
}

void StartTelemetryFrame(std::string_view source) {
  if (source != SatelliteCall && TelemetryView)
    RefuseForeignTelemetry();
  else
    Collectors.CollectTlm = true;
}

// The frames whose collectors announce something at their end are followed to it when
// that is taken.
void FollowToItsEnd(DecoderEventKind kind) {
  if (Wants(kind)) DecoderEvents.FrameOpen = true;
}

void StartTimeFrame(std::string_view) {
  Clear(TimeText);
  Collectors.CollectTime = true;
  FollowToItsEnd(DecoderEventKind::TimeText);
}

void StartWodFrame(std::string_view) {
  Collectors.CollectWod = true;
  FollowToItsEnd(DecoderEventKind::WodRecord);
}

void StartWodchFrame(std::string_view) {
  Collectors.CollectWodch = true;
  Clear(WodchText);
  FollowToItsEnd(DecoderEventKind::WodchText);
}

struct Destination {
  std::string_view Call; // compared whole and case-sensitive, the SSID left out
  void (*Start)(std::string_view source);
};

constexpr Destination SatelliteDestinations[] = {
    {"TLM", StartTelemetryFrame},
    {"TIME", StartTimeFrame},
    {"WOD", StartWodFrame},
    {"WODCH", StartWodchFrame},
};

// A call is at most six characters: compared in place, without a call of memcmp for
// each frame.
inline bool SameCharacters(const char* a, const char* b, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

// Whether call occurs anywhere in the list. Sixteen places are tried at once by the
// call's first and last characters; only where both match is the rest compared.
bool HeardListHolds(std::string_view call) {
  const Text& list = HeardList;
  const size_t n = call.size(), length = list.Length;
  if (n > length) return false;
  // A station heard again is most often the one heard last, at the head of the list.
  if (SameCharacters(list.Chars, call.data(), n)) return true;
  const size_t places = length - n + 1; // where the call could begin
  size_t at = 1;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(call[0]), last = _mm_set1_epi8(call[n - 1]);
  // The loads stay inside the list's characters; bits past the last place are dropped.
  for (; at < places && at + n - 1 + 16 <= TextCapacity; at += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list.Chars + at));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list.Chars + at + n - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
    if (places - at < 16) mask &= (1u << (places - at)) - 1;
    for (; mask != 0; mask &= mask - 1) {
      const size_t place = at + static_cast<size_t>(__builtin_ctz(mask));
      if (SameCharacters(list.Chars + place, call.data(), n)) return true;
    }
  }
#endif
  for (; at < places; ++at)
    if (SameCharacters(list.Chars + at, call.data(), n)) return true;
  return false;
}

// Newest first; the substring test also keeps out a call that occurs inside a listed one.
void AddToHeardList(std::string_view source) {
  if (source.empty() || HeardListHolds(source)) return;
  Text list;
  Assign(list, source);
  AppendChar(list, ' ');
  Append(list, HeardList);
  HeardList = list;
}

// The line is put together in a buffer with room for every piece whole, short pieces
// moved sixteen bytes at a time, and then cut to a Text's length: the same bytes as
// appending piece by piece, without a length check and a copy call for each.
constexpr size_t ShortPiece = 16;
// Eight Texts whole, the three calls, suffixes and literals, and a short piece's overrun.
constexpr size_t LineRoom = 9 * TextCapacity;

// The suffixes with room for a fixed four-byte move.
struct PaddedSuffix {
  char Chars[4];
  uint8_t Length;
};
struct PaddedSuffixTable {
  PaddedSuffix Entry[16];
};
constexpr PaddedSuffixTable PaddedSuffixes = [] {
  PaddedSuffixTable table{};
  for (int code = 0; code < 16; ++code) {
    const std::string_view suffix = SsidSuffixes[code];
    for (size_t k = 0; k < suffix.size(); ++k) table.Entry[code].Chars[k] = suffix[k];
    table.Entry[code].Length = static_cast<uint8_t>(suffix.size());
  }
  return table;
}();

// from must have ShortPiece bytes readable (a Text's characters formed whole, as the
// type and PID names and the date texts are).
inline char* Put(char* at, const char* from, size_t n) {
  if (n <= ShortPiece)
    std::memcpy(at, from, ShortPiece);
  else
    std::memcpy(at, from, n);
  return at + n;
}
inline char* Put(char* at, const Text& piece) {
  return Put(at, piece.Chars, piece.Length);
}
// A call from CallAt (six bytes readable), read as the decoder stored it, four bytes and
// two: a wider load over the parts of stores just made waits for them to reach the cache.
inline char* PutCall(char* at, std::string_view call) {
  std::memcpy(at, call.data(), 4);
  std::memcpy(at + 4, call.data() + 4, 2);
  return at + call.size();
}
// The marks, formed for each line just before: read as they were stored, two bytes and one.
constexpr size_t MarkLength = 3;
inline char* PutMark(char* at, const Text& mark) {
  if (mark.Length > MarkLength) return Put(at, mark);
  std::memcpy(at, mark.Chars, 2);
  at[2] = mark.Chars[2];
  return at + mark.Length;
}
template <size_t N> inline char* PutLiteral(char* at, const char (&literal)[N]) {
  std::memcpy(at, literal, N - 1);
  return at + N - 1;
}
inline char* PutSuffix(char* at, uint16_t code) {
  const PaddedSuffix& suffix = PaddedSuffixes.Entry[code & 0x0F];
  std::memcpy(at, suffix.Chars, sizeof suffix.Chars);
  return at + suffix.Length;
}

// The line at line, which has LineRoom bytes; gives its length, cut to a Text's.
size_t ComposeMonitorLine(char* line, std::string_view source, std::string_view destination,
                          std::string_view repeater) {
  const FrameDecoderRecord& d = FrameDecoder;
  char* at = line;
  at = PutCall(at, source);
  at = PutSuffix(at, d.SsidCodes[SourceEntry]);
  at = PutLiteral(at, "->");
  at = PutCall(at, destination);
  at = PutSuffix(at, d.SsidCodes[DestinationEntry]);
  // Only the first repeater is shown.
  if (!repeater.empty()) {
    at = PutLiteral(at, " via ");
    at = PutCall(at, repeater);
  }
  at = PutSuffix(at, d.SsidCodes[RepeaterEntry]);
  at = PutMark(at, d.DigiMark);
  at = PutLiteral(at, ": ");
  at = Put(at, d.PidText);
  at = Put(at, LineDateText());
  at = PutLiteral(at, " ");
  at = Put(at, ClockText());
  at = PutLiteral(at, " <");
  at = Put(at, d.ControlText);
  at = PutMark(at, CommandResponseMark);
  at = PutMark(at, PollFinalMark);
  at = PutMark(at, SendSeqText);
  at = PutMark(at, RecvSeqText);
  at = PutLiteral(at, ">: ");
  return std::min<size_t>(static_cast<size_t>(at - line), TextCapacity);
}

// The line's marks and sequence texts, from the C bits still in the SSID codes (bit 6 of
// a code is bit 7 of its SSID byte).
void FormLineMarks() {
  const FrameDecoderRecord& d = FrameDecoder;
  const uint8_t control = static_cast<uint8_t>(d.ControlByte);
  const auto destination = static_cast<uint8_t>(d.SsidCodes[DestinationEntry] << 1);
  const auto source = static_cast<uint8_t>(d.SsidCodes[SourceEntry] << 1);
  if (const char mark = CommandResponseOf(destination, source)) {
    const char text[] = {' ', mark};
    Assign(CommandResponseMark, std::string_view(text, 2));
  }
  if (const char mark = PollFinalOf(destination, source, control)) {
    const char text[] = {' ', mark};
    Assign(PollFinalMark, std::string_view(text, 2));
  }
  const FrameType type = FrameTypeOf(control);
  Clear(SendSeqText);
  if (CarriesSendSequence(type)) {
    Assign(SendSeqText, " S");
    AppendChar(SendSeqText, static_cast<char>(d.NsDigit));
  }
  Clear(RecvSeqText);
  if (CarriesReceiveSequence(type)) {
    Assign(RecvSeqText, " R");
    AppendChar(RecvSeqText, static_cast<char>(d.NrDigit));
  }
}

// The header's fields for its event, pointing into the decoder's record and the line.
void AnnounceFrameHeader(const Moment& at, bool timed, bool lineFormed) {
  const FrameDecoderRecord& d = FrameDecoder;
  FrameHeaderFields& h = DecoderEvents.Header;
  h.PidOffset = DecoderCounts.Bytes - 1;
  h.Addresses = d.AddressText.Length / CallLength;
  h.Calls = d.AddressText.Chars;
  h.CallsLength = d.AddressText.Length;
  h.SsidBytes = d.SsidBytes;
  h.Control = static_cast<uint8_t>(d.ControlByte);
  h.Pid = CurrentByte;
  h.HasPid = FrameCarriesPid(h.Control);
  h.Timed = timed;
  h.At = at;
  h.Line = lineFormed ? MonitorLine.Chars : nullptr;
  h.LineLength = lineFormed ? MonitorLine.Length : 0;
  // Its end is announced only where something takes it, or (set as its collectors start)
  // what its collectors announce there.
  DecoderEvents.FrameOpen = Wants(DecoderEventKind::FrameEnd);
  static constexpr DecoderEvent FrameHeader{DecoderEventKind::FrameHeader};
  Announce(FrameHeader);
}

} // namespace

std::string_view CallOf(const FrameHeaderFields& header, uint32_t address) {
  const uint32_t first = (address - 1) * CallLength;
  if (address == 0 || first >= header.CallsLength) return {header.Calls, 0};
  size_t length = std::min<size_t>(CallLength, header.CallsLength - first);
  const char* call = header.Calls + first;
  while (length > 0 && call[length - 1] == ' ') --length;
  return {call, length};
}

std::string_view SsidSuffixOf(uint8_t ssidByte) {
  return SsidSuffixes[(ssidByte >> 1) & 0x0F];
}

char CommandResponseOf(uint8_t destinationSsid, uint8_t sourceSsid) {
  if (destinationSsid & CommandOrRepeatedBit) return 'C';
  return (sourceSsid & CommandOrRepeatedBit) ? 'R' : 0;
}

char PollFinalOf(uint8_t destinationSsid, uint8_t sourceSsid, uint8_t control) {
  if (!(control & PollFinalBit)) return 0;
  if (destinationSsid & CommandOrRepeatedBit) return 'P';
  return (sourceSsid & CommandOrRepeatedBit) ? 'F' : 0;
}

void HandleFrameHeader() {
  FrameDecoderRecord& d = FrameDecoder;
  // One reading of the clock gives the line its date and time and the .TIM its moment; a
  // clock held already (a batch decode's read moment) is that reading. A frame whose
  // moment the program knows (recorded, or when it came off the line) takes that one.
  // Nobody takes the line during a replay or the telemetry view without the .ASC capture;
  // without the .TIM or an event to announce either, the clock is not read at all.
  const bool shown = !ReplayActive && !TelemetryView;
  const bool timed = IsOpen(CaptureSet.TimFile) && !CaptureSet.TimWaitsForFend;
  const bool announced = EventsWanted();
  const bool held = ClockHeld();
  Moment at{};
  bool known = false;
  if (!held && FrameMomentSlot != nullptr) known = FrameMomentSlot(DecoderCounts.Bytes - 1, at);
  const bool clocked = known || shown || CaptureSet.AscOn || timed || announced;
  if (clocked && !known) {
    at = ReadClock();
    // Without a slot a live reading is when the frame came; with one, only what it knows.
    known = !held && FrameMomentSlot == nullptr;
  }
  if (clocked && !held) HoldClock(&at);
  if (clocked) LastLineMoment = at;
  const std::string_view source = CallAt(7);
  const std::string_view destination = CallAt(1);

  // When only the .ASC takes the line, it is composed in the file's buffer, where it is
  // written, and never read back; an event reads it back.
  TextFile& asc = CaptureSet.AscFile;
  const bool formed = shown || CaptureSet.AscOn;
  const std::string_view repeater = formed ? CallAt(13) : std::string_view();
  const bool inAscBuffer =
      !shown && CaptureSet.AscOn && !InfoRunsWanted() && BufferRoom(asc) >= LineRoom;
  if (formed) FormLineMarks();
  if (inAscBuffer) {
    TakeIntoBuffer(asc, static_cast<uint32_t>(
                            ComposeMonitorLine(BufferTail(asc), source, destination, repeater)));
  } else if (formed) {
    char line[LineRoom];
    const size_t length = ComposeMonitorLine(line, source, destination, repeater);
    std::memcpy(MonitorLine.Chars, line, length);
    MonitorLine.Length = static_cast<uint8_t>(length);
  }
  // The C bits are the marks' alone; the repeater's H bit has become DigiMark already.
  d.SsidCodes[SourceEntry] &= CodeMask;
  d.SsidCodes[DestinationEntry] &= CodeMask;
  d.SsidCodes[RepeaterEntry] &= CodeMask;
  if (shown) {
    WriteText(MonitorLine);
    WriteLineEnd();
  }
  if (CaptureSet.AscOn) {
    if (!inAscBuffer) WriteFileText(asc, MonitorLine);
    WriteFileLineEnd(asc);
  }
  if (clocked && !held) HoldClock(nullptr);
  // The PID byte has just gone into the .RAW.
  if (timed) WriteReceiveTime(CaptureSet.TimFile, CaptureSet.RawLength - 1, at);
  if (announced) AnnounceFrameHeader(at, known, formed && !inAscBuffer);
  Clear(MonitorLine);

  for (const Destination& satellite : SatelliteDestinations)
    if (destination == satellite.Call) satellite.Start(source);

  Clear(CommandResponseMark);
  Clear(PollFinalMark);
  AddToHeardList(source);
}
