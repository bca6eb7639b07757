// SPDX-License-Identifier: GPL-3.0-or-later
// The payload collectors: TIME and WODCH texts, the .WOD records on exact file bytes and
// the TLM values with the moment the page starts.
#include "telemetry/collectors.h"

#include "monitor/decoder_test_support.h"

namespace {

class CollectorsTest : public DecoderWorld {};

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Information bytes 1, 2, 3, ... (counting from 1), as many as asked.
std::string Counting(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += static_cast<char>(i);
  return out;
}

TEST_F(CollectorsTest, TimeAndWodchKeepTheLastFramesText) {
  struct Case {
    const char* Name;
    const char* Destination;
    Text& Kept;
  } cases[] = {{"TIME", "TIME", TimeText}, {"WODCH", "WODCH", WodchText}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetWorld();
    FeedReplay(UiFrame(c.Destination, "VESKA", "12:34:56 Z\r"));
    EXPECT_EQ(View(c.Kept), "12:34:56 Z\r");
    FeedReplay(UiFrame(c.Destination, "VESKA", "next"));
    EXPECT_EQ(View(c.Kept), "next");
    FeedReplay(UiFrame("CQ", "VESKA", "other"));
    EXPECT_EQ(View(c.Kept), "next");
    std::string lengthy(300, 'x');
    lengthy[254] = 'y';
    FeedReplay(UiFrame(c.Destination, "VESKA", lengthy));
    EXPECT_EQ(View(c.Kept), lengthy.substr(0, 255));
  }
}

TEST_F(CollectorsTest, WodRecordsOnExactFileBytes) {
  struct Case {
    const char* Name;
    std::vector<std::string> Frames; // information fields, one WOD frame each
    std::string File;
  } cases[] = {
      {"two whole records",
       {Bytes({1, 0, 0, 0, 10, 11, 12, 13, 14, 15, 0, 1, 0, 0, 255, 255, 255, 255, 255, 255})},
       "  1  10  11  12  13  14  15\r\n256 255 255 255 255 255 255\r\n"},
      {"13 bytes: the last three write nothing",
       {Bytes({7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 9, 9, 9})},
       "  7   1   2   3   4   5   6\r\n"},
      {"7 bytes leave the line open for the next frame",
       {Bytes({2, 0, 0, 0, 1, 2, 3}), Bytes({3, 0, 0, 0, 4, 5, 6, 7, 8, 9})},
       "  2   1   2   3  3   4   5   6   7   8   9\r\n"},
      {"largest record number",
       {Bytes({255, 255, 255, 255, 0, 99, 100, 255, 1, 2})},
       "4294967295   0  99 100 255   1   2\r\n"},
      {"four-digit number",
       {Bytes({0x10, 0x27, 0, 0, 1, 1, 1, 1, 1, 1})},
       "10000   1   1   1   1   1   1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetWorld();
    OpenWod();
    for (const std::string& info : c.Frames) FeedReplay(UiFrame("WOD", "VESKA", info));
    EXPECT_EQ(WodBytes(), c.File);
  }
}

// With the capture closed a WOD frame is not collected at all: the next frame opens a
// record of its own.
TEST_F(CollectorsTest, WodFramesIgnoredWhileTheCaptureIsClosed) {
  FeedReplay(UiFrame("WOD", "VESKA", Bytes({5, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0, 0})));
  EXPECT_EQ(Collectors.WodIndex, 1);
  EXPECT_FALSE(Collectors.WodLineOpen);
  OpenWod();
  FeedReplay(UiFrame("WOD", "VESKA", Bytes({8, 0, 0, 0, 1, 2, 3, 4, 5, 6})));
  EXPECT_EQ(WodBytes(), "  8   1   2   3   4   5   6\r\n");
}

// RawChannels[k] is information byte 6 + 2k; the page starts while byte 126 is taken,
// only in the telemetry view, and once however many pairs follow.
TEST_F(CollectorsTest, TlmValuesAndThePageStart) {
  struct Case {
    const char* Name;
    bool View;
    int Bytes;
    uint32_t Pages;
  } cases[] = {
      {"whole frame in the view", true, 126, 1},
      {"one byte short", true, 125, 0},
      {"view off", false, 126, 0},
      {"200 pairs", true, 4 + 2 * 200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetWorld();
    TelemetryView = c.View;
    Collectors.CollectTlm = true;
    for (int i = 1; i <= c.Bytes; ++i) {
      CollectInfoByte(static_cast<uint8_t>(i));
      EXPECT_EQ(TelemetryPagesStarted, i >= 126 ? c.Pages : 0u) << "byte " << i;
    }
    int stored = c.Bytes >= 126 ? ChannelCount : (c.Bytes - 4) / 2;
    for (int k = 0; k < stored; ++k) EXPECT_EQ(RawChannels[k], 6 + 2 * k) << k;
    for (int k = stored; k < ChannelCount; ++k) EXPECT_EQ(RawChannels[k], 0) << k;
    EXPECT_EQ(Collectors.TlmValueCount, stored);
  }
}

// Through the decoder: a frame cut short keeps its values, and the next frame counts
// from its own first byte, so together they start no page.
TEST_F(CollectorsTest, FrameCutShortStartsNothingInTheNext) {
  TelemetryView = true;
  std::string first = Counting(4 + 2 * 50);
  std::string second = Counting(4 + 2 * 20);
  for (char& ch : second) ch = static_cast<char>(ch + 100);
  FeedReplay(UiFrame("TLM", "VESKA", first));
  FeedReplay(UiFrame("TLM", "VESKA", second));
  EXPECT_EQ(TelemetryPagesStarted, 0u);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(RawChannels[k], 106 + 2 * k) << k;
  for (int k = 20; k < 50; ++k) EXPECT_EQ(RawChannels[k], 6 + 2 * k) << k;
  for (int k = 50; k < ChannelCount; ++k) EXPECT_EQ(RawChannels[k], 0) << k;

  // A whole frame from someone else is collected while the view is off.
  TelemetryView = false;
  FeedReplay(UiFrame("TLM", "N0CALL", Counting(126)));
  EXPECT_EQ(RawChannels[60], 126);
  EXPECT_EQ(TelemetryPagesStarted, 0u);
}

} // namespace
