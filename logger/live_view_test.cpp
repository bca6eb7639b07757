// SPDX-License-Identifier: GPL-3.0-or-later
// The live view fed decoder events as the decoder announces them, read back through its
// own server on 127.0.0.1: the stations heard and their counts, each frame as --jsonl's
// object with its monitor line and text, the day's new start, the table's bound.
#include "logger/live_view.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pass/day_files.h"
#include "platform/http/http_server.h"

namespace {

using nlohmann::json;

struct Hop {
  std::string Call;
  int Ssid = 0;
  bool Repeated = false;
};

struct FrameCase {
  std::string Source;
  int Ssid = 0;
  uint8_t Control = 0x03;
  int Pid = 0xF0; // -1: a frame without a PID field
  std::vector<Hop> Path;
  int64_t Second = 0;
  std::string Info;
};

std::vector<std::string> TakenObjects; // what a JSON Lines writer of the test's own gave
void TakeObject(std::string_view object) {
  TakenObjects.emplace_back(object);
}
JsonLinesRecord TestWriter;

void Take(const DecoderEvent& event) {
  TakeLiveViewEvent(event);
  TakeJsonLinesEventInto(TestWriter, event);
}

// The frame's events as the decoder announces them: its header, its information, its end.
void Feed(const FrameCase& f) {
  auto pad = [](std::string call) { return call.append(6 - call.size(), ' '); };
  std::string calls = pad("CQ") + pad(f.Source);
  uint8_t ssids[EventAddressCapacity + 1] = {};
  ssids[1] = 0x60 | CommandOrRepeatedBit;
  ssids[2] = static_cast<uint8_t>(0x60 | f.Ssid << 1);
  for (size_t n = 0; n < f.Path.size(); ++n) {
    calls += pad(f.Path[n].Call);
    ssids[3 + n] =
        static_cast<uint8_t>(0x60 | f.Path[n].Ssid << 1 | (f.Path[n].Repeated ? 0x80 : 0));
  }
  const std::string line = f.Source + ">CQ: the line";
  FrameHeaderFields header;
  header.Addresses = static_cast<uint32_t>(2 + f.Path.size());
  header.Calls = calls.c_str();
  header.CallsLength = static_cast<uint32_t>(calls.size());
  header.SsidBytes = ssids;
  header.Control = f.Control;
  header.Pid = static_cast<uint8_t>(f.Pid < 0 ? 0xC0 : f.Pid);
  header.HasPid = f.Pid >= 0;
  header.Timed = true;
  header.At = {f.Second, 250};
  header.Line = line.c_str();
  header.LineLength = line.size();
  DecoderEvent event{DecoderEventKind::FrameHeader};
  event.Header = &header;
  Take(event);
  if (!f.Info.empty()) {
    DecoderEvent info{DecoderEventKind::InfoRun};
    info.Header = &header;
    info.Bytes = reinterpret_cast<const uint8_t*>(f.Info.data());
    info.Length = f.Info.size();
    Take(info);
  }
  DecoderEvent end{DecoderEventKind::FrameEnd};
  end.Header = &header;
  Take(end);
}

class LiveViewTest : public testing::Test {
protected:
  void SetUp() override {
    DayFiles.Folder = "/nowhere/";
    DayFiles.Base = "/nowhere/2026-12-21";
    LiveViewSettings settings;
    settings.Line = "tcp:127.0.0.1:8001";
    settings.Folder = DayFiles.Folder;
    std::string failure;
    ASSERT_TRUE(StartLiveView(settings, failure)) << failure;
    TestWriter = {};
    TestWriter.TakeObject = TakeObject;
    TakenObjects.clear();
  }
  void TearDown() override { StopLiveView(); }
  json Get(const std::string& path) {
    PublishLiveView(0);
    httplib::Client client("127.0.0.1", HttpServerPort());
    const auto answer = client.Get(path.c_str());
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->status, 200) << path;
    return json::parse(answer->body);
  }
  json Station(const std::string& call) {
    const json heard = Get("/api/heard");
    for (const json& station : heard["stations"])
      if (station["call"] == call) return station;
    return {};
  }
};

