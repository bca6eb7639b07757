// SPDX-License-Identifier: GPL-3.0-or-later
// Files as the program uses them: buffered text output (lines end in CR LF) and byte
// input for the replay. Every failure but the opening of a byte input file is a
// run-time error stop. Open output files are flushed by the exit chain at any end.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dos/restored_file.h"
#include "platform/dos/write_behind.h"
#include "platform/text/text.h"

constexpr int FileBufferSize = 64 * 1024;

struct TextFile {
  int Descriptor = -1;   // -1 while closed
  uint32_t Buffered = 0; // bytes waiting in Buffer
  // Written out before this file whenever this one is (the .RAW before its .TIM), so no
  // line on the disk names a byte that is not there yet.
  TextFile* WrittenFirst = nullptr;
  // While the file is brought to what a run writes (OpenTextFileForRestore), where its
  // bytes go instead of Descriptor; null for a file written as it is.
  RestoredFile* Restore = nullptr;
  // The file's writer of its own, for a batch run's files (WriteTextFilesBehind); null
  // for a file written as it is.
  std::unique_ptr<WriteBehind> Behind;
  char Buffer[FileBufferSize]; // written out when full, at a flush and at close
};

// The opening rule of the captures: an existing file is extended at its end, a missing
// one created. Never truncates.
void OpenTextFileForAppend(TextFile& file, const Text& name);
// Opens the file on a restore begun with StartRestoredFile: what is written goes to it,
// and closing the file leaves the restore to be finished.
void OpenTextFileForRestore(TextFile& file, RestoredFile& restore);
// From now on every regular file opened for append is written by a thread of its own
// (WriteBehind): for a batch run, whose files are written in one stream, none read back or
// ordered against another meanwhile. A failed write is a run-time error stop at a later
// write or at the close.
void WriteTextFilesBehind();
void WriteOutFullBuffer(TextFile& file);
// Inline: the captures take every received byte through here.
inline void WriteFileChar(TextFile& file, uint8_t c) {
  if (file.Buffered == FileBufferSize) [[unlikely]]
    WriteOutFullBuffer(file);
  file.Buffer[file.Buffered++] = static_cast<char>(c);
}
// Room left before the buffer must be written out.
inline uint32_t BufferRoom(const TextFile& file) {
  return FileBufferSize - file.Buffered;
}
// Bytes that fit the buffer's room (BufferRoom), so nothing is written out meanwhile.
inline void AppendToBuffer(TextFile& file, const uint8_t* bytes, uint32_t count) {
  __builtin_memcpy(file.Buffer + file.Buffered, bytes, count);
  file.Buffered += count;
}
// The bytes with an LF after each CR, as many as fit the buffer's room (a CR only with
// its LF), so nothing is written out meanwhile; gives the count taken.
uint32_t AppendWithLineEnds(TextFile& file, const uint8_t* bytes, uint32_t count);
// Bytes formed in the buffer itself, up to BufferRoom of them from BufferTail on; only
// the count taken becomes part of the file.
inline char* BufferTail(TextFile& file) {
  return file.Buffer + file.Buffered;
}
inline void TakeIntoBuffer(TextFile& file, uint32_t count) {
  file.Buffered += count;
}
void WriteFileText(TextFile& file, const Text& text);
void WriteFileText(TextFile& file, std::string_view text);
inline void WriteFileLineEnd(TextFile& file) {
  if (BufferRoom(file) < 2) [[unlikely]]
    WriteOutFullBuffer(file);
  file.Buffer[file.Buffered] = '\r';
  file.Buffer[file.Buffered + 1] = '\n';
  file.Buffered += 2;
}
void FlushTextFile(TextFile& file);
// Write out every open output file's buffer: at once, or only when FlushIntervalMs have
// passed since the last time (a monotonic clock, cheap to read). The decoder calls them at
// frame ends, so a process that is killed loses at most the last moments of a capture.
constexpr long FlushIntervalMs = 100;
void FlushOpenFiles();
void FlushOpenFilesWhenDue();
void CloseTextFile(TextFile& file);
// The file's length on disk plus what waits in the buffer.
uint64_t TextFileLength(const TextFile& file);
// Gives a closed file the first of the names NAME.1, NAME.2, ... that no file has, never
// replacing one, and returns that name. A failure is a run-time error stop.
Text KeepFileAside(const Text& name);
// Cuts an open file (nothing buffered) back to the end of its last CR LF, when what follows
// it is a line without its end (a write a full disk stopped). A failure is a run-time
// error stop.
void CutAfterLastLineEnd(TextFile& file);
// Closes an open file and, when nothing is in it, removes it under the name it has now
// (renamed since it was opened, say). A failure is a run-time error stop.
void CloseAndRemoveIfEmpty(TextFile& file);
inline bool IsOpen(const TextFile& file) {
  return file.Descriptor >= 0;
}

// A dump is read up to the length it had when it was opened: one that grows meanwhile
// (the replay's own raw capture) is not followed.
struct ByteFile {
  int Descriptor = -1;
  uint32_t Length = 0;   // bytes in Buffer
  uint32_t Position = 0; // next byte of Buffer to read
  uint64_t Unread = 0;   // bytes of the length at opening not yet in Buffer
  uint8_t Buffer[FileBufferSize];
};

// False when it cannot be opened or is not a regular file (a folder, a pipe, a device).
bool OpenByteFile(ByteFile& file, const Text& name);
bool ByteFileAtEnd(ByteFile& file); // refills the buffer when needed
// The bytes read into the buffer and not yet taken, and taking count of them; only after
// ByteFileAtEnd is false.
inline const uint8_t* BufferedBytes(const ByteFile& file) {
  return file.Buffer + file.Position;
}
inline uint32_t BufferedCount(const ByteFile& file) {
  return file.Length - file.Position;
}
inline void SkipFileBytes(ByteFile& file, uint32_t count) {
  file.Position += count;
}
void CloseByteFile(ByteFile& file);
