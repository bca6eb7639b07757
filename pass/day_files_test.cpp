// SPDX-License-Identifier: GPL-3.0-or-later
// The day's files: their names by the UTC day, the opening from the record (the decoder
// and the page numbers going on, derived files that differ brought back, those that do
// not left untouched), a rotation's new set, and the record written out before the rest.
#include "pass/day_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "monitor/decoder_test_support.h"
#include "monitor/dump_feed.h"
#include "monitor/receive_times.h"
#include "pass/page_table.h"
#include "state/capture_set.h"
#include "telemetry/collectors.h"
#include "telemetry/telemetry_page.h"

namespace {

namespace fs = std::filesystem;

constexpr time_t DayStart = 1797811200; // 2026-12-21T00:00:00Z

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A telemetry frame of the satellite: a page.
std::string TlmFrame(int seed) {
  std::string text = "T417";
  for (int k = 0; k < 61; ++k)
    text += std::string{static_cast<char>(0x40 + k), static_cast<char>(1 + (seed + k) % 200)};
  return UiFrame("TLM", "VESKA", text);
}

class DayFilesTest : public DecoderWorld {
protected:
  void SetUp() override {
    DecoderWorld::SetUp();
    Dir = Folder + "/out";
    fs::create_directory(Dir);
    DayFiles = DayFilesRecord{};
    DayFiles.Folder = Dir + "/";
    DayFiles.Csv = DayFiles.Jsonl = true;
    StartDumpFeed();
    DecoderEventSlot = TakeDayFilesEvent;
    DecoderEvents.Wanted = EveryEvent;
  }
  void TearDown() override {
    CloseDayFiles();
    DecoderEventSlot = nullptr;
    DecoderEvents.Wanted = 0;
    DecoderWorld::TearDown();
  }
  std::string Dir;
  std::string Day(const char* extension) const { return Dir + "/2026-12-21" + extension; }

