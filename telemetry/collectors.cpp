// SPDX-License-Identifier: GPL-3.0-or-later
// The payload collectors. Every information byte goes through the TIME, WODCH, WOD and
// TLM collectors in that order; each acts only while its frame's header switched it on.
#include "telemetry/collectors.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <tuple>

#include "platform/dos/text_file.h"
#include "state/capture_set.h"
#include "state/decoder_events.h"
#include "state/mode_flags.h"
#include "telemetry/telemetry_page.h"

CollectorRecord Collectors;
Text TimeText, WodchText;
int16_t RawChannels[ChannelCount];
uint32_t TelemetryPagesStarted = 0;

// A .WOD record is ten bytes: b1..b4 the record number (little-endian), b5..b10 values.
constexpr uint16_t WodNumberBytes = 4;
constexpr uint16_t WodLastValue = 6;
constexpr int WodNumberWidth = 3; // at least; wider numbers take the room they need
constexpr int WodValueWidth = 4;

// A telemetry frame: four bytes not used, then pairs whose second byte is the value.
constexpr int16_t TlmLeadingBytes = 4;

namespace {

// value in decimal, blanks in front up to width, into field (room for 16); gives its length.
int FormWodField(uint32_t value, int width, char* field) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  int length = 0;
  for (int i = count; i < width; ++i) field[length++] = ' ';
  while (count > 0) field[length++] = digits[--count];
  return length;
}

// value in decimal, blanks in front up to width, into the .WOD file.
void WriteWodNumber(uint32_t value, int width) {
  char field[16];
  WriteFileText(CaptureSet.WodFile, std::string_view(field, FormWodField(value, width, field)));
}

// A value byte's field, as WriteWodNumber forms it, from a table formed once: a record
// has six of them, and a pass thousands of records.
void WriteWodValue(uint8_t value) {
  static const auto fields = [] {
    struct {
      char Field[256][16];
    } table{};
    for (uint32_t v = 0; v < 256; ++v) FormWodField(v, WodValueWidth, table.Field[v]);
    return table;
  }();
  TextFile& file = CaptureSet.WodFile;
  if (BufferRoom(file) < WodValueWidth) [[unlikely]]
    WriteOutFullBuffer(file);
  std::memcpy(BufferTail(file), fields.Field[value], WodValueWidth);
  TakeIntoBuffer(file, WodValueWidth);
}

void AnnounceWodRecord(uint8_t values) {
  const CollectorRecord& c = Collectors;
  WodRecordFields record;
  record.Number = c.WodRecordNumber;
  record.Values = c.WodRecordValues;
  record.ValueCount = values;
  DecoderEvent event{DecoderEventKind::WodRecord};
  event.Wod = &record;
  Announce(event);
}

// b1..b4 are gathered; b5 opens the line with the record number and is its first value;
// b10 ends the line. A frame that stops short leaves the record as far as it came. The
// record is gathered for its event even while no .WOD is open.
[[gnu::always_inline]] inline void TakeWodByte(uint8_t b) {
  CollectorRecord& c = Collectors;
  const bool writing = CaptureSet.WodOn;
  if (!c.WodLineOpen) {
    if (c.WodIndex == WodNumberBytes + 1) {
      WriteWodHeader();
    } else {
      c.WodValues[c.WodIndex] = b;
      ++c.WodIndex;
    }
  }
  if (c.WodLineOpen) {
    if (writing) WriteWodValue(b);
    c.WodRecordValues[c.WodIndex - 1] = b;
    if (c.WodIndex == WodLastValue) {
      c.WodLineOpen = false;
      c.WodIndex = 1;
      if (writing) WriteFileLineEnd(CaptureSet.WodFile);
      if (Wants(DecoderEventKind::WodRecord)) AnnounceWodRecord(WodLastValue);
    } else {
      ++c.WodIndex;
    }
  }
}

[[gnu::noinline]] void CollectWodByte(uint8_t b) {
  TakeWodByte(b);
}

// A run of a WOD frame's bytes while nothing else collects: one loop, not a call a byte.
void CollectWodBytes(const uint8_t* bytes, size_t count) {
  for (size_t k = 0; k < count; ++k) TakeWodByte(bytes[k]);
}

void AnnounceTelemetryPage() {
  TelemetryPageFields page;
  page.Number = TelemetryPagesStarted;
  page.RawChannels = RawChannels;
  DecoderEvent event{DecoderEventKind::TelemetryPage};
  event.Page = &page;
  Announce(event);
}

// RawChannels[k] is information byte 6 + 2k; the page starts as the 61st value is stored.
void CollectTlmByte(uint8_t b) {
  CollectorRecord& c = Collectors;
  if (c.TlmByteCount >= TlmLeadingBytes) {
    if (c.TlmPairToggle == 0) {
      c.TlmPairToggle = 1;
    } else {
      if (c.TlmValueCount < ChannelCount) {
        RawChannels[c.TlmValueCount] = b;
        ++c.TlmValueCount;
        if (c.TlmValueCount == ChannelCount && TelemetryView) [[unlikely]] {
          ++TelemetryPagesStarted;
          ShowTelemetryFrame();
          AnnounceTelemetryPage();
        }
      }
      c.TlmPairToggle = 0;
    }
  } else {
    ++c.TlmByteCount;
  }
}

} // namespace

