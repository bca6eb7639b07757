// SPDX-License-Identifier: GPL-3.0-or-later
// The receive times recorded beside a dump (its .TIM), matched to the frames as the dump
// is decoded: the frame whose PID byte stands at a recorded offset was received at that
// moment. A .TIM is taken whole or not at all: one that does not fit its dump (larger than
// the dump's frames could fill, a line that is not an offset and a moment, offsets not
// rising, an offset that is not a frame's PID byte in the dump) is refused before the
// decode begins. Only a last line cut short (a disk that filled up) is left out.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/dos_services.h"

// A .TIM read a line at a time through a buffer of its own, never past a length fixed
// when it was opened (a station may be appending to it meanwhile).
struct TimesReader {
  int Descriptor = -1;
  uint64_t Left = 0;     // bytes up to that length not yet in Buffer
  uint32_t Length = 0;   // bytes in Buffer
  uint32_t Position = 0; // the first of them not yet taken
  char Buffer[1 << 16];
};

// A .TIM that fits its dump, as far as it is used.
struct FittingTimes {
  std::string Path;        // empty when none is used
  uint64_t Length = 0;     // its bytes up to the end of its last whole line
  uint64_t Lines = 0;      // whole lines in them
  uint64_t AheadLines = 0; // after them: lines naming bytes past the dump's end, left out
  uint64_t CutBytes = 0;   // after those: a last line without its line end, left out
  std::string CutLine;     // those bytes
};

struct RecordedTimesRecord {
  std::string Path;                 // the .TIM in use; empty when none
  TimesReader Reader;               // on it, the entries after the next one
  uint64_t Unmet = 0;               // entries not yet met, the next one included
  uint64_t NextOffset = UINT64_MAX; // of the first entry not yet met; UINT64_MAX past the last
  Moment NextAt;                    // its moment
  uint64_t FramesWithoutTime = 0;   // frame headers at offsets the .TIM does not name
  uint64_t TimesWithoutFrame = 0;   // recorded offsets where no frame header stood
};
extern RecordedTimesRecord RecordedTimes;

// The .TIM beside a dump: its name up to the first dot of the file name, then ".TIM".
// Empty when the file name has no stem.
std::string RecordedTimesPathFor(const std::string& dumpPath);

// The most bytes a .TIM can have that names only frames of a dump of dumpLength bytes.
uint64_t MostTimesBytesFor(uint64_t dumpLength);

enum class TimesFile { Fits, Unreadable, DoesNotFit };
// What a line naming a byte at or past the dump's end makes of the .TIM: one that does not
// fit, or (for the station that writes the pair, after a stop that wrote the .TIM's lines
// and not all the bytes they name) the end of what is used, it and the lines after it
// left out.
enum class TimesPastEnd { Refused, LeftOut };
// Checks a .TIM against the dump open on dumpFd (a regular file of dumpLength bytes, read
// here without moving its offset), decoding the dump as far as the .TIM's last line to
// see that each line names a frame. Expects the decoder just reset, no capture open and
// the slots empty; leaves the decoder where that decode ended. Gives how far it is used
// when it fits; why it does not (or, unreadable, the system's reason).
TimesFile CheckRecordedTimes(const std::string& path, int dumpFd, uint64_t dumpLength,
                             TimesPastEnd pastEnd, FittingTimes& times, std::string& why);
// What a fitting .TIM left out, for one line on stderr; empty when nothing was.
std::string LeftOutTimesNote(const FittingTimes& times);
// Starts matching its entries, as far as they were checked, from the dump's first byte;
// none when times.Path is empty (or the file is gone since).
void UseRecordedTimes(const FittingTimes& times);
// The decoder's frame-moment slot while a dump with receive times is decoded: the
// recorded moment of the frame whose PID byte is at pidOffset, counting the entries that
// named no frame and the frames without an entry.
bool RecordedMomentOf(uint64_t pidOffset, Moment& at);
// The dump's end: the entries not met named no frame.
void FinishRecordedTimes();