TEST_F(LiveViewTest, StationsAreCountedByTheirFramesKinds) {
  const FrameCase frames[] = {
      {"G4TST", 0, 0x03, 0xF0, {}, 1797811200, "ui"},                   // UI
      {"G4TST", 0, 0x00 | 2 << 1, 0xCC, {}, 1797811201, "i"},           // I
      {"G4TST", 0, 0x01 | 3 << 5, -1, {}, 1797811202, ""},              // RR
      {"G4TST", 0, 0x2F, -1, {{"RELAY", 0, true}}, 1797811203, ""},     // SABM
      {"EA4TST", 7, 0x13, 0xF0, {{"WIDE1", 1, false}}, 1797811204, ""}, // UI with P
  };
  for (const FrameCase& f : frames) Feed(f);
  EXPECT_EQ(Station("G4TST"), json::parse(R"({"call":"G4TST","frames":4,"i":1,"s":1,"u":2,
      "pids":[204,240],"path":[{"call":"RELAY","h":true}],
      "first":"2026-12-21T00:00:00.250Z","last":"2026-12-21T00:00:03.250Z"})"));
  EXPECT_EQ(Station("EA4TST-7"), json::parse(R"({"call":"EA4TST-7","frames":1,"i":0,"s":0,"u":1,
      "pids":[240],"path":[{"call":"WIDE1-1","h":false}],
      "first":"2026-12-21T00:00:04.250Z","last":"2026-12-21T00:00:04.250Z"})"));
  const json status = Get("/api/status");
  EXPECT_EQ(status["counts"]["frames"], 5);
  EXPECT_EQ(status["last_frame"], "2026-12-21T00:00:04.250Z");
  EXPECT_EQ(status["line"]["setting"], "tcp:127.0.0.1:8001");
  EXPECT_EQ(status["day"], "2026-12-21");
}

TEST_F(LiveViewTest, EachFrameIsTheJsonLinesObjectWithItsLineAndText) {
  Feed({"G4TST", 0, 0x03, 0xF0, {{"RELAY", 0, true}}, 1797811200, "<b>\"hi\"</b>\r\n2\r3\n\n4"});
  Feed({"EA4TST", 1, 0x03, 0xF0, {}, 1797811201, "\x80\x01\x1b[2J not UTF-8"});
  const json frames = Get("/api/frames");
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(TakenObjects.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(frames[k]["frame"], json::parse(TakenObjects[k]));
    EXPECT_LT(k == 0 ? 0 : frames[k - 1]["id"].get<uint64_t>(), frames[k]["id"].get<uint64_t>());
  }
  EXPECT_EQ(frames[0]["line"], "G4TST>CQ: the line");
  // Its lines apart, the rest in the one text form of air text: 80h as the screen shows
  // it, the control bytes as \xHH.
  EXPECT_EQ(frames[0]["text"], "<b>\"hi\"</b>\n2\n3\n\n4");
  EXPECT_EQ(frames[1]["text"], "\u00c7\\x01\\x1b[2J not UTF-8");
  // From an id on, the frames after it.
  const json after = Get("/api/frames?since=" + std::to_string(frames[0]["id"].get<uint64_t>()));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], frames[1]);
}

TEST_F(LiveViewTest, ANewDayStartsItsStationsAndCountsAfresh) {
  Feed({"G4TST", 0, 0x03, 0xF0, {}, 1797811200, "x"});
  TellLiveViewNewDay();
  EXPECT_EQ(Get("/api/heard")["stations"], json::array());
  const json status = Get("/api/status");
  EXPECT_EQ(status["counts"]["frames"], 0);
  EXPECT_TRUE(status["last_frame"].is_null());
  Feed({"G4TST", 0, 0x03, 0xF0, {}, 1797897600, "x"});
  EXPECT_EQ(Station("G4TST")["frames"], 1);
  EXPECT_EQ(Station("G4TST")["first"], "2026-12-22T00:00:00.250Z");
}

TEST_F(LiveViewTest, TheLinesStateAndWhy) {
  EXPECT_EQ(Get("/api/status")["line"]["why"], "not connected yet");
  TellLiveViewLink(true, true, "");
  EXPECT_EQ(Get("/api/status")["line"]["up"], true);
  EXPECT_TRUE(Get("/api/status")["line"]["why"].is_null());
  TellLiveViewLink(false, true, "the KISS TCP server went away; connecting again");
  const json down = Get("/api/status")["line"];
  EXPECT_EQ(down["up"], false);
  EXPECT_EQ(down["why"], "the KISS TCP server went away; connecting again");
  // An outage's cause told later: down since the same moment, for that reason.
  TellLiveViewLink(false, false, "Connection refused");
  const json refused = Get("/api/status")["line"];
  EXPECT_EQ(refused["why"], "Connection refused");
  EXPECT_EQ(refused["since"], down["since"]);
}

// Calls from the air are without end; the table is not: the station heard longest ago
// gives its place.
TEST_F(LiveViewTest, AFullTableGivesThePlaceOfTheStationHeardLongestAgo) {
  const size_t capacity = 4096;
  for (size_t n = 0; n <= capacity; ++n) {
    char call[8];
    std::snprintf(call, sizeof call, "N%05zu", n);
    // N00001 is heard first, N00000 after all but the last.
    Feed({call, 0, 0x03, 0xF0, {}, static_cast<int64_t>(n == 0 ? capacity - 1 : n), ""});
  }
  EXPECT_EQ(LiveView.Heard.size(), capacity);
  EXPECT_EQ(LiveView.HeardIndex.count("N00001"), 0u);
  EXPECT_EQ(LiveView.HeardIndex.count("N00000"), 1u);
  EXPECT_EQ(LiveView.HeardIndex.count("N04096"), 1u);
}

} // namespace
