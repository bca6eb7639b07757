// SPDX-License-Identifier: GPL-3.0-or-later
// The spool's files as a kill, a crash or a full disk leave them: what waits is what was
// spooled and not done with, in order, whatever the state of the last line.
#include "pass/sids_spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Runs the spool against real files in a fresh temporary folder for each test of the fixture. A
// test either lets the spool's own functions write the files or puts down the contents a kill
// would leave, then opens the spool and compares the waiting requests, the files and the counters.
// SidsSpool is one global record that outlives a fixture, so TearDown closes it before the folder
// is removed.
class SidsSpoolFiles : public ::testing::Test {
protected:
  std::string Dir;

  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char name[] = "/tmp/orvanex-spool-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    Dir = name;
  }
  void TearDown() override {
    CloseSidsSpool();
    std::system(("rm -rf '" + Dir + "'").c_str());
  }
  std::string Read(const char* name) const {
    // A missing file reads as "", the same as an emptied one.
    std::ifstream in(Dir + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Write(const char* name, const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the spool is opened.
    std::ofstream(Dir + "/" + name, std::ios::binary) << text;
  }
  // The waiting requests as "1 a=1|2 a=2".
  std::string Open(uint64_t& damaged) {
    std::vector<SpooledRequest> waiting;
    EXPECT_TRUE(OpenSidsSpool(Dir, waiting, damaged)) << SidsSpool.Failure;
    std::string text;
    for (const SpooledRequest& r : waiting)
      text += (text.empty() ? "" : "|") + std::to_string(r.Sequence) + " " + r.Body;
    return text;
  }
};

TEST(SidsSpoolLine, ASequenceABlankAndAFormBody) {
  const struct {
    const char* Line;
    bool Taken;
  } cases[] = {
      {"1 a=b", true},
      {"42 noradID=1&frame=C0%20", true},
      {"0 a=b", false},
      {"01 a=b", false},
      {"1  a=b", false},
      {"1 a b", false},
      {" 1 a=b", false},
      {"1 ", false},
      {"1", false},
      {"x a=b", false},
      {"12345678901234567890 a", false},
      {"1 a=\xC3\xA9", false},
  };
  // A second blank falls into the body and is refused there. Twenty digits exceed the limit of 19,
  // which keeps every accepted sequence within uint64_t.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    SpooledRequest r;
    EXPECT_EQ(ParseSpoolLine(c.Line, r), c.Taken);
  }
}

TEST_F(SidsSpoolFiles, RequestsWaitUntilDoneWithAndSequencesGoOnAcrossRuns) {
  // Starts nonzero to show that opening resets the count.
  uint64_t damaged = 9;
  EXPECT_EQ(Open(damaged), "");
  EXPECT_EQ(damaged, 0u);
  uint64_t sequence = 0;
  for (const char* body : {"a=1", "a=2", "a=3"}) ASSERT_TRUE(AppendSidsRequest(body, sequence));
  EXPECT_EQ(sequence, 3u);
  EXPECT_EQ(Read(SpoolFileName), "1 a=1\n2 a=2\n3 a=3\n");
  ASSERT_TRUE(MarkSidsSent(1));
  ASSERT_TRUE(MarkSidsRejected(2, 400, "a=2"));
  // The rejected request is here too, because MarkSidsRejected ends in MarkSidsSent.
  EXPECT_EQ(Read(SentFileName), "1\n2\n");
  EXPECT_EQ(Read(RejectedFileName), "2 400 a=2\n");
  EXPECT_EQ(SidsSpool.Waiting, 1u);
  CloseSidsSpool();

  EXPECT_EQ(Open(damaged), "3 a=3");
  EXPECT_EQ(Read(SpoolFileName), "3 a=3\n") << "rewritten with what waits";
  EXPECT_EQ(Read(SentFileName), "");
  // The highest sequence in the two files was 3, so the next is 4.
  ASSERT_TRUE(AppendSidsRequest("a=4", sequence));
  EXPECT_EQ(sequence, 4u);
  EXPECT_EQ(Read(RejectedFileName), "2 400 a=2\n");
}

