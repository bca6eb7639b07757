// SPDX-License-Identifier: GPL-3.0-or-later
// The moments of the reads of each line, in a bounded queue per line under a leaf lock:
// the line thread adds one entry a read (one a millisecond at most), the driver's look-up
// drops the entries of bytes before the one it asks for.
#include "platform/pc_serial/receive_moments.h"

#include <time.h>

#include <mutex>

#include "platform/pc_serial/com_wiring.h"
#include "platform/pc_serial/io_ports.h"

namespace {

struct ReadMoment {
  uint64_t End = 0; // bytes the line had read once this read was done
  int64_t Ms = 0;   // when, in milliseconds since 1970 UTC
};

struct ReadMomentQueue {
  std::mutex Lock;
  ReadMoment Reads[ReadMomentCapacity];
  int First = 0; // the oldest entry kept
  int Count = 0;
  uint64_t Read = 0; // bytes read since the line was opened
};

ReadMomentQueue Queues[ComPortCount + 1]; // [1..4]

ReadMoment& Newest(ReadMomentQueue& queue) {
  return queue.Reads[(queue.First + queue.Count - 1) % ReadMomentCapacity];
}

} // namespace

void ForgetReceiveMoments(int com) {
  ReadMomentQueue& queue = Queues[com];
  std::lock_guard<std::mutex> lock(queue.Lock);
  queue.First = queue.Count = 0;
  queue.Read = 0;
}

void NoteLineRead(int com, int count, int64_t ms) {
  ReadMomentQueue& queue = Queues[com];
  std::lock_guard<std::mutex> lock(queue.Lock);
  queue.Read += static_cast<uint64_t>(count);
  if (queue.Count > 0 && (Newest(queue).Ms == ms || queue.Count == ReadMomentCapacity)) {
    Newest(queue) = {queue.Read, ms};
    return;
  }
  ++queue.Count;
  Newest(queue) = {queue.Read, ms};
}

int64_t RealTimeMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool ReceivedByteMoment(int com, uint64_t number, Moment& at) {
  ReadMomentQueue& queue = Queues[com];
  std::lock_guard<std::mutex> lock(queue.Lock);
  // Bytes are asked for in their order: reads wholly before this byte are done with.
  while (queue.Count > 0 && queue.Reads[queue.First].End <= number) {
    queue.First = (queue.First + 1) % ReadMomentCapacity;
    --queue.Count;
  }
  if (queue.Count == 0) return false; // not read yet
  const int64_t ms = queue.Reads[queue.First].Ms;
  at = {ms / 1000, static_cast<int>(ms % 1000)};
  return true;
}
