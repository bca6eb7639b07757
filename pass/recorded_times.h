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
  bool FrameTimeKnown = false;      // the current frame's moment is recorded
  Moment FrameTime;                 // and it is this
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
// Before the byte at offset is decoded; headerByte: it is a frame's PID byte (or the
// closing FEND in its place). True when it holds the clock at the recorded moment, to be
// let go with HoldClock(nullptr) once the byte is decoded.
bool MatchRecordedTime(uint64_t offset, bool headerByte);
// Bytes before end went by without a look (plain text, no header among them): the
// entries that named them named no frame.
void PassRecordedTimes(uint64_t end);
// The moment of the current frame as text, or empty when unknown.
std::string FrameTimeText();