void CollectInfoByte(uint8_t b) {
  const CollectorRecord& c = Collectors;
  // A telemetry frame's bytes, by far the most collected, go straight to their collector.
  if (!(c.CollectTime | c.CollectWodch | c.CollectWod)) [[likely]] {
    if (c.CollectTlm) CollectTlmByte(b);
    return;
  }
  if (c.CollectTime) AppendChar(TimeText, static_cast<char>(b));
  if (c.CollectWodch) AppendChar(WodchText, static_cast<char>(b));
  if (c.CollectWod && (CaptureSet.WodOn || Wants(DecoderEventKind::WodRecord))) CollectWodByte(b);
  if (c.CollectTlm) CollectTlmByte(b);
}

// CollectTlmByte over a run: the leading bytes counted, a pair begun before finished,
// then the values of the whole pairs taken in one loop the compiler can widen, and the
// first byte of a pair the run cuts. The page starts after the 61st value, as byte by
// byte: the bytes after it in the frame store nothing.
void CollectTlmBytes(const uint8_t* bytes, size_t count) {
  CollectorRecord& c = Collectors;
  size_t k = 0;
  for (; k < count && c.TlmByteCount < TlmLeadingBytes; ++k) ++c.TlmByteCount;
  if (k < count && c.TlmPairToggle == 1) CollectTlmByte(bytes[k++]);
  const size_t pairs = (count - k) / 2;
  const int16_t values = c.TlmValueCount;
  const size_t stored =
      values < ChannelCount ? std::min(pairs, static_cast<size_t>(ChannelCount - values)) : 0;
  for (size_t p = 0; p < stored; ++p) RawChannels[values + p] = bytes[k + 2 * p + 1];
  c.TlmValueCount = static_cast<int16_t>(values + stored);
  if (stored > 0 && c.TlmValueCount == ChannelCount && TelemetryView) [[unlikely]] {
    ++TelemetryPagesStarted;
    ShowTelemetryFrame();
    AnnounceTelemetryPage();
  }
  k += 2 * pairs;
  if (k < count) CollectTlmByte(bytes[k]);
}

void CollectInfoBytes(const uint8_t* bytes, size_t count) {
  const CollectorRecord& c = Collectors;
  // The texts take a run whole, as byte by byte (each keeps its first 255).
  if (!(c.CollectWod | c.CollectTlm)) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), count);
    if (c.CollectTime) Append(TimeText, text);
    if (c.CollectWodch) Append(WodchText, text);
    return;
  }
  if (!(c.CollectTime | c.CollectWodch | c.CollectWod)) {
    CollectTlmBytes(bytes, count);
    return;
  }
  if (!(c.CollectTime | c.CollectWodch | c.CollectTlm)) {
    CollectWodBytes(bytes, count);
    return;
  }
  for (size_t k = 0; k < count; ++k) CollectInfoByte(bytes[k]);
}

size_t InfoBytesBeforePage() {
  const CollectorRecord& c = Collectors;
  if (c.TlmValueCount >= ChannelCount) return SIZE_MAX;
  const int lead = c.TlmByteCount < TlmLeadingBytes ? TlmLeadingBytes - c.TlmByteCount : 0;
  return static_cast<size_t>(lead + 2 * (ChannelCount - c.TlmValueCount) - c.TlmPairToggle);
}

void WriteWodHeader() {
  CollectorRecord& c = Collectors;
  c.WodRecordNumber =
      c.WodValues[1] + 256u * c.WodValues[2] + 65536u * c.WodValues[3] + 16777216u * c.WodValues[4];
  if (CaptureSet.WodOn) WriteWodNumber(c.WodRecordNumber, WodNumberWidth);
  c.WodIndex = 1;
  c.WodLineOpen = true;
}

void AnnounceCutWodRecord() {
  const CollectorRecord& c = Collectors;
  if (Wants(DecoderEventKind::WodRecord) && c.CollectWod && c.WodLineOpen)
    AnnounceWodRecord(static_cast<uint8_t>(c.WodIndex - 1));
}

void AnnounceCollectedAtFrameEnd() {
  const CollectorRecord& c = Collectors;
  if (!(DecoderEvents.Wanted & FrameEndEvents)) return;
  AnnounceCutWodRecord();
  for (const auto& [collecting, text, kind] :
       {std::tuple{c.CollectTime, &TimeText, DecoderEventKind::TimeText},
        std::tuple{c.CollectWodch, &WodchText, DecoderEventKind::WodchText}})
    if (collecting) {
      DecoderEvent event{kind};
      event.Text = text->Chars;
      event.Length = text->Length;
      Announce(event);
    }
}
