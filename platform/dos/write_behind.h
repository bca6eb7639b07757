// SPDX-License-Identifier: GPL-3.0-or-later
// A file written by a thread of its own: the bytes are gathered into chunks and the kernel
// copies one chunk while the program forms the next. A batch decode writes some thirty
// times the bytes it reads, and the writes would otherwise cost it as much again as its
// own work. A failed write is kept and told at the next write, or at the end.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos/chunk_pipe.h"

class WriteBehind {
public:
  // With startWriteback, the kernel is asked to write the file out to the disk as it grows,
  // so that a sync at its end has little left to wait for (a file synced before its rename).
  WriteBehind(int descriptor, bool startWriteback);
  ~WriteBehind(); // finishes
  // The bytes to be written after those before them; a full chunk goes to the writer.
  void Write(const void* data, size_t size);
  // What is gathered goes to the writer now.
  void Push();
  // Writes the rest and waits until all is written; 0, or the errno of the first failed write.
  int Finish();
  // The errno of the first failed write so far, or 0.
  int Error() const { return FirstError.load(std::memory_order_relaxed); }
  // Bytes taken by Write and not yet written.
  uint64_t Unwritten() const { return Taken - WrittenOut.load(std::memory_order_relaxed); }

private:
  void WriteChunk(const std::string& chunk);

  int Descriptor;
  bool StartWriteback;
  std::string Gathered;
  uint64_t Taken = 0;                  // bytes taken by Write
  std::atomic<uint64_t> WrittenOut{0}; // bytes the writer has written (or dropped after a failure)
  uint64_t WrittenBack = 0;            // the writer's: where the last writeback began
  std::atomic<int> FirstError{0};
  ChunkPipe Pipe; // last: its thread ends before the rest goes
};
