// SPDX-License-Identifier: GPL-3.0-or-later
// The pass summary, counted from the decoder's events.
#include "pass/pass_stats.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "monitor/frame_decoder.h"
#include "monitor/frame_types.h"
#include "monitor/monitor_line.h"
#include "monitor/receive_times.h"
#include "pass/recorded_times.h"
#include "pass/safe_text.h"
#include "platform/text/text.h"

PassStatsRecord PassStats;

namespace {

// The call of an address with its SSID suffix, at most 6 + 3 characters, into call.
std::string_view CallAt(const FrameHeaderFields& header, uint32_t address, char (&call)[16]) {
  const std::string_view name = CallOf(header, address);
  const std::string_view suffix = SsidSuffixOf(header.SsidBytes[address]);
  std::memcpy(call, name.data(), name.size());
  std::memcpy(call + name.size(), suffix.data(), suffix.size());
  return {call, name.size() + suffix.size()};
}

// Repeaters 3, 4, ... of the address field, "*" on those that have repeated, into path.
void FormRepeaterPath(const FrameHeaderFields& header, std::string& path) {
  const uint32_t addresses = std::min<uint32_t>(header.Addresses, EventAddressCapacity);
  path.clear();
  char call[16];
  for (uint32_t n = 3; n <= addresses; ++n) {
    if (!path.empty()) path += ',';
    path += CallAt(header, n, call);
    if (header.SsidBytes[n] & CommandOrRepeatedBit) path += '*';
  }
}

void NoteHeard(const FrameHeaderFields& header, std::string& heard) {
  if (header.Timed)
    heard.assign(View(ReceiveTimeText(header.At)));
  else
    heard.clear();
}

// The source address of a frame as one word: its six call characters and its SSID, and
// a top bit so that no address is 0; 0 when the field did not reach past the source's call.
uint64_t SourceAddressOf(const FrameHeaderFields& header) {
  constexpr uint32_t CallLength = 6;
  if (header.CallsLength < 2 * CallLength) return 0;
  // Read as 4 and 2 bytes, as the decoder has just stored them: a wider load of them
  // would wait for the stores.
  uint32_t head;
  uint16_t tail;
  std::memcpy(&head, header.Calls + CallLength, sizeof head);
  std::memcpy(&tail, header.Calls + CallLength + sizeof head, sizeof tail);
  return head | uint64_t{tail} << 32 | uint64_t{(header.SsidBytes[2] >> 1) & 0x0Fu} << 48 |
         uint64_t{1} << 63;
}

// The station of the frame's source: that of a recent frame from the same address, most
// often, else found by its call (no copy of it made for the look); null when the frame has
// no source call, or past MostStationsListed stations.
StationRecord* StationOf(const FrameHeaderFields& header, uint64_t number) {
  PassStatsRecord& s = PassStats;
  const uint64_t address = SourceAddressOf(header);
  RecentStationRecord& recent =
      s.RecentStations[(address * 0x9E3779B97F4A7C15u) >> 56 & (RecentStationCount - 1)];
  if (address != 0 && recent.Address == address) return &s.Stations[recent.Station];
  char callRoom[16];
  const std::string_view call = CallAt(header, 2, callRoom);
  if (call.empty()) return nullptr; // no source: nothing to list, as the heard list does
  auto found = s.StationIndex.find(call);
  if (found == s.StationIndex.end()) {
    if (s.Stations.size() >= MostStationsListed) {
      ++s.UnlistedFrames;
      return nullptr;
    }
    found = s.StationIndex.emplace(std::string(call), s.Stations.size()).first;
    StationRecord& added = s.Stations.emplace_back();
    added.Call = call;
    added.FirstFrame = number;
  }
  if (address != 0) recent = {address, found->second};
  return &s.Stations[found->second];
}

void CountFrame(const FrameHeaderFields& header) {
  PassStatsRecord& s = PassStats;
  uint64_t number = ++s.Frames;
  ++s.FramesByType[static_cast<int>(FrameTypeOf(header.Control))];
  StationRecord* found = StationOf(header, number);
  if (found == nullptr) return;
  StationRecord& station = *found;
  if (station.Frames == 0) NoteHeard(header, station.FirstHeard);
  ++station.Frames;
  if ((header.Control & 0x01) == 0)
    ++station.IFrames;
  else if ((header.Control & 0x03) == 0x01)
    ++station.SFrames;
  else
    ++station.UFrames;
  if (header.HasPid) station.PidSeen[header.Pid] = true;
  FormRepeaterPath(header, station.Path);
  station.LastFrame = number;
  NoteHeard(header, station.LastHeard);
}

std::string Padded(std::string text, size_t width, bool right) {
  if (text.size() >= width) return text;
  std::string blanks(width - text.size(), ' ');
  return right ? blanks + text : text + blanks;
}

// A receive time, or "-" for a frame the .TIM did not name.
constexpr size_t HeardWidth = 24;
std::string HeardText(const std::string& heard) {
  return heard.empty() ? "-" : heard;
}

std::string CountLine(std::string_view name, uint64_t count) {
  return Padded(std::string(name), 22, false) + Padded(std::to_string(count), 10, true) + "\n";
}

} // namespace

