// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON Lines writer on frames fed through the decoder as the batch decode feeds them:
// every line parses, and carries the fields the frame, page, WOD record or escape error
// has, the readings the same numbers the CSV row shows.
#include "pass/json_lines.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "monitor/decoder_test_support.h"
#include "pass/page_table.h"
#include "telemetry/calibration.h"

namespace {

using nlohmann::json;

// The moment the tests give a frame's receive time, through the decoder's moment slot.
const Moment* GivenMoment = nullptr;
bool GivenMomentOf(uint64_t, Moment& at) {
  if (GivenMoment == nullptr) return false;
  at = *GivenMoment;
  return true;
}

// Each test twice: the lines formed here, as a station does, and beside the decode on a
// thread of their own from the tape of the events, as the batch decode does.
class JsonLinesTest : public DecoderWorld, public ::testing::WithParamInterface<bool> {
protected:
  std::FILE* Out = nullptr;
  std::vector<std::string> CsvRows; // the CSV row of each page, as the table writes it

  void SetUp() override {
    DecoderWorld::SetUp();
    Out = std::tmpfile();
    ASSERT_NE(Out, nullptr);
    ReplayActive = TelemetryView = true;
    StartJsonLines(Out);
    if (GetParam()) FormJsonLinesBeside();
    DecoderEventSlot = TakeJsonLinesEvent;
    DecoderEvents.Wanted = EveryEvent;
    FrameMomentSlot = GivenMomentOf;
  }
  void TearDown() override {
    EndJsonLinesBeside();
    std::fclose(Out);
    DecoderWorld::TearDown();
  }

  // Through the decoder one byte at a time, the frames received at that moment (unknown
  // when null); the CSV row of each page as the table writes it.
  void Feed(const std::string& bytes, const Moment* received = nullptr) {
    GivenMoment = received;
    for (char c : bytes) {
      const uint32_t pages = TelemetryPagesStarted;
      CurrentByte = static_cast<uint8_t>(c);
      DecodeByte();
      if (TelemetryPagesStarted != pages)
        CsvRows.push_back(PageTableRow(nullptr, TelemetryPagesStarted));
    }
  }

  // Every line, parsed; a line that does not parse fails the test.
  std::vector<json> Objects() {
    AnnounceInputEnd();
    FinishJsonLines();
    std::rewind(Out);
    std::vector<json> objects;
    char buffer[1 << 16];
    std::string all;
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, Out)) > 0;) all.append(buffer, n);
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(json::accept(line)) << line;
      objects.push_back(json::parse(line));
    }
    EXPECT_TRUE(all.empty() || all.back() == '\n');
    return objects;
  }
};

