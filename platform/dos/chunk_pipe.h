// SPDX-License-Identifier: GPL-3.0-or-later
// Chunks of bytes handed from the program's thread to a thread of their own, and taken
// there one after another by one operation: a batch decode forms its next lines while the
// last ones are formed further or written beside it. The queue is bounded, so a hand
// waits while the taker is that far behind; a chunk comes back empty, its room kept.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class ChunkPipe {
public:
  using Operation = std::function<void(std::string& chunk)>;
  ChunkPipe(Operation take, size_t depth);
  ~ChunkPipe(); // finishes
  ChunkPipe(const ChunkPipe&) = delete;
  ChunkPipe& operator=(const ChunkPipe&) = delete;

  // Queues the chunk for the operation and gives chunk an empty one in its place.
  void Hand(std::string& chunk);
  // Waits until every chunk handed has been taken; the thread ends. Once only.
  void Finish();

private:
  struct State;
  std::unique_ptr<State> S;
};
