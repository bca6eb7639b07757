// SPDX-License-Identifier: GPL-3.0-or-later
// Writing behind: chunks of 256 KiB, written in pieces of 64 KiB (the size the page cache
// takes fastest here), at most 4 MiB queued.
#include "platform/dos/write_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t ChunkSize = 1024 * 1024;
constexpr size_t PieceSize = 64 * 1024;
constexpr size_t QueueDepth = 4;
constexpr uint64_t WritebackEvery = 8 * 1024 * 1024;

} // namespace

WriteBehind::WriteBehind(int descriptor, bool startWriteback)
    : Descriptor(descriptor), StartWriteback(startWriteback),
      Pipe([this](std::string& chunk) { WriteChunk(chunk); }, QueueDepth) {
  Gathered.reserve(ChunkSize);
}

WriteBehind::~WriteBehind() {
  Finish();
}

void WriteBehind::WriteChunk(const std::string& chunk) {
  const char* at = chunk.data();
  size_t left = chunk.size();
  while (left > 0 && Error() == 0) {
    const ssize_t n = write(Descriptor, at, left < PieceSize ? left : PieceSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FirstError.store(n < 0 ? errno : ENOSPC, std::memory_order_relaxed);
      break;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  const uint64_t written = WrittenOut.load(std::memory_order_relaxed) + chunk.size();
  if (StartWriteback && written - WrittenBack >= WritebackEvery) {
    // Only a request: a descriptor that cannot take it is synced at its end as it is.
    sync_file_range(Descriptor, static_cast<off_t>(WrittenBack),
                    static_cast<off_t>(written - WrittenBack), SYNC_FILE_RANGE_WRITE);
    WrittenBack = written;
  }
  WrittenOut.store(written, std::memory_order_relaxed);
}

void WriteBehind::Write(const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  Taken += size;
  while (size > 0) {
    const size_t room = ChunkSize - Gathered.size();
    const size_t taken = size < room ? size : room;
    Gathered.append(at, taken);
    at += taken;
    size -= taken;
    if (Gathered.size() == ChunkSize) Push();
  }
}

void WriteBehind::Push() {
  if (Gathered.empty()) return;
  Pipe.Hand(Gathered);
  Gathered.reserve(ChunkSize);
}

int WriteBehind::Finish() {
  Push();
  Pipe.Finish();
  return Error();
}
