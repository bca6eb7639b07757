// SPDX-License-Identifier: GPL-3.0-or-later
// Byte input files for the replay: read up to the length they had when opened, and only
// regular files open at all. Output bytes put in the buffer with their line ends.
#include "platform/dos/text_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class ByteFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvanex-bytefile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder = pattern;
  }
  void TearDown() override {
    CloseByteFile(File);
    std::filesystem::remove_all(Folder);
  }
  void Append(const std::string& name, const std::string& bytes) {
    std::ofstream(Folder + "/" + name, std::ios::binary | std::ios::app) << bytes;
  }
  Text Name(const std::string& name) const { return MakeText(Folder + "/" + name); }
  std::string ReadAll() {
    std::string out;
    while (!ByteFileAtEnd(File)) {
      out.append(reinterpret_cast<const char*>(BufferedBytes(File)), BufferedCount(File));
      SkipFileBytes(File, BufferedCount(File));
    }
    return out;
  }

  std::string Folder;
  ByteFile File;
};

// A dump that grows while it is read (the replay's own raw capture) ends where it ended
// at the opening, also past a buffer's worth of bytes.
TEST_F(ByteFileTest, GrowingFileIsReadToItsLengthAtOpening) {
  const std::string first(FileBufferSize + 17, 'a');
  Append("X.RAW", first);
  ASSERT_TRUE(OpenByteFile(File, Name("X.RAW")));
  EXPECT_FALSE(ByteFileAtEnd(File));
  Append("X.RAW", "grown");
  EXPECT_EQ(ReadAll(), first);
  Append("X.RAW", "more");
  EXPECT_TRUE(ByteFileAtEnd(File));
}

TEST_F(ByteFileTest, OnlyRegularFilesOpen) {
  Append("EMPTY.RAW", "");
  ASSERT_TRUE(OpenByteFile(File, Name("EMPTY.RAW")));
  EXPECT_TRUE(ByteFileAtEnd(File));
  CloseByteFile(File);
  ASSERT_EQ(mkfifo((Folder + "/PIPE.RAW").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((Folder + "/FOLDER.RAW").c_str(), 0700), 0);
  for (const char* name : {"PIPE.RAW", "FOLDER.RAW", "MISSING.RAW"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(OpenByteFile(File, Name(name))); // and the pipe's opening does not wait
  }
  EXPECT_FALSE(OpenByteFile(File, MakeText("/dev/null")));
}

// A run of bytes goes into the buffer with an LF after each CR, only as far as the room
// takes it whole: a CR that would lose its LF, and what follows, are left to the next
// write, which writes the buffer out first.
TEST_F(ByteFileTest, BytesWithLineEndsTakeOnlyWhatFitsTheRoom) {
  struct Case {
    const char* Name;
    std::string Bytes;
    uint32_t Room;
    uint32_t Taken;
    std::string Buffered;
  } cases[] = {
      {"no CR", "abc", 100, 3, "abc"},
      {"a CR inside", "a\rb", 100, 3, "a\r\nb"},
      {"CRs only", "\r\r", 100, 2, "\r\n\r\n"},
      {"nothing", "", 100, 0, ""},
      {"the room ends after an LF", "ab\rc", 4, 3, "ab\r\n"},
      {"no room for the LF", "ab\rc", 3, 2, "ab"},
      {"the room ends before a CR", "ab\r", 2, 2, "ab"},
      {"the room ends in plain bytes", "abcd", 2, 2, "ab"},
      {"no room", "a", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Folder + "/OUT.ASC";
    TextFile out;
    OpenTextFileForAppend(out, MakeText(path));
    const std::string filler(FileBufferSize - c.Room, '.');
    WriteFileText(out, std::string_view(filler));
    const uint32_t taken = AppendWithLineEnds(out, reinterpret_cast<const uint8_t*>(c.Bytes.data()),
                                              static_cast<uint32_t>(c.Bytes.size()));
    EXPECT_EQ(taken, c.Taken);
    EXPECT_EQ(TextFileLength(out), filler.size() + c.Buffered.size());
    CloseTextFile(out);
    std::ifstream in(path, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(written, filler + c.Buffered);
    std::filesystem::remove(path);
  }
}

// A file kept aside takes the first name free after it and never replaces another.
TEST_F(ByteFileTest, AFileKeptAsideTakesTheFirstFreeName) {
  Append("P.TIM", "old");
  Append("P.TIM.1", "one");
  Append("P.TIM.3", "three");
  EXPECT_EQ(View(KeepFileAside(Name("P.TIM"))), Folder + "/P.TIM.2");
  EXPECT_FALSE(std::filesystem::exists(Folder + "/P.TIM"));
  for (const auto& [name, bytes] :
       {std::pair{"P.TIM.1", "one"}, std::pair{"P.TIM.2", "old"}, std::pair{"P.TIM.3", "three"}}) {
    std::ifstream in(Folder + "/" + name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << name;
  }
}

// What a full disk cut off the last line of a file written in lines is cut back to its
// line end; anything else is left as it is.
TEST_F(ByteFileTest, ALastLineCutShortIsCutBack) {
  const std::string longLine(100, 'x');
  struct Case {
    const char* Name;
    std::string Before, After;
  } cases[] = {
      {"whole lines", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"a cut line", "a\r\n0000004321 2026-12", "a\r\n"},
      {"a cut CR LF", "a\r\nb\r", "a\r\n"},
      {"only a cut line", "0000004321 2026", ""},
      {"empty", "", ""},
      {"LF ends", "a\nb", "a\nb"},
      {"no line end near the end", longLine, longLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Folder + "/P.TIM";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.Before;
    TextFile file;
    OpenTextFileForAppend(file, MakeText(path));
    CutAfterLastLineEnd(file);
    WriteFileText(file, std::string_view("z\r\n"));
    CloseTextFile(file);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.After + "z\r\n");
  }
}

} // namespace
