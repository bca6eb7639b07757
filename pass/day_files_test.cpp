// The day's files: their names by the UTC day, the opening rule, the reopening, the end
// of a day, and the CSV table's page numbers going on in an existing table.
#include "pass/day_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "monitor/monitor_line.h"
#include "pass/page_table.h"
#include "platform/dos/system.h"
#include "state/capture_set.h"
#include "telemetry/collectors.h"
#include "telemetry/telemetry_page.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class DayFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/day-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder = pattern;
    DayFiles = DayFilesRecord{};
    DayFiles.Folder = Folder + "/";
    CaptureSet = CaptureSetRecord{};
  }
  void TearDown() override {
    CloseDayFiles();
    fs::remove_all(Folder);
  }
  std::string Folder;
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

TEST_F(DayFilesTest, OpensTheSetNamedByTheDayAndAppendsToWhatIsThere) {
  std::ofstream(Folder + "/2026-12-21.RAW", std::ios::binary) << "before";
  std::string failed;
  ASSERT_TRUE(OpenDayFiles(1797811200 + 3600, failed)) << failed;
  EXPECT_EQ(DayFiles.Base, Folder + "/2026-12-21");
  EXPECT_TRUE(CaptureSet.RawOn && CaptureSet.AscOn && CaptureSet.WodOn && CaptureSet.TlmOn);
  EXPECT_EQ(std::string(View(CaptureSet.TlmFileName)), Folder + "/2026-12-21.TLM");
  WriteFileText(CaptureSet.RawFile, "|after");
  Clear(WodchText);
  CloseDayFiles();
  EXPECT_EQ(Slurp(Folder + "/2026-12-21.RAW"), "before|after");
  EXPECT_EQ(Slurp(Folder + "/2026-12-21.ASC"), "");
  // The day's end closes the .WOD file as the end of a capture does.
  EXPECT_EQ(Slurp(Folder + "/2026-12-21.WOD"), "Channel-Non-register WODCH\r\n");
  EXPECT_FALSE(fs::exists(Folder + "/2026-12-21.TLM")); // made by the first page
  EXPECT_FALSE(fs::exists(Folder + "/2026-12-21.CSV"));
  EXPECT_FALSE(CaptureSet.RawOn || CaptureSet.AscOn || CaptureSet.WodOn || CaptureSet.TlmOn);
}

TEST_F(DayFilesTest, ReopenWritesOutAndStartsNewFilesAfterARotation) {
  std::string failed;
  ASSERT_TRUE(OpenDayFiles(1797811200, failed)) << failed;
  WriteFileText(CaptureSet.RawFile, "one");
  WriteFileText(CaptureSet.WodFile, "  1   2");
  fs::rename(Folder + "/2026-12-21.RAW", Folder + "/2026-12-21.RAW.1");
  ASSERT_TRUE(ReopenDayFiles(failed)) << failed;
  // The rotated file got what was written before, with no closing line on the .WOD file.
  EXPECT_EQ(Slurp(Folder + "/2026-12-21.RAW.1"), "one");
  EXPECT_EQ(Slurp(Folder + "/2026-12-21.WOD"), "  1   2");
  WriteFileText(CaptureSet.RawFile, "two");
  WriteFileText(CaptureSet.WodFile, "   3\r\n");
  CloseDayFiles();
  EXPECT_EQ(Slurp(Folder + "/2026-12-21.RAW"), "two");
  EXPECT_EQ(Slurp(Folder + "/2026-12-21.WOD"), "  1   2   3\r\nChannel-Non-register WODCH\r\n");
}

TEST_F(DayFilesTest, AFileThatCannotBeWrittenIsNamed) {
  fs::create_directory(Folder + "/2026-12-21.ASC"); // a folder where the file should be
  std::string failed;
  EXPECT_FALSE(OpenDayFiles(1797811200, failed));
  EXPECT_EQ(failed, Folder + "/2026-12-21.ASC");
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(DayFilesTest, TheCsvTableHasItsHeaderOnceAndItsPageNumbersGoOn) {
  DayFiles.Csv = true;
  std::string failed;
  ASSERT_TRUE(OpenDayFiles(1797811200, failed)) << failed;
  Assign(PageTimeText, "T1"); // the page just shown had this TIME in its header
  FrameHeaderFields frame;    // and its frame was received then
  frame.Timed = true;
  frame.At = {1797811262, 45};
  TelemetryPageFields fields;
  DecoderEvent page{DecoderEventKind::TelemetryPage};
  page.Header = &frame;
  page.Page = &fields;
  TakeDayFilesEvent(page);
  TakeDayFilesEvent(page);
  CloseDayFiles();
  ASSERT_TRUE(OpenDayFiles(1797811200 + 60, failed)) << failed; // a restart the same day
  TakeDayFilesEvent(page);
  CloseDayFiles();
  const std::string csv = Slurp(Folder + "/2026-12-21.CSV");
  const std::string header = PageTableHeaderRow(false, true);
  ASSERT_EQ(csv.substr(0, header.size()), header);
  EXPECT_EQ(csv.find(header, 1), std::string::npos);
  std::string rows = csv.substr(header.size());
  EXPECT_EQ(rows.substr(0, 30), "1,2026-12-21T00:01:02.045Z,T1,");
  EXPECT_NE(rows.find("\r\n2,2026-12-21T00:01:02.045Z,T1,"), std::string::npos);
  EXPECT_NE(rows.find("\r\n3,2026-12-21T00:01:02.045Z,T1,"), std::string::npos);
  EXPECT_EQ(CsvRecordCount(csv), 4u);
}

TEST(CsvRecords, QuotedLineEndsAreNoRecordEnds) {
  EXPECT_EQ(CsvRecordCount(""), 0u);
  EXPECT_EQ(CsvRecordCount("a,b\r\n"), 1u);
  EXPECT_EQ(CsvRecordCount("a,b\r\n1,\"x\r\ny\"\r\n2,\"q\"\"\r\n\"\r\n"), 3u);
  EXPECT_EQ(CsvRecordCount("a\r\nb"), 2u); // a last row cut short still counts
}

} // namespace
