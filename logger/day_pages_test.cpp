// SPDX-License-Identifier: GPL-3.0-or-later
// The pages of a range, read from day tables written as the station writes them: the
// range's bounds, the days it spans, quoted fields, a row still being written, a channel
// asked for, and the ranges refused.
#include "logger/day_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "logger/day_sets.h"
#include "pass/page_table.h"
#include "telemetry/calibration.h"

namespace {

using nlohmann::json;

// A table row: page, received, TIME (as the table quotes it), the 61 readings k + tenths.
std::string Row(int page, const std::string& received, const std::string& time) {
  std::string row = std::to_string(page) + "," + received + "," + CsvField(time);
  for (int k = 0; k < ChannelCount; ++k) row += "," + std::to_string(k) + ".500";
  return row + ",-0.000,12.300\r\n";
}

class DayPagesTest : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvanex-pages-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder = pattern;
    SetDaySetFolder(Folder.string() + "/");
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }
  void Table(const std::string& day, const std::string& rows) {
    std::ofstream(Folder / (day + ".CSV"), std::ios::binary)
        << PageTableHeaderRow(false, true) << rows;
  }
  HttpAnswer Ask(const std::map<std::string, std::string>& params) {
    HttpQuery query;
    query.Params = params;
    return AnswerPagesInRange(query);
  }
  // The received times of the pages of a range.
  std::vector<std::string> Received(const std::string& from, const std::string& to) {
    const HttpAnswer answer = Ask({{"from", from}, {"to", to}});
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    const json all = json::parse(answer.Body);
    std::vector<std::string> out;
    for (const json& page : all["pages"]) out.push_back(page["received"]);
    return out;
  }
  std::filesystem::path Folder;
};

TEST_F(DayPagesTest, TheRangeTakesThePagesOfItsDaysBetweenItsBounds) {
  Table("2026-12-20", Row(1, "2026-12-20T23:59:59.999Z", "a"));
  Table("2026-12-21", Row(1, "2026-12-21T00:00:00.000Z", "b") +
                          Row(2, "2026-12-21T12:00:00.000Z", "c") + Row(3, "not a time", "d") +
                          Row(4, "2026-12-21T23:59:59.999Z", "e"));
  Table("2026-12-23", Row(1, "2026-12-23T08:00:00.000Z", "f"));
  EXPECT_EQ(Received("2026-12-21", "2026-12-21"),
            (std::vector<std::string>{"2026-12-21T00:00:00.000Z", "2026-12-21T12:00:00.000Z",
                                      "2026-12-21T23:59:59.999Z"}));
  EXPECT_EQ(Received("2026-12-20", "2026-12-23").size(), 5u); // a day without a table between
  EXPECT_EQ(Received("2026-12-21T00:00:00.001Z", "2026-12-21T12:00:00.000Z"),
            (std::vector<std::string>{"2026-12-21T12:00:00.000Z"}));
  EXPECT_EQ(Received("2026-12-24", "2026-12-30"), std::vector<std::string>{});
}

TEST_F(DayPagesTest, APageIsTheObjectJsonLinesWritesWithoutItsFrame) {
  // A TIME text that the table quotes, and a row that its writer has not ended yet.
  Table("2026-12-21", Row(7, "2026-12-21T00:12:42.123Z", "PHT: \"21, 12\"\r\nx") +
                          Row(8, "2026-12-21T00:13:42.123Z", "cut").substr(0, 60));
  const HttpAnswer answer = Ask({{"from", "2026-12-21"}, {"to", "2026-12-21"}});
  const json all = json::parse(answer.Body);
  EXPECT_EQ(all["truncated"], false);
  ASSERT_EQ(all["pages"].size(), 1u);
  const json& page = all["pages"][0];
  EXPECT_EQ(page["type"], "page");
  EXPECT_EQ(page["page"], 7);
  EXPECT_EQ(page["received"], "2026-12-21T00:12:42.123Z");
  EXPECT_EQ(page["time"], "PHT: \"21, 12\"\r\nx");
  ASSERT_EQ(page["channels"].size(), 61u);
  for (int k = 0; k < ChannelCount; ++k) {
    SCOPED_TRACE(k);
    const std::string label(WithoutTrailingBlanks(CalibrationTable[k].Label));
    EXPECT_EQ(page["channels"][k],
              json({{"channel", k},
                    {"label", label},
                    {"unit", std::string(CalibrationTable[k].Unit.substr(1, 1))},
                    {"reading", k + 0.5}}));
  }
  // The numbers in the form --jsonl gives them: trailing zeros cut down to one.
  EXPECT_NE(answer.Body.find("\"bat_ch_cur\":-0.0,\"total_array_c\":12.3}"), std::string::npos);

  const json one =
      json::parse(Ask({{"from", "2026-12-21"}, {"to", "2026-12-21"}, {"channel", "22"}}).Body);
  ASSERT_EQ(one["pages"][0]["channels"].size(), 1u);
  EXPECT_EQ(one["pages"][0]["channels"][0]["channel"], 22);
  EXPECT_EQ(one["pages"][0]["channels"][0]["reading"], 22.5);
}

TEST_F(DayPagesTest, RangesThatAreNoneAreRefused) {
  const std::map<std::string, std::string> cases[] = {
      {},
      {{"from", "2026-12-21"}},
      {{"to", "2026-12-21"}},
      {{"from", "2026-12-22"}, {"to", "2026-12-21"}},
      {{"from", "2026-12-21T10:00:00.000Z"}, {"to", "2026-12-21T09:59:59.999Z"}},
      {{"from", "2026-13-01"}, {"to", "2026-12-21"}},
      {{"from", "21-12-2026"}, {"to", "2026-12-21"}},
      {{"from", "2026-12-21T10:00:00Z"}, {"to", "2026-12-21"}},
      {{"from", "2025-01-01"}, {"to", "2026-01-02"}}, // 367 days
      {{"from", "2026-12-21"}, {"to", "2026-12-21"}, {"channel", "61"}},
      {{"from", "2026-12-21"}, {"to", "2026-12-21"}, {"channel", "x"}},
      {{"from", "2026-12-21"}, {"to", "2026-12-21"}, {"channel", ""}},
  };
  for (const auto& params : cases) {
    SCOPED_TRACE(json(params).dump());
    EXPECT_EQ(Ask(params).Status, 400);
  }
  EXPECT_EQ(Ask({{"from", "2025-01-01"}, {"to", "2026-01-01"}}).Status, 200); // 366 days
}

} // namespace
