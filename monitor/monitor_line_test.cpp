// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor line character for character, where it goes in each mode, the dispatch on
// the destination call, the foreign-telemetry notice and the heard list.
#include "monitor/monitor_line.h"

#include <algorithm>
#include <random>
#include <vector>

#include "monitor/decoder_test_support.h"
#include "platform/console/keyboard.h"

namespace {

class MonitorLineTest : public DecoderWorld {
protected:
  // The frame fed as a replay; the monitor line as the .ASC capture got it.
  std::string LineOf(const std::string& frame) {
    OpenAsc();
    FeedReplay(frame);
    std::string asc = AscBytes();
    size_t start = asc.find("\r\n") + 2;
    return asc.substr(start, asc.find("\r\n", start) - start);
  }
};

const std::string Stamp(TestStamp);

TEST_F(MonitorLineTest, LinesOfATableOfFrames) {
  const Station cq{"CQ"}, cqCommand{"CQ", 0, true};
  const Station g4abc{"G4ABC"}, g4abcResponse{"G4ABC", 0, true};
  struct Case {
    const char* Name;
    std::string Frame;
    std::string Line;
  } cases[] = {
      {"UI to TLM, destination C",
       KissFrame(EncodeAddressField({"TLM", 0, true}, {"VESKA"}), 0x03, 0xF0),
       "VESKA->TLM: <PID: AX.25> " + Stamp + " <UI C>: "},
      {"I 3/5 command with poll", KissFrame(EncodeAddressField(cqCommand, g4abc), 0xB6, 0xF0),
       "G4ABC->CQ: <PID: AX.25> " + Stamp + " <I C P S3 R5>: "},
      {"RR response with final", KissFrame(EncodeAddressField(cq, g4abcResponse), 0x51, -1),
       "G4ABC->CQ: " + Stamp + " <RR R F R2>: "},
      {"RNR command", KissFrame(EncodeAddressField(cqCommand, g4abc), 0xE5, -1),
       "G4ABC->CQ: " + Stamp + " <RNR C R7>: "},
      {"REJ neither", KissFrame(EncodeAddressField(cq, g4abc), 0x09, -1),
       "G4ABC->CQ: " + Stamp + " <REJ R0>: "},
      {"DM response final", KissFrame(EncodeAddressField(cq, g4abcResponse), 0x1F, -1),
       "G4ABC->CQ: " + Stamp + " <DM R F>: "},
      {"SABM command poll", KissFrame(EncodeAddressField(cqCommand, g4abc), 0x3F, -1),
       "G4ABC->CQ: " + Stamp + " <C C P>: "},
      {"DISC command poll", KissFrame(EncodeAddressField(cqCommand, g4abc), 0x53, -1),
       "G4ABC->CQ: " + Stamp + " <D C P>: "},
      {"UA response final", KissFrame(EncodeAddressField(cq, g4abcResponse), 0x73, -1),
       "G4ABC->CQ: " + Stamp + " <UA R F>: "},
      {"FRMR response", KissFrame(EncodeAddressField(cq, g4abcResponse), 0x87, -1),
       "G4ABC->CQ: " + Stamp + " <FRMR R>: "},
      // Every unnumbered control byte of the table, the poll/final bit clear and set.
      {"UI 03h", KissFrame(EncodeAddressField(cq, g4abc), 0x03, -1),
       "G4ABC->CQ: " + Stamp + " <UI>: "},
      {"UI 13h", KissFrame(EncodeAddressField(cqCommand, g4abc), 0x13, -1),
       "G4ABC->CQ: " + Stamp + " <UI C P>: "},
      {"DM 0Fh", KissFrame(EncodeAddressField(cq, g4abcResponse), 0x0F, -1),
       "G4ABC->CQ: " + Stamp + " <DM R>: "},
      {"DM 1Fh", KissFrame(EncodeAddressField(cq, g4abc), 0x1F, -1),
       "G4ABC->CQ: " + Stamp + " <DM>: "},
      {"SABM 2Fh", KissFrame(EncodeAddressField(cqCommand, g4abc), 0x2F, -1),
       "G4ABC->CQ: " + Stamp + " <C C>: "},
      {"SABM 3Fh", KissFrame(EncodeAddressField(cq, g4abc), 0x3F, -1),
       "G4ABC->CQ: " + Stamp + " <C>: "},
      {"DISC 43h", KissFrame(EncodeAddressField(cqCommand, g4abc), 0x43, -1),
       "G4ABC->CQ: " + Stamp + " <D C>: "},
      {"DISC 53h", KissFrame(EncodeAddressField(cq, g4abc), 0x53, -1),
       "G4ABC->CQ: " + Stamp + " <D>: "},
      {"UA 63h", KissFrame(EncodeAddressField(cq, g4abcResponse), 0x63, -1),
       "G4ABC->CQ: " + Stamp + " <UA R>: "},
      {"UA 73h", KissFrame(EncodeAddressField(cq, g4abc), 0x73, -1),
       "G4ABC->CQ: " + Stamp + " <UA>: "},
      {"FRMR 87h", KissFrame(EncodeAddressField(cq, g4abc), 0x87, -1),
       "G4ABC->CQ: " + Stamp + " <FRMR>: "},
      {"FRMR 97h", KissFrame(EncodeAddressField(cq, g4abcResponse), 0x97, -1),
       "G4ABC->CQ: " + Stamp + " <FRMR R F>: "},
      // Every PID of the table, each label with its trailing blank.
      {"AX.25 PID", KissFrame(EncodeAddressField(cq, g4abc), 0x03, 0xF0),
       "G4ABC->CQ: <PID: AX.25> " + Stamp + " <UI>: "},
      {"IP PID", KissFrame(EncodeAddressField(cq, g4abc), 0x03, 0xCC),
       "G4ABC->CQ: <PID: IP> " + Stamp + " <UI>: "},
      {"ARP PID", KissFrame(EncodeAddressField(cq, g4abc), 0x03, 0xCD),
       "G4ABC->CQ: <PID: ARP> " + Stamp + " <UI>: "},
      {"TEXNET PID", KissFrame(EncodeAddressField(cq, g4abc), 0x03, 0xC3),
       "G4ABC->CQ: <PID: TEXNET> " + Stamp + " <UI>: "},
      {"unlisted U frame shows as I", KissFrame(EncodeAddressField(cq, g4abc), 0x23, -1),
       "G4ABC->CQ: " + Stamp + " <I S1 R1>: "},
      {"unlisted PID", KissFrame(EncodeAddressField(cq, g4abc), 0x03, 0x08),
       "G4ABC->CQ: " + Stamp + " <UI>: "},
      {"NET/ROM PID", KissFrame(EncodeAddressField(cq, g4abc), 0x03, 0xCF),
       "G4ABC->CQ: <PID: NETROM> " + Stamp + " <UI>: "},
      {"one repeater, repeated",
       KissFrame(EncodeAddressField(cq, g4abc, {{"RELAY", 3, true}}), 0x03, 0xF0),
       "G4ABC->CQ via RELAY-3*: <PID: AX.25> " + Stamp + " <UI>: "},
      {"one repeater, not repeated",
       KissFrame(EncodeAddressField(cq, g4abc, {{"RELAY"}}), 0x03, 0xF0),
       "G4ABC->CQ via RELAY: <PID: AX.25> " + Stamp + " <UI>: "},
      {"two repeaters",
       KissFrame(EncodeAddressField(cq, g4abc, {{"R1", 1, true}, {"R2", 2, true}}), 0x03, 0xF0),
       "G4ABC->CQ via R1-1: <PID: AX.25> " + Stamp + " <UI>: "},
      {"SSID 0 and 7", KissFrame(EncodeAddressField({"CQ", 7}, {"G4ABC", 0}), 0x03, 0xF0),
       "G4ABC->CQ-7: <PID: AX.25> " + Stamp + " <UI>: "},
      {"source C only", KissFrame(EncodeAddressField(cq, g4abcResponse), 0x13, 0xF0),
       "G4ABC->CQ: <PID: AX.25> " + Stamp + " <UI R F>: "},
      {"both C bits", KissFrame(EncodeAddressField(cqCommand, g4abcResponse), 0x13, 0xF0),
       "G4ABC->CQ: <PID: AX.25> " + Stamp + " <UI C P>: "},
      {"neither C bit", KissFrame(EncodeAddressField(cq, g4abc), 0x13, 0xF0),
       "G4ABC->CQ: <PID: AX.25> " + Stamp + " <UI>: "},
      // Found by fuzzing: an address field that ends in its first byte leaves no source
      // and no repeater call to show (the byte is also taken as the control byte).
      {"address field ended by its first byte", std::string("\xC0\x00\xF9\x00\xC0", 5),
       "->|: " + Stamp + " <REJ R7>: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetWorld();
    EXPECT_EQ(LineOf(c.Frame), c.Line);
  }
  for (int ssid = 10; ssid <= 15; ++ssid) {
    SCOPED_TRACE(ssid);
    ResetWorld();
    std::string frame =
        KissFrame(EncodeAddressField({"CQ", ssid}, {"G4ABC", ssid}, {{"RELAY", ssid}}), 0x03, 0xF0);
    std::string suffix = "-" + std::to_string(ssid);
    EXPECT_EQ(LineOf(frame), "G4ABC" + suffix + "->CQ" + suffix + " via RELAY" + suffix +
                                 ": <PID: AX.25> " + Stamp + " <UI>: ");
  }
}

// The line goes to the screen only outside a replay and the telemetry view; the .ASC
// capture gets it in every mode.
TEST_F(MonitorLineTest, ScreenAndAscByMode) {
  struct Case {
    const char* Name;
    bool Replay;
    bool View;
    bool OnScreen;
  } cases[] = {
      {"monitor", false, false, true},
      {"replay", true, false, false},
      {"telemetry view", false, true, false},
  };
  std::string header =
      "\xC0" + std::string(1, '\0') + EncodeAddressField({"CQ"}, {"G4ABC"}) + "\x03";
  std::string line = "G4ABC->CQ: <PID: AX.25> " + Stamp + " <UI>: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetWorld();
    OpenAsc();
    FeedReplay(header);
    FrameDecoder.PidText = MakeText("<PID: AX.25> ");
    ReplayActive = c.Replay;
    TelemetryView = c.View;
    HandleFrameHeader();
    EXPECT_EQ(View(ScreenRowText(1)), PaddedRow(c.OnScreen ? line : ""));
    EXPECT_EQ(RowsText(2, 2), "");
    EXPECT_TRUE(IsEmpty(MonitorLine));
    EXPECT_EQ(AscBytes(), "\r\n" + line + "\r\n");
  }
}

// In a replay only the .ASC takes the line, and it is composed in the file's buffer while
// that has room for any line, else as for the screen. Wherever the buffer stands, up to
// its end (where it is written out), the capture has the bytes of the monitor mode, where
// the screen takes the line too.
TEST_F(MonitorLineTest, TheAscLineIsTheSameWhereverTheBufferStands) {
  const std::string frames =
      KissFrame(EncodeAddressField({"CQ", 7, true}, {"G4ABC", 12}, {{"RELAY", 3, true}}), 0x03,
                0xF0, "hello") +
      KissFrame(EncodeAddressField({"CQ"}, {"G4ABC", 0, true}), 0x51, -1) +
      KissFrame(EncodeAddressField({"QST", 0, true}, {"EA4TST", 15}), 0xB6, 0xCC, "text") +
      KissFrame(EncodeAddressField({"CQ"}, {"N0CALL"}, {{"R1", 1, true}, {"R2", 2}}), 0x03, 0xF0);
  ResetWorld();
  OpenAsc();
  FeedLive(frames);
  const std::string monitor = AscBytes();
  for (const std::string& line :
       {"G4ABC-12->CQ-7 via RELAY-3*: <PID: AX.25> " + Stamp + " <UI C>: \r\nhello",
        "G4ABC->CQ: " + Stamp + " <RR R F R2>: ",
        "EA4TST-15->QST: <PID: IP> " + Stamp + " <I C P S3 R5>: \r\ntext",
        "N0CALL->CQ via R1-1: <PID: AX.25> " + Stamp + " <UI>: "})
    EXPECT_NE(monitor.find("\r\n" + line + "\r\n"), std::string::npos) << line;
  std::vector<uint32_t> fills{0};
  for (uint32_t free = 0; free <= 2400; ++free)
    if (free <= 400 || free >= 2200) fills.push_back(FileBufferSize - free);
  for (uint32_t filled : fills) {
    SCOPED_TRACE(filled);
    ResetWorld();
    OpenAsc();
    const std::string filler(filled, '.');
    WriteFileText(CaptureSet.AscFile, std::string_view(filler));
    FeedReplay(frames);
    // Never more in the buffer than it holds: a line composed there must have had room.
    ASSERT_LE(BufferRoom(CaptureSet.AscFile), static_cast<uint32_t>(FileBufferSize));
    const std::string asc = AscBytes();
    ASSERT_EQ(asc.size(), filler.size() + monitor.size());
    ASSERT_EQ(asc.substr(0, filler.size()), filler);
    ASSERT_EQ(asc.substr(filler.size()), monitor);
  }
}

// Random calls, SSIDs, C/H bits and repeater paths, built by the encoder, come back as
// the calls and SSIDs they were built from.
TEST_F(MonitorLineTest, EncodedFramesDecodeToTheirCallsAndSsids) {
  std::mt19937 random(20240611);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  auto station = [&] {
    Station s;
    int length = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < length; ++i) s.Call += alphabet[random() % alphabet.size()];
    s.Ssid = static_cast<int>(random() % 16);
    s.Bit7 = random() % 2 == 1;
    return s;
  };
  auto suffix = [](int ssid) { return ssid == 0 ? std::string() : "-" + std::to_string(ssid); };
  auto padded = [](std::string call) {
    call.resize(6, ' ');
    return call;
  };
  for (int n = 0; n < 300; ++n) {
    Station destination = station(), source = station();
    std::vector<Station> repeaters(random() % 4);
    for (Station& r : repeaters) r = station();
    uint8_t control = random() % 2 ? 0x13 : 0x03;
    SCOPED_TRACE(n);

    std::string expected =
        source.Call + suffix(source.Ssid) + "->" + destination.Call + suffix(destination.Ssid);
    if (!repeaters.empty()) expected += " via " + repeaters[0].Call + suffix(repeaters[0].Ssid);
    if (repeaters.size() == 1 && repeaters[0].Bit7) expected += "*";
    expected += ": <PID: AX.25> " + Stamp + " <UI";
    if (destination.Bit7)
      expected += control & 0x10 ? " C P" : " C";
    else if (source.Bit7)
      expected += control & 0x10 ? " R F" : " R";
    expected += ">: ";
    std::string calls = padded(destination.Call) + padded(source.Call);
    for (const Station& r : repeaters) calls += padded(r.Call);

    ResetWorld();
    OpenAsc();
    std::string frame =
        KissFrame(EncodeAddressField(destination, source, repeaters), control, 0xF0);
    FeedReplay(frame.substr(0, frame.size() - 1)); // up to the information field
    const FrameDecoderRecord& d = FrameDecoder;
    EXPECT_EQ(View(d.AddressText), calls);
    EXPECT_EQ(d.SsidCodes[1], 0x30 + destination.Ssid);
    EXPECT_EQ(d.SsidCodes[2], 0x30 + source.Ssid);
    for (size_t i = 0; i < repeaters.size(); ++i) // the monitor line masks the first only
      EXPECT_EQ(d.SsidCodes[3 + i],
                0x30 + repeaters[i].Ssid + (i > 0 && repeaters[i].Bit7 ? 0x40 : 0));
    FeedReplay("\xC0");
    EXPECT_EQ(AscBytes(), "\r\n" + expected + "\r\n\r\n");
  }
}

