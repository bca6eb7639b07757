// SPDX-License-Identifier: GPL-3.0-or-later
// The moments of a line's reads, asked for by byte number.
#include "platform/pc_serial/receive_moments.h"

#include <gtest/gtest.h>

#include "platform/pc_serial/io_ports.h"

namespace {

constexpr int Com = 2;

// The milliseconds of byte number's moment, or -1 when the line does not know it.
int64_t MomentOf(uint64_t number) {
  Moment at{};
  if (!ReceivedByteMoment(Com, number, at)) return -1;
  return at.Seconds * 1000 + at.Milliseconds;
}

TEST(ReceiveMomentsTest, EachByteHasTheMomentOfTheReadThatBroughtIt) {
  ForgetReceiveMoments(Com);
  EXPECT_EQ(MomentOf(0), -1) << "nothing read yet";
  NoteLineRead(Com, 10, 1'700'000'000'123); // bytes 0..9
  NoteLineRead(Com, 5, 1'700'000'000'123);  // 10..14, the same millisecond
  NoteLineRead(Com, 3, 1'700'000'002'000);  // 15..17
  NoteLineRead(Com, 1, 1'700'000'003'999);  // 18
  struct Case {
    uint64_t Number;
    int64_t Ms;
  };
  const Case cases[] = {{0, 1'700'000'000'123},  {9, 1'700'000'000'123},  {14, 1'700'000'000'123},
                        {15, 1'700'000'002'000}, {17, 1'700'000'002'000}, {18, 1'700'000'003'999}};
  // Asked in the order of the bytes, as the driver asks.
  for (const Case& c : cases) EXPECT_EQ(MomentOf(c.Number), c.Ms) << "byte " << c.Number;
  Moment at{};
  ASSERT_TRUE(ReceivedByteMoment(Com, 18, at));
  EXPECT_EQ(at.Seconds, 1'700'000'003);
  EXPECT_EQ(at.Milliseconds, 999);
  EXPECT_EQ(MomentOf(19), -1) << "not read yet";

  ForgetReceiveMoments(Com);
  EXPECT_EQ(MomentOf(0), -1) << "a line opened anew knows nothing of its old bytes";
  NoteLineRead(Com, 1, 5000);
  EXPECT_EQ(MomentOf(0), 5000) << "and counts from 0 again";
}

// More reads waiting than the queue keeps: the newest entry takes the later reads, with the
// latest moment, so no byte gets a moment before it came, and the older ones keep theirs.
TEST(ReceiveMomentsTest, AFullQueueGivesTheLaterReadsTheLatestMoment) {
  ForgetReceiveMoments(Com);
  for (int read = 0; read < ReadMomentCapacity; ++read) NoteLineRead(Com, 1, 10'000 + read);
  NoteLineRead(Com, 2, 90'000); // bytes Capacity and Capacity + 1, one read too many
  const uint64_t capacity = ReadMomentCapacity;
  EXPECT_EQ(MomentOf(0), 10'000);
  EXPECT_EQ(MomentOf(capacity - 2), 10'000 + ReadMomentCapacity - 2);
  EXPECT_EQ(MomentOf(capacity - 1), 90'000);
  EXPECT_EQ(MomentOf(capacity + 1), 90'000);
  // Asked for, the old entries are done with: the queue takes a read of its own again.
  NoteLineRead(Com, 1, 95'000);
  EXPECT_EQ(MomentOf(capacity + 1), 90'000);
  EXPECT_EQ(MomentOf(capacity + 2), 95'000);
  EXPECT_EQ(MomentOf(capacity + 3), -1);
}

} // namespace
