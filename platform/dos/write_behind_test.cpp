// SPDX-License-Identifier: GPL-3.0-or-later
// Files written by a thread of their own: every byte in its order, whatever the pieces
// and the pace of the writer; a failed write kept and told.
#include "platform/dos/write_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

std::string TempFile() {
  char pattern[] = "/tmp/orvanex-behind-XXXXXX";
  const int fd = mkstemp(pattern);
  close(fd);
  return pattern;
}

TEST(WriteBehind, EveryByteReachesTheFileInItsOrder) {
  const std::string path = TempFile();
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    WriteBehind file(fd, true);
    // Pieces from one byte to past a chunk, and a push between some of them.
    for (size_t size : {1u, 7u, 4096u, 65535u, 262144u, 262145u, 3u, 1000000u, 12u}) {
      std::string piece(size, '\0');
      for (size_t k = 0; k < size; ++k)
        piece[k] = static_cast<char>('a' + (expected.size() + k) % 26);
      file.Write(piece.data(), piece.size());
      expected += piece;
      if (size % 2 == 1) file.Push();
    }
    EXPECT_EQ(file.Finish(), 0);
    EXPECT_EQ(file.Unwritten(), 0u);
  }
  close(fd);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
  unlink(path.c_str());
}

TEST(WriteBehind, AFailedWriteIsKeptAndTheRestDropped) {
  const std::string path = TempFile();
  const int fd = open(path.c_str(), O_RDONLY); // takes no write
  ASSERT_GE(fd, 0);
  WriteBehind file(fd, false);
  const std::string bytes(600000, 'x');
  file.Write(bytes.data(), bytes.size());
  EXPECT_EQ(file.Finish(), EBADF);
  EXPECT_EQ(file.Error(), EBADF);
  close(fd);
  unlink(path.c_str());
}

// The hand waits while the taker is as far behind as the queue allows, and the chunks come
// in the order handed.
TEST(ChunkPipe, ChunksComeInTheirOrderThroughABoundedQueue) {
  std::vector<std::string> taken;
  std::atomic<size_t> handedSoFar{0};
  size_t mostAhead = 0; // chunks handed beyond the one being taken
  ChunkPipe pipe(
      [&](std::string& chunk) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        mostAhead = std::max(mostAhead, handedSoFar.load() - taken.size());
        taken.push_back(chunk);
      },
      2);
  std::vector<std::string> handed;
  std::string chunk;
  for (int k = 0; k < 50; ++k) {
    chunk = "chunk " + std::to_string(k);
    handed.push_back(chunk);
    pipe.Hand(chunk);
    ++handedSoFar;
    EXPECT_TRUE(chunk.empty());
  }
  pipe.Finish();
  EXPECT_EQ(taken, handed);
  // The one taken, the two queued, and one whose hand was on its way.
  EXPECT_LE(mostAhead, 4u);
}

} // namespace