TEST_F(MonitorLineTest, DestinationSwitchesItsCollector) {
  struct Case {
    const char* Name;
    std::string Destination;
    bool Tlm, Time, Wod, Wodch;
  } cases[] = {
      {"TLM", "TLM", true, false, false, false},
      {"TLM-1 as TLM", "TLM", true, false, false, false},
      {"TIME", "TIME", false, true, false, false},
      {"WOD", "WOD", false, false, true, false},
      {"WODCH", "WODCH", false, false, false, true},
      {"lower case tlm", "tlm", false, false, false, false},
      {"TLMX", "TLMX", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetWorld();
    Assign(TimeText, "old time");
    Assign(WodchText, "old wodch");
    int ssid = std::string(c.Name) == "TLM-1 as TLM" ? 1 : 0;
    FeedReplay(
        KissFrame(EncodeAddressField({c.Destination, ssid}, {"N0CALL"}), 0x03, 0xF0).substr(0, 18));
    const CollectorRecord& k = Collectors;
    EXPECT_EQ(k.CollectTlm, c.Tlm);
    EXPECT_EQ(k.CollectTime, c.Time);
    EXPECT_EQ(k.CollectWod, c.Wod);
    EXPECT_EQ(k.CollectWodch, c.Wodch);
    EXPECT_EQ(IsEmpty(TimeText), c.Time);
    EXPECT_EQ(IsEmpty(WodchText), c.Wodch);
    FeedReplay("\xC0");
    EXPECT_FALSE(k.CollectTlm || k.CollectTime || k.CollectWod || k.CollectWodch);
  }
}

TEST_F(MonitorLineTest, TelemetryViewTakesTlmFromVeskaOnly) {
  TelemetryView = true;
  FeedReplay(KissFrame(EncodeAddressField({"TLM"}, {"VESKA"}), 0x03, 0xF0).substr(0, 18));
  EXPECT_TRUE(Collectors.CollectTlm);
  EXPECT_FALSE(ReplayAbort);
  EXPECT_EQ(RowsText(14, 14), "");
}

// During a replay the notice asks for a key and stops the replay; live it ends the mode.
TEST_F(MonitorLineTest, ForeignTelemetryNotice) {
  std::string header =
      "\xC0" + std::string(1, '\0') + EncodeAddressField({"TLM"}, {"N0CALL"}) + "\x03";
  const std::string notice = "Sorry this version support VESKA only... Press any key.";

  TelemetryView = true;
  PushKeyCodes("x");
  FeedReplay(header + "\xF0");
  EXPECT_EQ(RowsText(14, 14), std::string(12, ' ') + notice);
  EXPECT_EQ(Console.CursorRow, 14);
  EXPECT_FALSE(KeyWaiting());
  EXPECT_FALSE(Collectors.CollectTlm);
  EXPECT_TRUE(ReplayAbort);
  EXPECT_TRUE(TelemetryView); // the replay ends the view itself
  EXPECT_EQ(EndModeRuns, 0);
  EXPECT_EQ(View(HeardList), "N0CALL ");

  ResetWorld();
  TelemetryView = true;
  PushKeyCodes(std::string("\0\x44", 2)); // an extended key: both codes go
  FeedReplay(header);
  FrameDecoder.PidText = MakeText("<PID: AX.25> ");
  HandleFrameHeader();
  EXPECT_FALSE(KeyWaiting());
  EXPECT_FALSE(Collectors.CollectTlm);
  EXPECT_FALSE(ReplayAbort);
  EXPECT_EQ(EndModeRuns, 1); // live, the notice ends the mode
  EXPECT_EQ(View(HeardList), "N0CALL ");
}

TEST_F(MonitorLineTest, HeardListNewestFirstEachCallOnce) {
  struct Case {
    const char* Name;
    std::vector<Station> Sources;
    std::string List;
  } cases[] = {
      {"newest first", {{"G4ABC"}, {"N0CALL"}}, "N0CALL G4ABC "},
      {"once whatever the SSID",
       {{"G4ABC", 1}, {"N0CALL"}, {"G4ABC", 7}, {"G4ABC"}},
       "N0CALL G4ABC "},
      {"inside a listed call", {{"VESKA"}, {"ESK"}}, "VESKA "},
      {"containing a listed call", {{"ESK"}, {"VESKA"}}, "VESKA ESK "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetWorld();
    for (const Station& s : c.Sources)
      FeedReplay(KissFrame(EncodeAddressField({"CQ"}, s), 0x03, 0xF0));
    EXPECT_EQ(View(HeardList), c.List);
  }

  // A field that ends with the destination has no source; nothing is added.
  ResetWorld();
  Assign(HeardList, "G4ABC ");
  FeedReplay("\xC0" + std::string(1, '\0') + EncodeAddress({"CQ"}, true) + "\x03\xF0\xC0");
  EXPECT_EQ(View(HeardList), "G4ABC ");
}

// The test for a listed call looks at sixteen places at once; a call must be found at
// every place of a full list, the last ones included, and a call that only matches at its
// first and last characters, or runs past the list's end, is not there.
TEST_F(MonitorLineTest, HeardListFindsACallAtEveryPlace) {
  const std::string call = "G4ABC";
  for (size_t place = 0; place + call.size() <= 255; ++place) {
    SCOPED_TRACE(place);
    ResetWorld();
    std::string list(255, '.');
    list.replace(place, call.size(), call);
    Assign(HeardList, list);
    FeedReplay(KissFrame(EncodeAddressField({"CQ"}, {call}), 0x03, 0xF0));
    EXPECT_EQ(View(HeardList), list);
  }
  const struct {
    const char* Name;
    std::string List;
  } absent[] = {
      {"first and last characters only", std::string(100, '.') + "G4XYC" + std::string(150, '.')},
      {"cut at the list's end", std::string(251, '.') + "G4AB"},
  };
  for (const auto& c : absent) {
    SCOPED_TRACE(c.Name);
    ResetWorld();
    Assign(HeardList, c.List);
    FeedReplay(KissFrame(EncodeAddressField({"CQ"}, {call}), 0x03, 0xF0));
    EXPECT_EQ(View(HeardList), (call + " " + c.List).substr(0, 255));
  }
  // The characters past the list's length are not part of it.
  ResetWorld();
  Assign(HeardList, "G4ABC");
  HeardList.Length = 4;
  FeedReplay(KissFrame(EncodeAddressField({"CQ"}, {call}), 0x03, 0xF0));
  EXPECT_EQ(View(HeardList), "G4ABC G4AB");
}

// Random sources from a small alphabet, half of them a piece of a call already listed
// (itself, or a call inside it, at any place of the list), against the rule written with
// std::string::find: newest first, each call and a blank, a call found anywhere in the
// list not added again, the first 255 characters kept.
TEST_F(MonitorLineTest, HeardListAgreesWithAPlainSearch) {
  std::mt19937 random(1990);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  for (int run = 0; run < 40; ++run) {
    ResetWorld();
    std::string model;
    std::vector<std::string> listed; // the model's calls, the last one perhaps cut
    for (int frame = 0; frame < 300; ++frame) {
      std::string call;
      if (listed.empty() || below(2) == 0) {
        for (size_t n = 3 + below(4); n > 0; --n) call += "AB7"[below(3)];
      } else {
        // Half of them from the oldest call, which only the list's far end holds.
        const std::string& whole = below(2) == 0 ? listed.back() : listed[below(listed.size())];
        const size_t from = below(whole.size());
        call = whole.substr(from, 1 + below(whole.size() - from));
      }
      FeedReplay(
          KissFrame(EncodeAddressField({"CQ"}, {call, static_cast<int>(below(16))}), 0x03, 0xF0));
      if (model.find(call) == std::string::npos) model = (call + " " + model).substr(0, 255);
      ASSERT_EQ(View(HeardList), model) << "run " << run << ", frame " << frame << ": " << call;
      listed.clear();
      for (size_t at = 0; at < model.size();) {
        const size_t end = std::min(model.find(' ', at), model.size());
        listed.push_back(model.substr(at, end - at));
        at = end + 1;
      }
    }
    EXPECT_EQ(HeardList.Length, 255) << "run " << run;
  }
}

TEST_F(MonitorLineTest, HeardListKeepsItsFirst255Characters) {
  std::string all;
  for (int i = 0; i < 60; ++i) {
    std::string call = "K" + std::to_string(10000 + i);
    FeedReplay(KissFrame(EncodeAddressField({"CQ"}, {call}), 0x03, 0xF0));
    all = call + " " + all;
    ASSERT_LE(HeardList.Length, 255);
    EXPECT_EQ(View(HeardList), all.substr(0, 255));
  }
  EXPECT_EQ(HeardList.Length, 255);
}

} // namespace
