// The receive times recorded beside a dump (its .TIM), matched to the frames as the dump
// is decoded: the frame whose PID byte stands at a recorded offset was received at that
// moment. A .TIM is taken whole or not at all: one that does not fit its dump (a line
// that is not an offset and a moment, offsets not rising, an offset past the dump's end)
// is refused before the decode begins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos_services.h"

struct RecordedTime {
  uint64_t Offset; // of the PID byte in the dump
  Moment At;       // UTC
};

struct RecordedTimesRecord {
  std::string Path;                 // the .TIM in use; empty when none
  std::vector<RecordedTime> Times;  // rising offsets
  size_t Next = 0;                  // the first entry not yet met
  uint64_t NextOffset = UINT64_MAX; // its offset; UINT64_MAX past the last
  uint64_t FramesWithoutTime = 0;   // frame headers at offsets the .TIM does not name
  uint64_t TimesWithoutFrame = 0;   // recorded offsets where no frame header stood
};
extern RecordedTimesRecord RecordedTimes;

// The .TIM beside a dump: its name up to the first dot of the file name, then ".TIM".
// Empty when the file name has no stem.
std::string RecordedTimesPathFor(const std::string& dumpPath);
enum class TimesFile { Fits, Unreadable, DoesNotFit };
// Reads a .TIM and checks it against a dump of dumpLength bytes: the entries when it fits;
// why it does not (or, unreadable, the system's reason).
TimesFile ReadRecordedTimes(const std::string& path, uint64_t dumpLength,
                            std::vector<RecordedTime>& times, std::string& why);
// Starts matching these entries from the dump's first byte.
void UseRecordedTimes(const std::string& path, std::vector<RecordedTime> times);
// The decoder's frame-moment slot while a dump with receive times is decoded: the
// recorded moment of the frame whose PID byte is at pidOffset, counting the entries that
// named no frame and the frames without an entry.
bool RecordedMomentOf(uint64_t pidOffset, Moment& at);
// The dump's end: the entries not met named no frame.
void FinishRecordedTimes();