void TakePassStatsEvent(const DecoderEvent& event) {
  PassStatsRecord& s = PassStats;
  switch (event.Kind) {
  case DecoderEventKind::FrameHeader:
    CountFrame(*event.Header);
    break;
  case DecoderEventKind::TelemetryPage:
    ++s.TelemetryPages;
    break;
  case DecoderEventKind::WodRecord:
    ++s.WodRecords;
    break;
  case DecoderEventKind::ForeignTelemetry:
    ++s.ForeignTelemetryFrames;
    break;
  default:
    break;
  }
}

std::string PassStatsText() {
  const PassStatsRecord& s = PassStats;
  std::string out;
  out += CountLine("Bytes decoded", s.Bytes);
  out += CountLine("Frames", s.Frames);
  for (size_t t = 0; t < std::size(FrameTypeNames); ++t)
    if (s.FramesByType[t] != 0)
      out += CountLine("  " + std::string(FrameTypeNames[t]), s.FramesByType[t]);
  out += CountLine("KISS escape errors", DecoderCounts.EscapeErrors);
  out += CountLine("Telemetry pages", s.TelemetryPages);
  out += CountLine("WOD records", s.WodRecords);
  out += CountLine("Foreign TLM frames", s.ForeignTelemetryFrames);
  out += CountLine("Stations heard", s.Stations.size());
  if (s.UnlistedFrames != 0) out += CountLine("Frames from unlisted", s.UnlistedFrames);
  const RecordedTimesRecord& times = RecordedTimes;
  if (!times.Path.empty()) {
    out += "Receive times from    " + times.Path + "\n";
    if (times.FramesWithoutTime != 0)
      out += CountLine("Frames without time", times.FramesWithoutTime);
  }
  if (!s.StopReason.empty()) out += "Stopped early: " + s.StopReason + "\n";
  if (s.Stations.empty()) return out;

  // Newest first, as the program's own heard list.
  std::vector<const StationRecord*> order;
  for (const StationRecord& station : s.Stations) order.push_back(&station);
  std::sort(order.begin(), order.end(), [](const StationRecord* a, const StationRecord* b) {
    return a->LastFrame > b->LastFrame;
  });
  size_t callWidth = 9, pidWidth = 4, pathWidth = 4;
  std::vector<std::string> pids, calls, paths;
  for (const StationRecord* station : order) {
    calls.push_back(SafeText(station->Call));
    paths.push_back(SafeText(station->Path));
    std::string list;
    for (int pid = 0; pid < 256; ++pid)
      if (station->PidSeen[pid]) {
        static constexpr char Hex[] = "0123456789ABCDEF";
        if (!list.empty()) list += ' ';
        list += Hex[pid >> 4];
        list += Hex[pid & 0x0F];
      }
    pids.push_back(list);
    callWidth = std::max(callWidth, calls.back().size());
    pidWidth = std::max(pidWidth, list.size());
    pathWidth = std::max(pathWidth, paths.back().size());
  }
  out += "\n";
  out += Padded("Call", callWidth, false) + Padded("Frames", 8, true) + Padded("I", 7, true) +
         Padded("S", 7, true) + Padded("U", 7, true) + "  " + Padded("PIDs", pidWidth, false) +
         "  " + Padded("Path", pathWidth, false) + Padded("First", 8, true) +
         Padded("Last", 8, true) +
         (times.Path.empty()
              ? ""
              : "  " + Padded("First heard (UTC)", HeardWidth, false) + "  " + "Last heard (UTC)") +
         "\n";
  for (size_t i = 0; i < order.size(); ++i) {
    const StationRecord& station = *order[i];
    out += Padded(calls[i], callWidth, false) + Padded(std::to_string(station.Frames), 8, true) +
           Padded(std::to_string(station.IFrames), 7, true) +
           Padded(std::to_string(station.SFrames), 7, true) +
           Padded(std::to_string(station.UFrames), 7, true) + "  " +
           Padded(pids[i], pidWidth, false) + "  " + Padded(paths[i], pathWidth, false) +
           Padded(std::to_string(station.FirstFrame), 8, true) +
           Padded(std::to_string(station.LastFrame), 8, true) +
           (times.Path.empty() ? ""
                               : "  " + Padded(HeardText(station.FirstHeard), HeardWidth, false) +
                                     "  " + HeardText(station.LastHeard)) +
           "\n";
  }
  if (s.UnlistedFrames != 0)
    out += "(the first " + std::to_string(MostStationsListed) + " stations heard are listed; " +
           std::to_string(s.UnlistedFrames) + " frames came from further stations)\n";
  return out;
}
