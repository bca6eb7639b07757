// Byte input files for the replay: read up to the length they had when opened, and only
// regular files open at all.
#include "platform/dos/text_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

} // namespace
