// SPDX-License-Identifier: GPL-3.0-or-later
// What the decoder and the collectors decoded, announced as it happens: a frame's header
// with its fields, its information bytes in runs, its end, a KISS escape error, a
// telemetry page, a WOD record, a TIME or WODCH text, a foreign telemetry frame. The
// program above puts its operation in the slot (the summary, the tables, JSON Lines, the
// day files, a live view); with the slot empty nothing is announced and nothing of it is
// formed. The byte path and the run path announce the same events for the same bytes,
// however the bytes were cut into calls: an information run ends only where another
// event comes, or where the run buffer is full.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/dos_services.h"

// Addresses whose SSID byte a header keeps: as many as the address text holds, six
// characters each; further ones (a field without its end bit) are counted only.
constexpr int EventAddressCapacity = 42;
// The information bytes an InfoRun carries at most.
constexpr size_t InfoRunCapacity = 4096;
// The C bit (destination, source) or H bit (repeater) of an SSID byte, and the poll/final
// bit of a control byte.
constexpr uint8_t CommandOrRepeatedBit = 0x80;
constexpr uint8_t PollFinalBit = 0x10;

enum class DecoderEventKind : uint8_t {
  FrameHeader,      // Header: the PID byte (or the byte in its place) has been decoded
  InfoRun,          // Bytes, Length: information bytes of the open frame, after unescaping
  FrameEnd,         // the FEND that closes a frame whose header was announced
  KissEscapeError,  // Offset, Byte: FESC followed by anything but TFEND or TFESC
  TelemetryPage,    // Page: the 61st value of a telemetry frame from the satellite stored
  WodRecord,        // Wod: a whole-orbit-data record, complete or cut by the frame's end
  TimeText,         // Text: a TIME frame's text, at its end
  WodchText,        // Text: a WODCH frame's text, at its end
  ForeignTelemetry, // a telemetry frame from another source (its header came just before)
};

struct FrameHeaderFields {
  uint64_t PidOffset = 0;   // of the PID byte (or the byte in its place), bytes since the reset
  uint32_t Addresses = 0;   // addresses in the field: destination, source, repeaters
  const char* Calls = "";   // six blank-filled characters an address, in arrival order
  uint32_t CallsLength = 0; // characters in Calls (at most 6 x Addresses)
  // [n] for address n = 1..EventAddressCapacity: its SSID byte as received (C or H bit in
  // bit 7, the SSID in bits 4-1); 0 for an address past the field's end.
  const uint8_t* SsidBytes = nullptr;
  uint8_t Control = 0; // the control byte
  uint8_t Pid = 0;     // the PID byte, or for frames without a PID field the byte in its place
  bool HasPid = false; // I and UI frames carry a PID field
  bool Timed = false;  // At is the frame's receive time (recorded, or read as it came)
  Moment At{};         // the moment of the frame's monitor line
  const char* Line = nullptr; // its monitor line, when the screen or the .ASC took one
  size_t LineLength = 0;
};

struct TelemetryPageFields {
  uint32_t Number = 0;                  // pages since the reset, from 1
  const int16_t* RawChannels = nullptr; // the 61 raw values, 0..255 each
};

struct WodRecordFields {
  uint32_t Number = 0;             // the record number, b1 + 256 b2 + 65536 b3 + 16777216 b4
  const uint8_t* Values = nullptr; // its values as they came
  uint8_t ValueCount = 0;          // 1..6; less than 6 when the frame ended inside the record
};

// The announcing side, for the decoder and the collectors. The header stays valid from its
// FrameHeader to its FrameEnd (the decoder's address text and SSID bytes it points into
// are cleared only after), so a consumer copies what it keeps beyond that.
struct DecoderEventsRecord {
  // The kinds the program takes (a bit for each, KindBit): the decoder forms the others
  // not at all (the information runs and the header's monitor line, a WOD record, a
  // frame's end). Set with the slot, never without it; 0 while the slot is empty.
  uint16_t Wanted = 0;
  FrameHeaderFields Header;          // of the open frame
  bool FrameOpen = false;            // its header was announced and its end not yet
  uint8_t Run[InfoRunCapacity] = {}; // its information bytes not yet announced
  size_t RunLength = 0;
};
extern DecoderEventsRecord DecoderEvents;

struct DecoderEvent {
  DecoderEventKind Kind;
  // FrameHeader; also the open frame's for the rest
  const FrameHeaderFields* Header = &DecoderEvents.Header;
  const uint8_t* Bytes = nullptr;            // InfoRun
  size_t Length = 0;                         // InfoRun: bytes in Bytes; texts: characters
  uint64_t Offset = 0;                       // KissEscapeError: the byte's offset since the reset
  uint8_t Byte = 0;                          // KissEscapeError: the byte after the FESC
  const char* Text = nullptr;                // TimeText, WodchText
  const TelemetryPageFields* Page = nullptr; // TelemetryPage
  const WodRecordFields* Wod = nullptr;      // WodRecord
};

using DecoderEventOperation = void (*)(const DecoderEvent& event);
extern DecoderEventOperation DecoderEventSlot;

// Where a frame's moment comes from: given the offset of its PID byte, true with the moment
// when the program knows when the frame was received (a recorded .TIM, the line's arrival
// time); false and the clock is read as it stands. Empty: the clock is always read.
using FrameMomentOperation = bool (*)(uint64_t pidOffset, Moment& at);
extern FrameMomentOperation FrameMomentSlot;

// The information bytes not yet announced, as one InfoRun; nothing when there are none.
// A program calls it at the end of its input, so that an open frame has all its bytes.
void AnnounceInfoRun();
// An event of any other kind: the bytes before it first, then the event.
void Announce(const DecoderEvent& event);

constexpr uint16_t KindBit(DecoderEventKind kind) {
  return static_cast<uint16_t>(1u << static_cast<int>(kind));
}
constexpr uint16_t EveryEvent =
    (1u << (static_cast<int>(DecoderEventKind::ForeignTelemetry) + 1)) - 1;
// The kinds that come at a frame's end.
constexpr uint16_t FrameEndEvents =
    KindBit(DecoderEventKind::FrameEnd) | KindBit(DecoderEventKind::WodRecord) |
    KindBit(DecoderEventKind::TimeText) | KindBit(DecoderEventKind::WodchText);

inline bool EventsWanted() {
  return DecoderEvents.Wanted != 0;
}
inline bool Wants(DecoderEventKind kind) {
  return (DecoderEvents.Wanted & KindBit(kind)) != 0;
}
inline bool InfoRunsWanted() {
  return Wants(DecoderEventKind::InfoRun);
}

// Information bytes of the open frame, into the run; a full run is announced.
inline void AddInfoBytes(const uint8_t* bytes, size_t count) {
  DecoderEventsRecord& e = DecoderEvents;
  while (count > 0) {
    const size_t room = InfoRunCapacity - e.RunLength;
    const size_t taken = count < room ? count : room;
    __builtin_memcpy(e.Run + e.RunLength, bytes, taken);
    e.RunLength += taken;
    bytes += taken;
    count -= taken;
    if (e.RunLength == InfoRunCapacity) AnnounceInfoRun();
  }
}
inline void AddInfoByte(uint8_t b) {
  DecoderEventsRecord& e = DecoderEvents;
  e.Run[e.RunLength++] = b;
  if (e.RunLength == InfoRunCapacity) AnnounceInfoRun();
}
