// SPDX-License-Identifier: GPL-3.0-or-later
// The summary of a pass: frames by type, KISS escape errors, telemetry pages, WOD
// records, and the stations heard with their frame counts, PIDs and repeater paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "monitor/frame_types.h"
#include "state/decoder_events.h"

struct StationRecord {
  std::string Call;        // source call with its SSID suffix, as the monitor line shows it
  uint32_t Frames = 0;     // frames heard from it
  uint32_t IFrames = 0;    // control bit 0 clear
  uint32_t SFrames = 0;    // control bits 1-0 = 01
  uint32_t UFrames = 0;    // control bits 1-0 = 11
  bool PidSeen[256] = {};  // PIDs of its I and UI frames
  std::string Path;        // repeaters of its last frame, "*" on those that repeated
  uint64_t FirstFrame = 0; // frame numbers, from 1 in arrival order
  uint64_t LastFrame = 0;
  std::string FirstHeard; // the receive times of those frames, UTC; empty when unknown
  std::string LastHeard;
};

// The table keeps this many stations in full; frames from further ones are counted only,
// so that the summary's memory stays bounded whatever the dump holds.
constexpr size_t MostStationsListed = 10000;

// Hashes a call however it is held, so that a look-up needs no string made for it.
struct CallHash {
  using is_transparent = void;
  size_t operator()(std::string_view call) const { return std::hash<std::string_view>{}(call); }
};

// The stations of recent frames by their source address as it came (the six call
// characters and the SSID), so that most frames find theirs without hashing a call.
constexpr size_t RecentStationCount = 256;
struct RecentStationRecord {
  uint64_t Address = 0; // 0: empty
  size_t Station = 0;   // its index in Stations
};

struct PassStatsRecord {
  uint64_t Bytes = 0;                         // dump bytes decoded
  uint64_t Frames = 0;                        // frame headers decoded (monitor lines written)
  uint64_t FramesByType[FrameTypeCount] = {}; // by the monitor's type name, in FrameTypeNames order
  uint64_t TelemetryPages = 0;                // pages shown
  uint64_t WodRecords = 0;             // WOD records begun (the number and at least one value came)
  uint64_t ForeignTelemetryFrames = 0; // telemetry frames not from VESKA, not collected
  std::vector<StationRecord> Stations; // in order of first frame, MostStationsListed at most
  uint64_t UnlistedFrames = 0;         // frames from stations past the first MostStationsListed
  // Call -> index in Stations, looked up by a view of the call.
  std::unordered_map<std::string, size_t, CallHash, std::equal_to<>> StationIndex;
  RecentStationRecord RecentStations[RecentStationCount];
  std::string StopReason; // why decoding stopped before the dump's end; empty if it did not
};
extern PassStatsRecord PassStats;

// Every event of the decoder: frames, pages, WOD records, foreign telemetry frames. The
// escape errors are the decoder's own count.
void TakePassStatsEvent(const DecoderEvent& event);
// The summary as text, the station table newest first; texts from the air made safe for
// a terminal.
std::string PassStatsText();