  DaySetOpening Open() {
    DaySetOpening opening;
    std::string failed;
    EXPECT_TRUE(OpenDayFiles(DayStart + 3600, opening, failed)) << failed;
    return opening;
  }
  // Bytes as they come off the line, their frames received at 01:00:00.250 (the moment the
  // line gives each frame, as the station's reading of the clock does).
  static bool ArrivalOf(uint64_t, Moment& at) {
    at = {DayStart + 3600, 250};
    return true;
  }
  void Receive(const std::string& bytes) {
    FrameMomentSlot = ArrivalOf;
    FeedReplay(bytes);
    FrameMomentSlot = nullptr;
  }
  void Close() {
    AnnounceInputEnd();
    CloseDayFiles();
  }
};

TEST(DayName, UtcDayOfAnyMoment) {
  struct Case {
    time_t Moment;
    const char* Name;
    long Number;
  } cases[] = {
      {0, "1970-01-01", 0},
      {86399, "1970-01-01", 0},
      {86400, "1970-01-02", 1},
      {1797811199, "2026-12-20", 20807}, // 23:59:59 UTC
      {1797811200, "2026-12-21", 20808}, // 00:00:00 UTC
      {1709164800, "2024-02-29", 19782},
      {-1, "1969-12-31", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DayNameOf(c.Moment), c.Name);
    EXPECT_EQ(DayNumberOf(c.Moment), c.Number);
  }
}

// A new set: every file there, the table's header, the .WOD's closing line at the end and
// no .TLM without a page.
TEST_F(DayFilesTest, ANewSetAndItsEnd) {
  const DaySetOpening opening = Open();
  EXPECT_EQ(opening.RecordBytes, 0u);
  EXPECT_EQ(opening.Rewritten, "");
  EXPECT_TRUE(CaptureSet.RawOn && CaptureSet.AscOn && CaptureSet.WodOn && CaptureSet.TlmOn);
  Receive(UiFrame("CQ", "EA4TST", "hello"));
  Close();
  EXPECT_EQ(Slurp(Day(".RAW")), UiFrame("CQ", "EA4TST", "hello"));
  EXPECT_NE(Slurp(Day(".ASC")).find("EA4TST->CQ"), std::string::npos);
  EXPECT_EQ(Slurp(Day(".WOD")), "Channel-Non-register WODCH\r\n");
  EXPECT_EQ(Slurp(Day(".CSV")), PageTableHeaderRow(false, true));
  EXPECT_FALSE(fs::exists(Day(".TLM")));
  EXPECT_FALSE(CaptureSet.RawOn || CaptureSet.AscOn || CaptureSet.WodOn || CaptureSet.TlmOn);
}

// A second start on the same day: the decoder goes on from the record (the TIME text, the
// pages' and frames' numbers); the files a stop left as they are decode to are untouched,
// the .WOD without the closing line the stop wrote.
TEST_F(DayFilesTest, ASecondStartGoesOnFromTheRecord) {
  Open();
  Receive(UiFrame("TIME", "VESKA", "PHT: 21/12/26 01:00:00\r\n") + TlmFrame(1) + TlmFrame(2));
  Close();
  struct stat csvBefore {};
  ASSERT_EQ(stat(Day(".CSV").c_str(), &csvBefore), 0);
  const DaySetOpening again = Open();
  EXPECT_EQ(again.RecordBytes, fs::file_size(Day(".RAW")));
  EXPECT_EQ(again.Rewritten, ".WOD");
  struct stat csvAfter {};
  ASSERT_EQ(stat(Day(".CSV").c_str(), &csvAfter), 0);
  EXPECT_EQ(csvAfter.st_ino, csvBefore.st_ino); // not a byte written
  EXPECT_EQ(Slurp(Day(".WOD")), "");
  Receive(TlmFrame(3));
  Close();
  const std::string csv = Slurp(Day(".CSV"));
  EXPECT_NE(csv.find("\r\n3,2026-12-21T01:00:00.250Z,PHT: 21/12/26 01:00:00,"), std::string::npos)
      << csv;
  EXPECT_EQ(Slurp(Day(".TLM")).find("PHT: No registrado"), std::string::npos);
  const std::string jsonl = Slurp(Day(".JSONL"));
  EXPECT_NE(jsonl.find("\"frame\":4,"), std::string::npos) << jsonl;
  EXPECT_EQ(Slurp(Day(".WOD")), "Channel-Non-register WODCH\r\n");
}

// Derived files a stop cut, or that hold what the record does not, are rewritten whole
// from the record; the .TIM's cut line and its lines past the .RAW's end are left out,
// cut from it and told.
TEST_F(DayFilesTest, DerivedFilesThatDifferAreBroughtBack) {
  Open();
  Receive(TlmFrame(1) + TlmFrame(2));
  Close();
  const std::string asc = Slurp(Day(".ASC")), tlm = Slurp(Day(".TLM")),
                    jsonl = Slurp(Day(".JSONL")), tim = Slurp(Day(".TIM"));
  std::ofstream(Day(".ASC"), std::ios::binary) << asc.substr(0, asc.size() / 2);
  std::ofstream(Day(".TLM"), std::ios::binary) << tlm << tlm;
  std::ofstream(Day(".JSONL"), std::ios::binary) << jsonl.substr(0, jsonl.size() - 7);
  std::ofstream(Day(".TIM"), std::ios::binary)
      << tim << std::string(View(ReceiveTimeLine(1000000, {DayStart, 0}))) << "\r\n0000";
  const DaySetOpening opening = Open();
  EXPECT_EQ(opening.Rewritten, ".ASC, .WOD, .TLM, .JSONL");
  ASSERT_EQ(opening.Notes.size(), 1u);
  EXPECT_EQ(opening.Notes[0],
            Day(".TIM") + ": 1 line naming bytes past the dump's end and a last line cut short "
                          "(4 bytes without a line end: \"0000\") left out; the 2 whole lines "
                          "before used");
  EXPECT_EQ(Slurp(Day(".TIM")), tim);
  Close();
  EXPECT_EQ(Slurp(Day(".ASC")), asc);
  EXPECT_EQ(Slurp(Day(".TLM")), tlm);
  EXPECT_EQ(Slurp(Day(".JSONL")), jsonl);
  for (const char* extension : {".ASC", ".WOD", ".TLM", ".CSV", ".JSONL"})
    EXPECT_FALSE(fs::exists(Day(extension) + ".new")) << extension;
}

// A .TIM that does not fit its .RAW (a line that names no frame) is kept whole under
// another name and a new one begun; the frames then have no receive times.
TEST_F(DayFilesTest, ATimThatDoesNotFitIsKeptAside) {
  Open();
  Receive(TlmFrame(1));
  Close();
  const std::string other = std::string(View(ReceiveTimeLine(5, {DayStart, 0}))) + "\r\n";
  std::ofstream(Day(".TIM"), std::ios::binary) << other;
  const DaySetOpening opening = Open();
  ASSERT_EQ(opening.Notes.size(), 1u);
  EXPECT_EQ(opening.Notes[0],
            Day(".TIM") + " does not fit " + Day(".RAW") +
                " (line 1: offset 5 is no frame's PID byte in the dump); kept as " + Day(".TIM.1") +
                ", a new one begun");
  EXPECT_EQ(Slurp(Day(".TIM.1")), other);
  EXPECT_EQ(Slurp(Day(".TIM")), "");
  Close();
  EXPECT_NE(Slurp(Day(".CSV")).find("\r\n1,,"), std::string::npos) << Slurp(Day(".CSV"));
}

// A rotation: the set renamed, then closed and opened again by name. The old set ends
// whole (the closing line, its .TLM removed under its new name when no page came) and the
// new one starts from nothing.
TEST_F(DayFilesTest, ARenamedSetEndsWholeAndTheNewOneStartsAfresh) {
  Open();
  Receive(UiFrame("TIME", "VESKA", "PHT: 1\r\n"));
  for (const char* extension : {".RAW", ".TIM", ".ASC", ".WOD", ".TLM", ".CSV", ".JSONL"})
    fs::rename(Day(extension), Day(extension) + ".1");
  Close();
  EXPECT_EQ(Slurp(Day(".WOD.1")), "Channel-Non-register WODCH\r\n");
  EXPECT_FALSE(fs::exists(Day(".TLM.1")));
  EXPECT_EQ(Open().RecordBytes, 0u);
  Receive(TlmFrame(5));
  Close();
  EXPECT_EQ(Slurp(Day(".RAW")), TlmFrame(5));
  EXPECT_NE(Slurp(Day(".TLM")).find("PHT: No registrado"), std::string::npos);
  EXPECT_EQ(Slurp(Day(".CSV")).find("PHT: 1"), std::string::npos);
}

// A file that cannot be written is named before anything is decoded.
TEST_F(DayFilesTest, AFileThatCannotBeWrittenIsNamed) {
  fs::create_directory(Day(".ASC")); // a folder where the file should be
  DaySetOpening opening;
  std::string failed;
  EXPECT_FALSE(OpenDayFiles(DayStart, opening, failed));
  EXPECT_EQ(failed, Day(".ASC"));
  EXPECT_EQ(errno, EISDIR);
  DayFiles.Day = -1;
}

// What the set derives reaches the disk after the record, and the .TIM's lines before the
// .RAW bytes they name: looked at after every byte, while the buffers are written out as
// they fill.
TEST_F(DayFilesTest, TheRecordIsWrittenOutFirst) {
  Open();
  std::string stream;
  std::vector<uint64_t> pids; // of the frames, in the stream
  while (stream.size() < 3 * FileBufferSize) {
    const std::string frame = TlmFrame(static_cast<int>(stream.size()));
    pids.push_back(stream.size() + 17);
    stream += frame;
  }
  const uint64_t timLine = View(ReceiveTimeLine(0, {DayStart, 0})).size() + 2;
  uint64_t derived = 0, raw = 0;
  int derivedWrites = 0, rawWrites = 0;
  for (size_t at = 0; at < stream.size(); ++at) {
    Receive(stream.substr(at, 1));
    const uint64_t nowRaw = fs::file_size(Day(".RAW"));
    const uint64_t nowDerived = fs::file_size(Day(".ASC")) + fs::file_size(Day(".JSONL")) +
                                fs::file_size(Day(".TLM")) + fs::file_size(Day(".CSV"));
    if (nowDerived != derived) {
      ++derivedWrites;
      ASSERT_EQ(nowRaw, at + 1) << "a derived file written out before the record, byte " << at;
    }
    if (nowRaw != raw) {
      ++rawWrites;
      const uint64_t named = std::lower_bound(pids.begin(), pids.end(), nowRaw) - pids.begin();
      ASSERT_GE(fs::file_size(Day(".TIM")), named * timLine) << "byte " << at;
    }
    derived = nowDerived;
    raw = nowRaw;
  }
  EXPECT_GE(derivedWrites, 3);
  EXPECT_GE(rawWrites, 2);
}

} // namespace