std::string AppendedJsonString(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

std::string Frame(const std::vector<Station>& repeaters, uint8_t control, int pid,
                  std::string_view text, const Station& destination = {"EA4TST", 1, true},
                  const Station& source = {"G4TST", 0, false}) {
  return KissFrame(EncodeAddressField(destination, source, repeaters), control, pid, text);
}

TEST_P(JsonLinesTest, FrameFieldsByType) {
  const std::vector<Station> path = {{"RELAY", 0, true}, {"WIDE1", 1, true}, {"WIDE2", 2, false},
                                     {"R4", 4, true},    {"R5", 5, false},   {"R6", 6, true},
                                     {"R7", 7, false},   {"R8", 15, true}};
  const Moment at{1797811962, 123};
  Feed(Frame(path, 0x03, 0xF0, "hi\r"), &at);
  Feed(Frame({}, 0x00 | (3 << 1) | (5 << 5) | 0x10, 0xCC, "\x80\x01")); // I, command, P
  Feed(
      Frame({}, 0x01 | (6 << 5) | 0x10, -1, "", {"EA4TST"}, {"G4TST", 0, true})); // RR, response, F
  Feed(Frame({}, 0x3F, -1, "", {"EA4TST"}, {"G4TST"}));                           // SABM, no C bits
  std::vector<json> objects = Objects();
  ASSERT_EQ(objects.size(), 4u);

  const json& ui = objects[0];
  EXPECT_EQ(ui["type"], "frame");
  EXPECT_EQ(ui["frame"], 1);
  EXPECT_EQ(ui["offset"], 2 + 10 * 7 + 1);
  EXPECT_EQ(ui["received"], "2026-12-21T00:12:42.123Z");
  EXPECT_EQ(ui["source"], "G4TST");
  EXPECT_EQ(ui["destination"], "EA4TST-1");
  ASSERT_EQ(ui["path"].size(), 8u);
  const char* calls[] = {"RELAY", "WIDE1-1", "WIDE2-2", "R4-4", "R5-5", "R6-6", "R7-7", "R8-15"};
  for (size_t n = 0; n < path.size(); ++n) {
    SCOPED_TRACE(calls[n]);
    EXPECT_EQ(ui["path"][n]["call"], calls[n]);
    EXPECT_EQ(ui["path"][n]["h"], path[n].Bit7);
  }
  EXPECT_EQ(ui["frame_type"], "UI");
  EXPECT_EQ(ui["control"], 3);
  EXPECT_EQ(ui["cr"], "C");
  EXPECT_TRUE(ui["pf"].is_null());
  EXPECT_TRUE(ui["ns"].is_null());
  EXPECT_TRUE(ui["nr"].is_null());
  EXPECT_EQ(ui["pid"], 0xF0);
  EXPECT_EQ(ui["info_text"], "hi\r");
  EXPECT_EQ(ui["info_hex"], "68690d");

  const json& i = objects[1];
  EXPECT_TRUE(i["received"].is_null());
  EXPECT_EQ(i["frame_type"], "I");
  EXPECT_EQ(i["cr"], "C");
  EXPECT_EQ(i["pf"], "P");
  EXPECT_EQ(i["ns"], 3);
  EXPECT_EQ(i["nr"], 5);
  EXPECT_EQ(i["pid"], 0xCC);
  EXPECT_TRUE(i["info_text"].is_null()); // 80 is not printable
  EXPECT_EQ(i["info_hex"], "8001");
  EXPECT_EQ(i["path"], json::array());

  const json& rr = objects[2];
  EXPECT_EQ(rr["frame_type"], "RR");
  EXPECT_EQ(rr["cr"], "R");
  EXPECT_EQ(rr["pf"], "F");
  EXPECT_TRUE(rr["ns"].is_null());
  EXPECT_EQ(rr["nr"], 6);
  EXPECT_TRUE(rr["pid"].is_null());

  const json& sabm = objects[3];
  EXPECT_EQ(sabm["frame_type"], "C");
  EXPECT_TRUE(sabm["cr"].is_null());
  EXPECT_TRUE(sabm["pf"].is_null());
  EXPECT_TRUE(sabm["nr"].is_null());
  EXPECT_TRUE(sabm["pid"].is_null());
  EXPECT_EQ(sabm["frame"], 4);
}

// A frame without a PID field has its information field right after the control byte:
// the byte the decoder takes in the PID's place is the field's first (unescaped, when it
// was a FESC), unless it is the closing FEND.
TEST_P(JsonLinesTest, FrameWithoutPidKeepsItsWholeInformationField) {
  Feed(Frame({}, 0x97, -1, "\x01\x02\x03", {"EA4TST"}, {"G4TST", 0, true})); // FRMR, F
  Feed(Frame({}, 0x87, -1, "\xC0\xDBz", {"EA4TST"}, {"G4TST", 0, true}));    // FRMR, FESC first
  Feed(Frame({}, 0x01, -1, "", {"EA4TST"}, {"G4TST", 0, true}));             // RR, FEND as PID
  std::vector<json> objects = Objects();
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0]["frame_type"], "FRMR");
  EXPECT_TRUE(objects[0]["pid"].is_null());
  EXPECT_EQ(objects[0]["info_hex"], "010203");
  EXPECT_TRUE(objects[0]["info_text"].is_null());
  EXPECT_EQ(objects[1]["info_hex"], "c0db7a");
  EXPECT_EQ(objects[2]["frame_type"], "RR");
  EXPECT_EQ(objects[2]["info_hex"], "");
  EXPECT_EQ(objects[2]["info_text"], "");
}

