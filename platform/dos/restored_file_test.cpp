// SPDX-License-Identifier: GPL-3.0-or-later
// A file brought to what a run writes: left untouched when the run writes it as it stands,
// rewritten from where they part otherwise, whatever pieces the run writes in.
#include "platform/dos/restored_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Drives restores through start, write and finish or drop on real files in a temporary folder, and
// judges them by what is left on disk. One test runs a table of old contents against run contents,
// each in three piece sizes; the other drops a restore after a write. The table reuses the
// fixture's one File from round to round, so a start must also work on an object that has been
// finished before.
class RestoredFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this has to be a writable array.
    char pattern[] = "/tmp/orvanex-restored-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }
  std::string Folder;
  RestoredFile File;
};

TEST_F(RestoredFileTest, KeptRewrittenOrRemoved) {
  // In pieces of 70000 this goes out as 70000, 70000 and 60000 bytes; the byte changed at 150000
  // lies in the third, after two pieces that match.
  const std::string big(200000, 'x');
  std::string bigChanged = big;
  bigChanged[150000] = 'y';
  struct Case {
    const char* Name;
    bool OldThere;
    std::string Old, Run;
    bool AbsentWhenEmpty;
    RestoredEnd End;
  } cases[] = {
      {"the same", true, "abc\r\ndef\r\n", "abc\r\ndef\r\n", false, RestoredEnd::Kept},
      {"a torn end", true, "abc\r\nde", "abc\r\n", false, RestoredEnd::Rewritten},
      {"lines ahead", true, "abc\r\ndef\r\nghi\r\n", "abc\r\ndef\r\n", false,
       RestoredEnd::Rewritten},
      {"lines behind", true, "abc\r\n", "abc\r\ndef\r\n", false, RestoredEnd::Rewritten},
      {"a byte changed", true, "abc\r\ndef\r\n", "abc\r\ndxf\r\n", false, RestoredEnd::Rewritten},
      {"none made", false, "", "header\r\n", false, RestoredEnd::Rewritten},
      {"an empty one made", false, "", "", false, RestoredEnd::Rewritten},
      {"an empty one kept", true, "", "", false, RestoredEnd::Kept},
      {"none and nothing", false, "", "", true, RestoredEnd::Kept},
      {"an empty one removed", true, "", "", true, RestoredEnd::Removed},
      {"pages the run has not", true, "page\r\n", "", true, RestoredEnd::Removed},
      {"large and the same", true, big, big, false, RestoredEnd::Kept},
      {"large, one byte apart", true, big, bigChanged, false, RestoredEnd::Rewritten},
  };
  for (const Case& c : cases)
    for (size_t piece : {size_t{1}, size_t{3}, size_t{70000}}) {
      SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(piece));
      const std::string path = Folder + "/DAY.ASC";
      // The round before leaves its result under this name, and a case without an old file must
      // not find it.
      std::filesystem::remove(path);
      // An empty Old still creates a file, which sets "an empty one kept" apart from "an empty one
      // made". The temporary stream closes at the end of the statement, so the bytes are in the
      // file before the restore starts.
      if (c.OldThere) std::ofstream(path, std::ios::binary) << c.Old;
      struct stat before {};
      stat(path.c_str(), &before);
      ASSERT_TRUE(StartRestoredFile(File, path));
      // An empty Run makes no write call: the finish follows the start directly.
      for (size_t at = 0; at < c.Run.size(); at += piece)
        ASSERT_TRUE(
            WriteRestoredBytes(File, c.Run.data() + at, std::min(piece, c.Run.size() - at)));
      RestoredEnd end = RestoredEnd::Kept;
      ASSERT_TRUE(FinishRestoredFile(File, c.AbsentWhenEmpty, end));
      EXPECT_EQ(end, c.End);
      EXPECT_FALSE(std::filesystem::exists(path + ".new"));
      // No file is expected after a removal, or when there was none and an empty run is to leave
      // none; the latter still ends as Kept.
      const bool there = c.End != RestoredEnd::Removed && (c.OldThere || !c.AbsentWhenEmpty);
      ASSERT_EQ(std::filesystem::exists(path), there);
      if (!there) continue;
      std::ifstream in(path, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.Run);
      struct stat after {};
      stat(path.c_str(), &after);
      // Left as it stood: the same file, not a copy.
      if (c.OldThere) {
        // Equal contents could not tell a kept file from a rewritten one; the inode number does.
        EXPECT_EQ(after.st_ino == before.st_ino, c.End == RestoredEnd::Kept);
      }
    }
}

// A NAME.new left by a run that was stopped is replaced, and a failure leaves the file.
TEST_F(RestoredFileTest, ALeftoverNewFormIsReplacedAndADropLeavesTheFile) {
  const std::string path = Folder + "/DAY.JSONL";
  std::ofstream(path, std::ios::binary) << "old\n";
  std::ofstream(path + ".new", std::ios::binary) << "left over by a stop";
  ASSERT_TRUE(StartRestoredFile(File, path));
  ASSERT_TRUE(WriteRestoredBytes(File, "new\n", 4));
  // The write already differs from the old content at its first byte, yet the old content must
  // read back whole.
  DropRestoredFile(File);
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old\n");
}

} // namespace