TEST_F(SidsSpoolFiles, WhenNothingWaitsBothFilesAreEmptied) {
  uint64_t damaged = 0, sequence = 0;
  Open(damaged);
  ASSERT_TRUE(AppendSidsRequest("a=1", sequence));
  ASSERT_TRUE(AppendSidsRequest("a=2", sequence));
  ASSERT_TRUE(MarkSidsSent(1));
  EXPECT_EQ(Read(SpoolFileName), "1 a=1\n2 a=2\n");
  ASSERT_TRUE(MarkSidsSent(2));
  EXPECT_EQ(Read(SpoolFileName), "");
  EXPECT_EQ(Read(SentFileName), "");
  ASSERT_TRUE(AppendSidsRequest("a=3", sequence));
  // O_APPEND puts this line at the start of the emptied file, and the sequence goes on within the
  // run.
  EXPECT_EQ(Read(SpoolFileName), "3 a=3\n");
}

TEST_F(SidsSpoolFiles, WhatAKillOrACrashLeavesBehind) {
  using namespace std::literals;
  // The sv literals carry their length, so the zero bytes in the cases are kept.
  const struct {
    const char* Name;
    std::string_view Spool, Sent;
    const char* Waiting;
    uint64_t WaitingCount, Damaged, Next;
  } cases[] = {
      {"a torn last line", "1 a=1\n2 a=2\n3 a="sv, ""sv, "1 a=1|2 a=2", 2, 0, 3},
      {"killed before the line of SIDS.SENT", "1 a=1\n2 a=2\n"sv, "1\n"sv, "2 a=2", 1, 0, 3},
      {"a torn line of SIDS.SENT: sent again", "1 a=1\n2 a=2\n"sv, "1\n2"sv, "2 a=2", 1, 0, 3},
      // The spool rewritten, SIDS.SENT not yet emptied: it names requests no longer there.
      {"killed between the rename and the emptying", "5 a=5\n"sv, "2\n3\n4\n9\n"sv, "5 a=5", 1, 0,
       10},
      {"killed between the two emptyings", ""sv, "7\n8\n"sv, "", 0, 0, 9},
      {"damaged lines", "1 a=1\nzz\n\n1 a=9\n4 a=4\n\0\0\0\n"sv, ""sv, "1 a=1|4 a=4", 2, 4, 5},
      {"zeros after a crash", "1 a=1\n\0\0\0\0"sv, ""sv, "1 a=1", 1, 0, 2},
  };
  // In "damaged lines" four are counted: zz, the empty line, the repeated sequence 1 and the zeros
  // ended by LF. Zeros without an LF are no line and count as none. Next is one above the highest
  // sequence in either file: 5 and 9 give 10.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CloseSidsSpool();
    Write(SpoolFileName, std::string(c.Spool));
    Write(SentFileName, std::string(c.Sent));
    uint64_t damaged = 0;
    EXPECT_EQ(Open(damaged), c.Waiting);
    EXPECT_EQ(damaged, c.Damaged);
    EXPECT_EQ(SidsSpool.Waiting, c.WaitingCount);
    EXPECT_EQ(SidsSpool.NextSequence, c.Next);
    EXPECT_EQ(Read(SentFileName), "");
  }
}

TEST_F(SidsSpoolFiles, OneProgramAtATimeSubmitsFromAFolder) {
  // A flock belongs to the open file description, so a second open conflicts even within one
  // process.
  const int other = open(Dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  std::vector<SpooledRequest> waiting;
  uint64_t damaged = 0;
  EXPECT_FALSE(OpenSidsSpool(Dir, waiting, damaged));
  EXPECT_EQ(SidsSpool.Failure,
            Dir + "/SIDS.SPOOL is in use by another program submitting from " + Dir + "/");
  close(other);
  EXPECT_TRUE(OpenSidsSpool(Dir, waiting, damaged)) << SidsSpool.Failure;
}

TEST_F(SidsSpoolFiles, AFolderThatCannotTakeTheSpoolIsTold) {
  // A directory opens for reading but fails on read, which takes the test past the lock to the
  // read error.
  ASSERT_EQ(mkdir((Dir + "/SIDS.SENT").c_str(), 0755), 0);
  std::vector<SpooledRequest> waiting;
  uint64_t damaged = 0;
  EXPECT_FALSE(OpenSidsSpool(Dir, waiting, damaged));
  EXPECT_EQ(SidsSpool.Failure, "cannot read the spool in " + Dir + "/: Is a directory");
  EXPECT_FALSE(OpenSidsSpool(Dir + "/none", waiting, damaged));
  EXPECT_EQ(SidsSpool.Failure, "cannot write " + Dir + "/none/: No such file or directory");
}

} // namespace