TEST_P(JsonLinesTest, EscapeErrorsAndWodRecordsFollowTheirFrame) {
  std::string bad = "\xC0" + std::string(1, '\0') + EncodeAddressField({"CQ"}, {"G4TST"}) +
                    "\x03\xF0"
                    "a\xDB\x41"
                    "b\xC0";
  Feed(bad);
  std::string wod("\x01\x00\x00\x00\x0A\x0B\x0C\x0D\x0E\x0F", 10);
  wod += std::string("\x00\x01\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 10);
  wod += std::string("\x02\x00\x00\x01\x07\x08", 6); // an unfinished record with two values
  Feed(UiFrame("WOD", "VESKA", wod));
  std::vector<json> objects = Objects();
  ASSERT_EQ(objects.size(), 6u) << json(objects).dump();
  EXPECT_EQ(objects[0]["type"], "frame");
  EXPECT_EQ(objects[0]["info_text"], "aAb");
  EXPECT_EQ(objects[1], json({{"type", "kiss_escape_error"},
                              {"frame", 1},
                              {"offset", bad.find('\x41')},
                              {"byte", 0x41}}));
  EXPECT_EQ(objects[2]["type"], "frame");
  EXPECT_EQ(objects[2]["destination"], "WOD");
  EXPECT_EQ(
      objects[3],
      json({{"type", "wod"}, {"frame", 2}, {"record", 1}, {"values", {10, 11, 12, 13, 14, 15}}}));
  EXPECT_EQ(objects[4]["record"], 256);
  EXPECT_EQ(objects[4]["values"], json({255, 255, 255, 255, 255, 255}));
  EXPECT_EQ(objects[5]["record"], 2 + 16777216);
  EXPECT_EQ(objects[5]["values"], json({7, 8}));
}

// The page's numbers are the CSV row's cells read as numbers; the TIME text is its TIME.
TEST_P(JsonLinesTest, PageRoundTripsTheCsvRow) {
  const Moment at{1797811962, 5};
  Feed(UiFrame("TIME", "VESKA", "PHT: 21/12/26 00:12:40\r\n"));
  for (int value : {0, 255, 137}) {
    std::string tlm = "T417";
    for (int k = 0; k < 61; ++k)
      tlm += std::string{static_cast<char>(0x40 + k), static_cast<char>((value + 7 * k) & 0xFF)};
    Feed(UiFrame("TLM", "VESKA", tlm), &at);
  }
  std::vector<json> objects = Objects();
  std::vector<json> pages;
  for (const json& object : objects)
    if (object["type"] == "page") pages.push_back(object);
  ASSERT_EQ(pages.size(), 3u);
  ASSERT_EQ(CsvRows.size(), 3u);
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(p);
    const json& page = pages[p];
    std::vector<std::string> cells;
    std::istringstream row(CsvRows[p].substr(0, CsvRows[p].size() - 2));
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 2u + 61 + 2);
    EXPECT_EQ(page["page"], std::stoi(cells[0]));
    EXPECT_EQ(page["time"], cells[1]);
    EXPECT_EQ(page["received"], "2026-12-21T00:12:42.005Z");
    EXPECT_EQ(page["frame"], p + 2);
    ASSERT_EQ(page["channels"].size(), 61u);
    for (int k = 0; k < 61; ++k) {
      const json& channel = page["channels"][k];
      EXPECT_EQ(channel["channel"], k);
      std::string label(CalibrationTable[k].Label);
      EXPECT_EQ(channel["label"], label.substr(0, label.find_last_not_of(' ') + 1));
      EXPECT_EQ(channel["unit"], std::string(CalibrationTable[k].Unit.substr(1, 1)));
      char shown[32];
      std::snprintf(shown, sizeof shown, "%.3f", channel["reading"].get<double>());
      EXPECT_EQ(std::stod(cells[2 + k]), channel["reading"].get<double>()) << cells[2 + k];
      // -0.000 reads as 0; the digits are the same.
      EXPECT_EQ(std::stod(shown), std::stod(cells[2 + k]));
    }
    EXPECT_EQ(page["bat_ch_cur"].get<double>(), std::stod(cells[63]));
    EXPECT_EQ(page["total_array_c"].get<double>(), std::stod(cells[64]));
  }
}

std::vector<std::string> TakenObjects; // what a writer of its own handed over
JsonLinesRecord OwnWriter;
void TakeOwnObject(std::string_view object) {
  TakenObjects.emplace_back(object);
}
void TakeEventTwice(const DecoderEvent& event) {
  TakeJsonLinesEvent(event);
  TakeJsonLinesEventInto(OwnWriter, event);
}

