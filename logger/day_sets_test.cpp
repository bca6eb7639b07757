// SPDX-License-Identifier: GPL-3.0-or-later
// The day sets as the view hands them out: which names are a set's, what the list holds,
// and that nothing but a plain file of a set's name in the folder is ever given.
#include "logger/day_sets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

// Checks the name filter alone on a table of names, then the list and download answers against
// real files. For the latter, a fixture makes a new temporary folder for each test and points the
// process-wide folder setting at it, so these tests cannot share a process in parallel.
TEST(DaySets, NamesOfADaySetsFiles) {
  // The refused names fail at different checks: 2026-1-21.RAW has 13 characters where 14 are
  // needed, while 2026_12_21.RAW has 14 and fails on its dashes.
  const struct {
    const char* Name;
    bool Taken;
  } cases[] = {
      {"2026-12-21.RAW", true},
      {"2026-12-21.TIM", true},
      {"2026-12-21.ASC", true},
      {"2026-12-21.TLM", true},
      {"2026-12-21.WOD", true},
      {"2026-12-21.CSV", true},
      {"2026-12-21.JSONL", true},
      {"2026-12-21.raw", false},
      {"2026-12-21.TXT", false},
      {"2026-12-21", false},
      {"2026-1-21.RAW", false},
      {"2026_12_21.RAW", false},
      {"x026-12-21.RAW", false},
      {"../12-21.RAW", false},
      {"2026-12-21.RAW/", false},
      {"/2026-12-21.RAW", false},
      {"2026-12-21.RAWX", false},
      {"2026-12-21.JSON", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DaySetFileName(c.Name), c.Taken);
  }
}

class DaySetFolderTest : public testing::Test {
protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/orvanex-sets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder = pattern;
    // The slash is needed: the code under test joins folder and name with nothing between.
    SetDaySetFolder(Folder.string() + "/");
  }
  // remove_all deletes a link itself and not its target, so what the tests link to outside the
  // folder stays.
  void TearDown() override { std::filesystem::remove_all(Folder); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(Folder / name, std::ios::binary) << text;
  }
  // Calls the handler directly, so a name such as ../2026-12-21.RAW reaches it unaltered.
  HttpAnswer File(const std::string& name) {
    HttpQuery query;
    query.Tail = name;
    return AnswerDaySetFile(query);
  }
  std::filesystem::path Folder;
};

TEST_F(DaySetFolderTest, TheListHoldsTheSetsNewestFirstAndNothingElse) {
  Write("2026-12-20.RAW", "12345");
  Write("2026-12-21.WOD", "w");
  Write("2026-12-21.RAW", "r");
  Write("2026-12-21.JSONL", "{}\n");
  Write("notes.txt", "not a set's");
  Write("2026-12-22.raw", "not a set's");
  // This link and the directory below bear valid day set names, so only the file type check can
  // keep them out.
  std::filesystem::create_symlink("/etc/passwd", Folder / "2026-12-23.RAW");
  std::filesystem::create_directory(Folder / "2026-12-24.TIM");
  const auto list = nlohmann::json::parse(AnswerDaySetList({}).Body);
  // Comparing parsed JSON ignores spacing but not array order. The 21st's files were written WOD
  // first, yet RAW must lead.
  EXPECT_EQ(list, nlohmann::json::parse(R"({"sets":[
      {"day":"2026-12-21","files":[{"name":"2026-12-21.RAW","size":1},
                                   {"name":"2026-12-21.WOD","size":1},
                                   {"name":"2026-12-21.JSONL","size":3}]},
      {"day":"2026-12-20","files":[{"name":"2026-12-20.RAW","size":5}]}]})"));
}

TEST_F(DaySetFolderTest, OnlyAPlainFileOfASetsNameIsHandedOut) {
  Write("2026-12-21.RAW", "the record");
  Write("notes.txt", "secret");
  // The target exists and is a plain file, so following the link would succeed; the 404 shows it
  // is not followed.
  std::filesystem::create_symlink(Folder / "notes.txt", Folder / "2026-12-22.RAW");
  std::filesystem::create_directory(Folder / "2026-12-24.TIM");
  const HttpAnswer found = File("2026-12-21.RAW");
  EXPECT_EQ(found.Status, 200);
  EXPECT_EQ(found.FilePath, Folder.string() + "/2026-12-21.RAW");
  EXPECT_EQ(found.FileLength, 10u);
  EXPECT_EQ(found.DownloadName, "2026-12-21.RAW");
  EXPECT_EQ(found.ContentType, "application/octet-stream");
  // 2026-12-25.RAW is well formed but absent, while ./2026-12-21.RAW would reach a real file if it
  // were used as a path.
  for (const char* name : {"notes.txt", "2026-12-22.RAW", "2026-12-24.TIM", "2026-12-25.RAW",
                           "../2026-12-21.RAW", "./2026-12-21.RAW", "2026-12-21.RAW/.", ""}) {
    SCOPED_TRACE(name);
    const HttpAnswer refused = File(name);
    EXPECT_EQ(refused.Status, 404);
    EXPECT_TRUE(refused.FilePath.empty());
  }
}

} // namespace
