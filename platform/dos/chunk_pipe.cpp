// SPDX-License-Identifier: GPL-3.0-or-later
// The chunk pipe: one queue under one lock, a condition for each side.
#include "platform/dos/chunk_pipe.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct ChunkPipe::State {
  State(Operation take, size_t depth) : Take(std::move(take)), Depth(depth) {}
  Operation Take;
  size_t Depth;
  std::mutex Lock;
  std::condition_variable Handed, Taken;
  std::deque<std::string> Queue;
  std::vector<std::string> Spare; // taken chunks, emptied, for the hand to fill again
  bool Finishing = false;
  std::thread Taker;

  void Run() {
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
      Handed.wait(lock, [this] { return !Queue.empty() || Finishing; });
      if (Queue.empty()) return;
      std::string chunk = std::move(Queue.front());
      Queue.pop_front();
      lock.unlock();
      Take(chunk);
      chunk.clear();
      lock.lock();
      Spare.push_back(std::move(chunk));
      Taken.notify_one();
    }
  }
};

ChunkPipe::ChunkPipe(Operation take, size_t depth)
    : S(std::make_unique<State>(std::move(take), depth)) {
  S->Taker = std::thread([state = S.get()] { state->Run(); });
}

ChunkPipe::~ChunkPipe() {
  Finish();
}

void ChunkPipe::Hand(std::string& chunk) {
  std::unique_lock<std::mutex> lock(S->Lock);
  S->Taken.wait(lock, [this] { return S->Queue.size() < S->Depth; });
  S->Queue.push_back(std::move(chunk));
  if (S->Spare.empty()) {
    chunk = std::string();
  } else {
    chunk = std::move(S->Spare.back());
    S->Spare.pop_back();
  }
  S->Handed.notify_one();
}

void ChunkPipe::Finish() {
  if (!S->Taker.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(S->Lock);
    S->Finishing = true;
  }
  S->Handed.notify_one();
  S->Taker.join();
}