// A writer of its own, on the same events, hands over the very objects the file gets.
TEST_P(JsonLinesTest, AWriterOfItsOwnTakesTheSameObjects) {
  OwnWriter = {};
  OwnWriter.TakeObject = TakeOwnObject;
  TakenObjects.clear();
  DecoderEventSlot = TakeEventTwice;
  const Moment at{1797811962, 5};
  Feed("\xC0" + std::string(1, '\0') + EncodeAddressField({"CQ"}, {"G4TST"}) + "\x03\xF0" +
       "<script>\xDB\x41\"\xC0");
  Feed(UiFrame("WOD", "VESKA", std::string("\x01\x00\x00\x00\x0A\x0B\x0C\x0D\x0E\x0F", 10)));
  std::string tlm = "T417";
  for (int k = 0; k < 61; ++k) tlm += std::string{'\x40', static_cast<char>(k)};
  Feed(UiFrame("TLM", "VESKA", tlm), &at);
  const std::vector<json> objects = Objects();
  ASSERT_EQ(objects.size(), 6u);
  ASSERT_EQ(TakenObjects.size(), objects.size());
  for (size_t k = 0; k < objects.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(TakenObjects[k].find('\n'), std::string::npos);
    EXPECT_EQ(json::parse(TakenObjects[k]), objects[k]);
  }
}

// A stream that ends inside a frame still gives that frame, as far as it came.
TEST_P(JsonLinesTest, AFrameCutByTheEndOfTheStream) {
  std::string frame = UiFrame("CQ", "G4TST", "partial text");
  Feed(frame.substr(0, frame.size() - 5));
  std::vector<json> objects = Objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["info_text"], "partial ");
}

} // namespace

namespace {

// The rows where the writer's own rules could slip: both C bits, a tab in the text, a
// TIME text that is not UTF-8 (in the screen's glyphs), DEL and C1 controls from the air
// (escaped, so that they never reach a terminal), a WOD record cut right after its fifth
// byte.
TEST_P(JsonLinesTest, TheWritersOwnRules) {
  const Station both = {"G4TST", 0, true};
  Feed(Frame({}, 0x03 | 0x10, 0xF0, "a\tb", {"EA4TST", 0, true}, both)); // UI, C and P
  Feed(UiFrame("TIME", "VESKA", "PHT \xFF\xFE\x7F\xC2\x9B 1\r\n"));
  std::string tlm = "T417";
  for (int k = 0; k < 61; ++k) tlm += std::string{'@', static_cast<char>(k)};
  Feed(UiFrame("TLM", "VESKA", tlm));
  Feed(UiFrame("CQ", "VESKA", "del \x7F c1 \xC2\x9D end"));
  Feed(UiFrame("WOD", "VESKA", std::string("\x05\x00\x00\x00\x2A", 5)));
  std::vector<json> objects = Objects();
  ASSERT_EQ(objects.size(), 7u);
  EXPECT_EQ(objects[0]["cr"], "C");
  EXPECT_EQ(objects[0]["pf"], "P");
  EXPECT_EQ(objects[0]["info_text"], "a\tb");
  ASSERT_EQ(objects[3]["type"], "page");
  // The one text form of air text: FF, FE the screen's blank and square, C2 9B its glyphs
  // too, DEL a visible escape.
  EXPECT_EQ(objects[3]["time"], "PHT \u00A0\u25A0\\x7f\u252C\u00A2 1");
  EXPECT_EQ(objects[5]["destination"], "WOD");
  EXPECT_EQ(objects[6], json({{"type", "wod"}, {"frame", 5}, {"record", 5}, {"values", {42}}}));

  // The written text: no DEL and no C1 control in it, however the text came.
  std::rewind(Out);
  std::string all;
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, Out)) > 0;) all.append(buffer, n);
  EXPECT_EQ(all.find('\x7F'), std::string::npos);
  EXPECT_EQ(all.find("\xC2\x9D"), std::string::npos);
  EXPECT_EQ(objects[4]["info_text"], nullptr); // not printable ASCII: the hex only
  EXPECT_EQ(AppendedJsonString("del \x7F c1 \xC2\x9D end"), "\"del \\u007f c1 \\u009d end\"");
}

INSTANTIATE_TEST_SUITE_P(HereOrBeside, JsonLinesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Beside" : "Here";
                         });

} // namespace
