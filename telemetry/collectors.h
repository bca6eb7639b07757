// SPDX-License-Identifier: GPL-3.0-or-later
// The satellite's payload collectors: TIME and WODCH texts, whole-orbit-data records
// for the .WOD capture, and the 61 raw telemetry values of a TLM frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text/text.h"

constexpr int ChannelCount = 61;

struct CollectorRecord {
  bool CollectTlm = false;      // this frame's values go to RawChannels
  bool CollectTime = false;     // this frame's text goes to TimeText
  bool CollectWod = false;      // this frame holds whole-orbit data
  bool CollectWodch = false;    // this frame's text goes to WodchText
  int16_t TlmByteCount = 0;     // information bytes of the frame seen so far; stops at 4, all
                                // that matters is whether the four leading bytes are past
  int16_t TlmPairToggle = 0;    // 0: next byte is the first of a pair, 1: it is the value
  int16_t TlmValueCount = 0;    // values stored in this frame, index of the next; stops at 61,
                                // so the pairs after the 61st are ignored and no second page starts
  uint8_t WodValues[5] = {};    // [1..4]: the first four bytes of the current record; [0] unused
  uint16_t WodIndex = 1;        // position in the current record part, 1..6
  bool WodLineOpen = false;     // the record number is written, its values follow
  uint32_t WodRecordNumber = 0; // b1 + 256 b2 + 65536 b3 + 16777216 b4, exact
  uint8_t WodRecordValues[6] = {}; // the values of the current record so far, for its event
};
extern CollectorRecord Collectors;

extern Text TimeText;                     // information field of the last TIME frame
extern Text WodchText;                    // information field of the last WODCH frame
extern int16_t RawChannels[ChannelCount]; // one received byte each, 0..255
// Telemetry pages the TLM collector has started since the program began; counted just
// before each ShowTelemetryFrame, so that tests and the bench can see the pages start.
extern uint32_t TelemetryPagesStarted;

// Every information byte, after unescaping, whatever collector is on.
void CollectInfoByte(uint8_t b);
// The same for a run of information bytes, in order.
void CollectInfoBytes(const uint8_t* bytes, size_t count);
// Information bytes, from the next one, up to and including the one that stores the 61st
// value of a telemetry frame; SIZE_MAX when no value is still to come.
size_t InfoBytesBeforePage();
// Forms WodRecordNumber from WodValues and writes it, at least 3 wide, to the .WOD file
// when that is open.
void WriteWodHeader();
// At a frame's end: the TIME or WODCH text it carried and a WOD record it cut short, as
// events. The decoder calls it just before it switches the collectors off.
void AnnounceCollectedAtFrameEnd();
// A WOD record begun and not finished, as an event: at a frame's end, or at the input's.
void AnnounceCutWodRecord();
