// SPDX-License-Identifier: GPL-3.0-or-later
// A file brought to what a run writes into it: the run's bytes are compared with the file
// as it stands while they come, and only where they part (a torn end, lines of bytes the
// run never had, an end the run does not reach) is a new form written: a file beside it,
// NAME.new, takes the equal part and the rest, and is renamed over NAME at the end. A file
// the run writes as it stands is left as it is, not a byte written.
#pragma once

#include <cstdint>
#include <string>

struct RestoredFile {
  std::string Path;       // the file brought to the run's bytes
  std::string NewPath;    // Path + ".new": its new form
  int Old = -1;           // the file as it stood, read alongside; -1 when there was none
  uint64_t OldLength = 0; // its bytes
  uint64_t Written = 0;   // bytes the run has written so far
  bool Parted = false;    // the run's bytes left the old ones: New holds the new form
  int New = -1;           // open on NewPath from the start (empty until they part)
  uint8_t Chunk[1 << 16]; // the old bytes being compared
};

// Starts with the file at path as it stands (or none); false with errno set when the new
// form cannot be made beside it.
bool StartRestoredFile(RestoredFile& r, const std::string& path);
// The run's next bytes; false with errno set when the new form could not take them.
bool WriteRestoredBytes(RestoredFile& r, const void* data, uint64_t size);
enum class RestoredEnd { Kept, Rewritten, Removed };
// The file is what the run wrote: kept as it stood, rewritten, or (absentWhenEmpty, the
// run wrote nothing) removed, told in end. False with errno set when the new form could
// not be put in its place.
bool FinishRestoredFile(RestoredFile& r, bool absentWhenEmpty, RestoredEnd& end);
// After a failure: the new form is removed, the file left as it stood.
void DropRestoredFile(RestoredFile& r);
