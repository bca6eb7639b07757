// SPDX-License-Identifier: GPL-3.0-or-later
// The KISS deframer and the AX.25 header decoder, checked on the exact bytes of the
// .RAW and .ASC captures and on the cells of the headless screen.
#include "monitor/frame_decoder.h"

#include <malloc.h>

#include <functional>
#include <random>

#include "monitor/decoder_test_support.h"

namespace {

struct ReplayResult;

class FrameDecoderTest : public DecoderWorld {
protected:
  // The stream replayed with its .RAW (and the .ASC, the .WOD), one byte at a time through
  // DecodeByte when nextBuffer is empty, else through DecodeReplayBytes in buffers of
  // the sizes nextBuffer gives, resumed in the same buffer after each stop as the replay does.
  ReplayResult Replay(const std::string& stream, bool asc, bool wod,
                      const std::function<size_t()>& nextBuffer);
  uint32_t AscFill = 0; // bytes in the .ASC's buffer before the replay
};

// The captures a replay run is checked with: without the .WOD a WOD frame's bytes are
// plain ones of the run too.
struct CaptureChoice {
  const char* Name;
  bool Asc, Wod;
};
constexpr CaptureChoice CaptureChoices[] = {
    {"with the .ASC", true, false},
    {"without the .ASC", false, false},
    {"with the .ASC and the .WOD", true, true},
};

const std::string VeskaToCq = EncodeAddressField({"CQ"}, {"VESKA"});
const std::string VeskaLine = "VESKA->CQ: <PID: AX.25> " + std::string(TestStamp) + " <UI>: ";

TEST_F(FrameDecoderTest, WholeFrameReachesScreenAscAndRaw) {
  OpenRaw();
  OpenAsc();
  std::string bytes = "\xC0" + std::string(1, '\0') + VeskaToCq +
                      "\x03\xF0"
                      "Hi\r\xC0";
  FeedLive(bytes);
  EXPECT_EQ(View(ScreenRowText(2)), PaddedRow(VeskaLine));
  EXPECT_EQ(RowsText(3, 5), "Hi||");
  EXPECT_EQ(RowsText(1, 1), "");
  EXPECT_EQ(Console.CursorRow, 5);
  EXPECT_EQ(Console.CursorColumn, 1);
  EXPECT_EQ(AscBytes(), "\r\n" + VeskaLine + "\r\nHi\r\n\r\n");
  EXPECT_EQ(RawBytes(), bytes);
}

TEST_F(FrameDecoderTest, InformationFieldEscapesAndControlCharacters) {
  struct Case {
    const char* Name;
    std::string Info;   // bytes of the information field as sent
    std::string Screen; // rows 3 and 4
    std::string Asc;    // the information bytes in the .ASC capture
    std::string Kept;   // what the TIME collector received
    uint64_t Errors;    // KISS escape errors counted
  } cases[] = {
      {"TFEND and TFESC", "\xDB\xDC\xDB\xDD", "\xC0\xDB|", "\xC0\xDB", "\xC0\xDB", 0},
      {"bad escape", "\xDB\x41", "ERROR en PROTOCOLO KISS|A", "A", "A", 1},
      {"FESC FESC is one bad escape", "\xDB\xDB\x41", "ERROR en PROTOCOLO KISS|A", "A", "A", 1},
      {"BEL", "a\x07z", "a^Gz|", "a\x07z", "a\x07z", 0},
      {"CR gets LF", "a\rb", "a|b", "a\r\nb", "a\rb", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetWorld();
    OpenAsc();
    std::string addresses = EncodeAddressField({"TIME"}, {"VESKA"});
    FeedLive(std::string("\xC0", 1) + '\0' + addresses + "\x03\xF0" + c.Info);
    EXPECT_EQ(RowsText(3, 4), c.Screen);
    EXPECT_EQ(View(TimeText), c.Kept);
    EXPECT_EQ(DecoderCounts.EscapeErrors, c.Errors);
    FeedLive("\xC0");
    EXPECT_EQ(AscBytes(), "\r\nVESKA->TIME: <PID: AX.25> " + std::string(TestStamp) +
                              " <UI>: \r\n" + c.Asc + "\r\n");
  }
}

TEST_F(FrameDecoderTest, ReplayShowsOnlyTheKissError) {
  OpenAsc();
  FeedReplay("\xC0" + std::string(1, '\0') + VeskaToCq +
             "\x03\xF0"
             "\xDB\x41\xC0");
  EXPECT_EQ(RowsText(1, 3), "ERROR en PROTOCOLO KISS||");
  EXPECT_EQ(AscBytes(), "\r\n" + VeskaLine + "\r\nA\r\n");
}

// A frame without a PID field takes its closing FEND as the PID; a next frame that does
// not open with its own FEND is then text of the first.
TEST_F(FrameDecoderTest, FrameWithoutPidTakesItsFendAsPid) {
  OpenAsc();
  std::string rr = KissFrame(VeskaToCq, 0x01, -1);
  std::string next = KissFrame(VeskaToCq, 0x03, 0xF0, "x").substr(1); // no opening FEND
  FeedReplay(rr + next);
  std::string rrLine = "VESKA->CQ: " + std::string(TestStamp) + " <RR R0>: ";
  EXPECT_EQ(AscBytes(), "\r\n" + rrLine + "\r\n" + next.substr(0, next.size() - 1) + "\r\n");
}

TEST_F(FrameDecoderTest, TwoFendsEndTwoLinesAndShowNoHeader) {
  OpenAsc();
  FeedLive("\xC0\xC0");
  EXPECT_EQ(Console.CursorRow, 3);
  EXPECT_EQ(RowsText(1, 2), "|");
  EXPECT_EQ(AscBytes(), "\r\n\r\n");
}

// The first byte after a FEND is the KISS type byte: the port in its high nibble, the
// command in its low one. Data frames of every port decode alike; a command frame is
// nothing up to its FEND, and the .RAW capture keeps every byte either way.
TEST_F(FrameDecoderTest, KissTypeByteCarriesThePortAndTheCommand) {
  const std::string frame = KissFrame(VeskaToCq, 0x03, 0xF0, "Hi"); // type byte 00
  auto withType = [&](uint8_t type) {
    std::string out = frame;
    out[1] = static_cast<char>(type);
    return out;
  };
  const std::string shown = "\r\n" + VeskaLine + "\r\nHi\r\n";
  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Asc;
  } cases[] = {
      {"port 0", withType(0x00), shown},
      {"port 1", withType(0x10), shown},
      {"port 15", withType(0xF0), shown},
      {"TXDELAY to port 0", withType(0x01), "\r\n\r\n"},
      {"SETHW of port 2", withType(0x26), "\r\n\r\n"},
      {"return", withType(0xFF), "\r\n\r\n"},
      {"FESC as type", withType(0xDB), "\r\n\r\n"},
      {"command, then data", withType(0x01) + frame.substr(1), "\r\n\r\n" + shown.substr(2)},
      {"FEND FEND before the type", "\xC0" + frame, "\r\n" + shown},
      // Only the first byte is the type byte: a second zero still opens no address group.
      {"zero after the type", "\xC0" + std::string(2, '\0') + frame.substr(2), shown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetWorld();
    OpenRaw();
    OpenAsc();
    FeedLive(c.Bytes);
    EXPECT_EQ(AscBytes(), c.Asc);
    EXPECT_EQ(RawBytes(), c.Bytes);
    EXPECT_EQ(IsEmpty(HeardList), c.Asc.find("VESKA") == std::string::npos);
  }
}

// Before the first FEND since the start a TNC may still be in command mode: its echoes
// and prompts are no frame, and only the .RAW capture holds them. Here the answers Dire
// Wolf gives to the three start-up texts, and a TNC echoing them with a prompt.
TEST_F(FrameDecoderTest, BytesBeforeTheFirstFendAreNoFrame) {
  const std::string frame = KissFrame(VeskaToCq, 0x03, 0xF0, "ok");
  struct Case {
    const char* Name;
    std::string Chatter;
  } cases[] = {
      {"Dire Wolf's answers", "\r\ncmd:\r\ncmd:\r\ncmd:"},
      {"echo and prompt", "\x03KISS ON\r\nRESTART\r\n\x1b@K\r\ncmd:"},
      {"an escape, a zero, a header", std::string("\xDB\x41\0\x03\xF0", 5) + VeskaToCq},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetWorld();
    OpenRaw();
    OpenAsc();
    FeedLive(c.Chatter);
    EXPECT_EQ(RowsText(1, 2), "|");
    EXPECT_EQ(Console.CursorRow, 1);
    EXPECT_TRUE(IsEmpty(HeardList));
    FeedLive(frame);
    EXPECT_EQ(View(ScreenRowText(2)), PaddedRow(VeskaLine));
    EXPECT_EQ(RowsText(3, 4), "ok|");
    EXPECT_EQ(AscBytes(), "\r\n" + VeskaLine + "\r\nok\r\n");
    EXPECT_EQ(RawBytes(), c.Chatter + frame);
    EXPECT_EQ(View(HeardList), "VESKA ");
  }
}

// The same holds for a replay that the program starts before any FEND came in.
TEST_F(FrameDecoderTest, ReplayedChatterBeforeTheFirstFendIsNoFrame) {
  OpenAsc();
  FeedReplay("lo world\r");
  EXPECT_EQ(FrameDecoder.AddressText.Length, 0);
  FeedReplay(KissFrame(VeskaToCq, 0x03, 0xF0, "ok"));
  EXPECT_EQ(AscBytes(), "\r\n" + VeskaLine + "\r\nok\r\n");
}

// Twelve addresses: SSID bytes past the table are dropped, nothing next to it changes.
// A field without any end bit runs on until FEND and keeps 255 call characters.
TEST_F(FrameDecoderTest, LongAddressFieldsStayInsideTheirTables) {
  std::vector<Station> repeaters;
  for (int i = 0; i < 10; ++i) repeaters.push_back({"R" + std::to_string(i), 9, true});
  FeedReplay("\xC0" + std::string(1, '\0') +
             EncodeAddressField({"CQ", 1}, {"VESKA", 2}, repeaters) + "\x03\xF0");
  const FrameDecoderRecord& d = FrameDecoder;
  EXPECT_EQ(d.SsidCodes[1], 0x31);
  EXPECT_EQ(d.SsidCodes[2], 0x32);
  EXPECT_EQ(d.SsidCodes[3], 0x39); // the monitor line took its H bit off
  for (int i = 4; i <= SsidTableSize; ++i) EXPECT_EQ(d.SsidCodes[i], 0x39 | 0x40) << i;
  EXPECT_TRUE(IsEmpty(d.DigiMark));
  EXPECT_EQ(View(d.ControlText), "UI");
  EXPECT_EQ(d.AddressText.Length, 12 * 6);

  FeedReplay(std::string("\xC0", 2) + std::string(400, static_cast<char>('A' << 1)));
  EXPECT_FALSE(d.AddressDone);
  EXPECT_EQ(d.AddressText.Length, 255);
  FeedReplay("\xC0");
  EXPECT_EQ(d.AddressText.Length, 0);
  EXPECT_EQ(d.AddressNumber, 1u);
}

TEST_F(FrameDecoderTest, SteadyDecodingAllocatesNothing) {
  OpenRaw();
  OpenAsc();
  OpenWod();
  std::string stream;
  for (int i = 0; i < 20; ++i) {
    stream += UiFrame("CQ", "N" + std::to_string(i), "text\r\x07\xC0\xDB");
    stream += UiFrame("TLM", "VESKA", std::string(130, '\x11'));
    stream += UiFrame("WOD", "VESKA", std::string(47, '\x22'));
    stream += UiFrame("TIME", "VESKA", "12:00\r");
  }
  FeedReplay(stream); // the first pass fills the heard list and the file buffers
  struct mallinfo2 before = mallinfo2();
  for (int pass = 0; pass < 200; ++pass) FeedReplay(stream);
  struct mallinfo2 after = mallinfo2();
  EXPECT_EQ(after.uordblks, before.uordblks);
  EXPECT_EQ(after.hblkhd, before.hblkhd);
}

} // namespace

namespace {

// What a replay leaves: the captures, the texts the frames fill, and after which bytes a
// page started or the foreign-telemetry notice asked to stop.
struct ReplayResult {
  std::string Raw, Tim, Asc, Wod, HeardList, TimeText, WodchText, AddressText;
  std::string Events; // every event announced, the input's end included
  std::vector<size_t> Stops;
  std::vector<std::string> HeadersAtStops;  // and at the end
  std::vector<std::string> ChannelsAtStops; // the raw telemetry values
};

std::string ChannelValues() {
  std::string out;
  for (int16_t value : RawChannels) out += std::to_string(value) + " ";
  return out;
}

// The decoder's header fields, as text to compare.
std::string HeaderFields() {
  const FrameDecoderRecord& d = FrameDecoder;
  std::string out = std::string(View(d.AddressText)) + "|" + std::string(View(d.ControlText)) +
                    "|" + std::string(View(d.PidText)) + "|" + std::string(View(d.DigiMark)) + "|";
  for (uint16_t code : d.SsidCodes) out += std::to_string(code) + " ";
  out += std::to_string(d.AddressNumber) + " " + std::to_string(d.GroupByteCount) + " " +
         std::to_string(d.ControlByte) + " " + std::to_string(d.NsDigit) + " " +
         std::to_string(d.NrDigit);
  for (bool flag :
       {d.AddressDone, d.ControlDone, d.PidDone, d.EscapePending, d.NoFrame, d.TypeBytePending})
    out += flag ? "1" : "0";
  return out;
}

// Frame starts the header step must leave to the byte path or take exactly: KISS
// commands and another port's data, FENDs in a row, a header cut short at every place,
// an SSID byte that is a FEND, a call byte with the end bit, command/response bits with poll/final,
// I and S frames, a single address, and more addresses than the table keeps.
std::string UnusualFrameStarts() {
  const std::string cq = EncodeAddressField({"CQ"}, {"EA4TST", 3});
  std::string out = "\xC0\x06\x20\xC0";                                       // TXDELAY
  out += "\xC0\xC0\xC0" + std::string("\x10", 1) + cq + "\x03\xF0port 1\xC0"; // port 1 data
  out += std::string("\xC0\x00", 2) + cq.substr(0, 3) + "\xC0";  // cut in the first group
  out += std::string("\xC0\x00", 2) + cq.substr(0, 10) + "\xC0"; // cut in the second group
  out += std::string("\xC0\x00", 2) + cq + "\xC0\xC0";           // FEND as the control byte
  out += std::string("\xC0\x00", 2) + cq + "\x03\xC0";           // FEND as the PID byte
  out += std::string("\xC0\x00", 2) + cq.substr(0, 6) + "\xC0" + cq.substr(7) + "\x03\xF0ssid\xC0";
  out += KissFrame(cq.substr(0, 9) + "\x41", 0x03, 0xF0, "end bit in a call byte");
  out += KissFrame(EncodeAddressField({"CQ", 0, true}, {"G4ABC", 1}), 0x10, 0xF0, "I P\r");
  out += KissFrame(EncodeAddressField({"CQ", 5}, {"G4ABC", 15, true}), 0x31, -1); // RR F
  out += KissFrame(EncodeAddress({"QST"}, true), 0x03, 0xCC, "one address");
  std::vector<Station> repeaters;
  for (int k = 0; k < 10; ++k) repeaters.push_back({"R" + std::to_string(k), k, k % 2 == 0});
  out += KissFrame(EncodeAddressField({"CQ"}, {"DL1TST"}, repeaters), 0x03, 0xF0, "ten via\r");
  return out;
}

// Frames of every kind a run meets: plain text with and without CR, escapes, a bad
// escape, telemetry pages back to back (one from another satellite), TIME, WOD and WODCH
// frames, a frame with repeaters, one whose address group opens with a zero, and bytes
// between frames.
std::string MixedStream() {
  std::string tlm = "T417";
  for (int k = 0; k < 61; ++k)
    tlm += std::string{static_cast<char>(0x40 + k), static_cast<char>(k * 4 + 1)};
  std::string out = "cmd:\r\n";
  for (int round = 0; round < 3; ++round) {
    out += UiFrame("CQ", "EA4TST", std::string(70, 'x') + "\r" + std::string(40, 'y'));
    out += UiFrame("TLM", "VESKA", tlm);
    out += UiFrame("TLM", "VESKA", tlm + "trailing pairs");
    out += UiFrame("TIME", "VESKA", "PHT: 20/12/26 22:09:15\r\n");
    out += UiFrame("WOD", "VESKA",
                   std::string("\x01\x02\x03\x04\x10\x20\x30\x40\x50\x60") +
                       "\x05\x06\x07\x08\x11\x21\x0D\x41\x51\x61\x09");
    out += UiFrame("WODCH", "VESKA", "ch 1 2\r3");
    out += UiFrame("CQ", "N0CALL",
                   "a\xDB\xDC"
                   "b\xDB\xDD"
                   "c\xDB\x41"
                   "d");
    out += KissFrame(EncodeAddressField({"CQ"}, {"G4ABC"}, {{"RELAY", 0, true}, {"WIDE2", 2}}),
                     0x03, 0xF0, "via two\r");
    out += UiFrame("TLM", "NARVI", tlm);
    out += std::string("\xC0\x00\x00", 3) + EncodeAddressField({"CQ"}, {"DL1TST"}) +
           "\x03\xF0zero\xC0";
    out += "noise\xC0\xC0";
    out += UnusualFrameStarts();
  }
  return out;
}

ReplayResult FrameDecoderTest::Replay(const std::string& stream, bool asc, bool wod,
                                      const std::function<size_t()>& nextBuffer) {
  ResetWorld();
  OpenRaw();
  if (asc) OpenAsc();
  if (asc) WriteFileText(CaptureSet.AscFile, std::string(AscFill, '.'));
  if (wod) OpenWod();
  ReplayActive = TelemetryView = true;
  EventLog.clear();
  DecoderEventSlot = LogEvent;
  DecoderEvents.Wanted = EveryEvent;
  ReplayResult r;
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  size_t at = 0, bufferEnd = 0;
  uint32_t pages = TelemetryPagesStarted;
  while (at < stream.size()) {
    if (nextBuffer) {
      if (at == bufferEnd) bufferEnd = std::min(stream.size(), at + nextBuffer());
      at += DecodeReplayBytes(bytes + at, bufferEnd - at);
    } else {
      CurrentByte = bytes[at++];
      DecodeByte();
    }
    if (TelemetryPagesStarted != pages || ReplayAbort) {
      r.Stops.push_back(at);
      r.HeadersAtStops.push_back(HeaderFields());
      r.ChannelsAtStops.push_back(ChannelValues());
      pages = TelemetryPagesStarted;
      ReplayAbort = false; // decode on, as orvanex-decode --keep-going does
    }
  }
  r.HeadersAtStops.push_back(HeaderFields());
  AnnounceInputEnd();
  r.Events = EventLog;
  // Never more in a buffer than it holds.
  EXPECT_LE(BufferRoom(CaptureSet.AscFile), static_cast<uint32_t>(FileBufferSize));
  r.Raw = RawBytes();
  // The .RAW offsets of the monitor lines; their moments are the real clock's.
  for (size_t line = 0; line < TimText.size(); line = TimText.find('\n', line) + 1)
    r.Tim += TimText.substr(line, TimText.find(' ', line) - line) + "\n";
  r.Asc = AscBytes();
  r.Wod = WodBytes();
  r.HeardList = View(HeardList);
  r.TimeText = View(TimeText);
  r.WodchText = View(WodchText);
  r.AddressText = View(FrameDecoder.AddressText);
  return r;
}

void ExpectSameReplay(const ReplayResult& runs, const ReplayResult& one) {
  EXPECT_EQ(runs.Stops, one.Stops);
  EXPECT_EQ(runs.HeadersAtStops, one.HeadersAtStops);
  EXPECT_EQ(runs.ChannelsAtStops, one.ChannelsAtStops);
  EXPECT_EQ(runs.Raw, one.Raw);
  EXPECT_EQ(runs.Tim, one.Tim);
  EXPECT_EQ(runs.Asc, one.Asc);
  EXPECT_EQ(runs.Wod, one.Wod);
  EXPECT_EQ(runs.HeardList, one.HeardList);
  EXPECT_EQ(runs.TimeText, one.TimeText);
  EXPECT_EQ(runs.WodchText, one.WodchText);
  EXPECT_EQ(runs.AddressText, one.AddressText);
  EXPECT_EQ(runs.Events, one.Events);
}

// A stream of random pieces: whole frames of random calls, SSIDs, C/H bits, repeaters,
// control and PID bytes and text; headers cut anywhere; telemetry pages from the
// satellite and from others; TIME, WOD and WODCH frames; KISS commands and other ports;
// lone FENDs and FESCs and random bytes between.
std::string RandomStream(std::mt19937& random) {
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto bytes = [&](int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += static_cast<char>(below(256));
    return out;
  };
  auto call = [&] {
    static const char* const calls[] = {"CQ",    "EA4TST", "VESKA",  "TLM", "TIME",  "WOD",
                                        "WODCH", "G4ABC",  "N0CALL", "A",   "RELAY1"};
    return std::string(calls[below(11)]);
  };
  auto station = [&] { return Station{call(), below(16), below(2) == 1}; };
  auto addresses = [&] {
    std::vector<Station> repeaters;
    for (int k = below(4) == 0 ? below(10) : 0; k > 0; --k) repeaters.push_back(station());
    return EncodeAddressField(station(), station(), repeaters);
  };
  std::string tlm = "T417";
  for (int k = 0; k < 61; ++k)
    tlm += std::string{static_cast<char>(0x40 + k), static_cast<char>(k * 4 + 1)};
  static const uint8_t controls[] = {0x03, 0x13, 0x0F, 0x2F, 0x43, 0x63,
                                     0x87, 0x01, 0x05, 0x09, 0x10, 0x31};
  static const int pids[] = {0xF0, 0xCC, 0xCD, 0xCF, 0xC3, 0x00, -1};
  std::string out;
  for (int piece = 0; piece < 60; ++piece) {
    switch (below(10)) {
    case 0:
    case 1:
      out += KissFrame(addresses(), controls[below(12)], pids[below(7)], bytes(below(120)));
      break;
    case 2: {
      const std::string frame = KissFrame(addresses(), controls[below(12)], pids[below(7)], "text");
      out += frame.substr(0, 1 + below(static_cast<int>(frame.size()) - 1)); // cut short
      break;
    }
    case 3:
      out += UiFrame("TLM", below(4) == 0 ? "NARVI" : "VESKA",
                     tlm.substr(0, below(2) ? tlm.size() : below(130)));
      break;
    case 4:
      out += UiFrame(below(2) ? "TIME" : (below(2) ? "WOD" : "WODCH"), "VESKA",
                     bytes(below(60)) + "\r");
      break;
    case 5:
      out += std::string("\xC0", 1) + static_cast<char>(below(256)) + bytes(below(8)) + "\xC0";
      break;
    case 6:
      out += std::string(1 + below(3), '\xC0');
      break;
    case 7:
      out += std::string("\xDB", 1) + static_cast<char>(below(2) ? 0xDC + below(2) : below(256));
      break;
    case 8:
      // An address field of many groups without its end bit, past what the address text
      // holds, then the next frame's FEND.
      if (below(3) == 0) {
        out += std::string("\xC0\x00", 2);
        for (int group = 30 + below(30); group > 0; --group) out += EncodeAddress(station(), false);
        break;
      }
      [[fallthrough]];
    default:
      out += bytes(below(20));
      break;
    }
  }
  return out;
}

} // namespace

// The replay's way in runs gives what one byte at a time gives, and stops right after
// each byte that starts a page or the notice, so a pause or an abort falls on that byte.
// The bytes come in buffers of several sizes, so a run or a header is cut anywhere.
TEST_F(FrameDecoderTest, ReplayRunsEqualOneByteAtATime) {
  const std::string stream = MixedStream();
  // Without the .ASC a CR of a frame no collector takes is a plain byte of the run too.
  for (const CaptureChoice& choice : CaptureChoices) {
    SCOPED_TRACE(choice.Name);
    const ReplayResult one = Replay(stream, choice.Asc, choice.Wod, nullptr);
    EXPECT_EQ(one.Stops.size(), 9u); // per round two pages and a notice
    EXPECT_EQ(one.Raw, stream);
    EXPECT_EQ(one.Asc.empty(), !choice.Asc);
    EXPECT_EQ(one.Wod.empty(), !choice.Wod);
    for (const size_t buffer : {stream.size(), size_t{4096}, size_t{64}, size_t{13}, size_t{8},
                                size_t{7}, size_t{5}, size_t{3}, size_t{2}, size_t{1}}) {
      SCOPED_TRACE("buffers of " + std::to_string(buffer) + " bytes");
      ExpectSameReplay(Replay(stream, choice.Asc, choice.Wod, [&] { return buffer; }), one);
    }
  }
}

// The same where the .ASC's buffer ends at every place of the stream's lines: a run takes
// only what fits (a CR only with its LF), and the byte path writes the buffer out.
TEST_F(FrameDecoderTest, ReplayRunsEqualOneByteAtATimeWhereTheAscBufferEnds) {
  const std::string stream = UiFrame("CQ", "EA4TST", std::string(70, 'x') + "\r" + "y") +
                             UiFrame("CQ", "N0CALL", "\r\rab\r") +
                             UiFrame("TIME", "VESKA", "PHT: 20/12/26 22:09:15\r\n") +
                             UiFrame("CQ", "G4ABC", "no line end");
  const size_t ascLength = Replay(stream, true, false, nullptr).Asc.size();
  for (size_t left = 1; left <= ascLength + 1; ++left) {
    SCOPED_TRACE(std::to_string(left) + " bytes left in the buffer");
    AscFill = static_cast<uint32_t>(FileBufferSize - left);
    const ReplayResult one = Replay(stream, true, false, nullptr);
    ASSERT_EQ(one.Asc.size(), AscFill + ascLength);
    for (const size_t buffer : {stream.size(), size_t{5}})
      ExpectSameReplay(Replay(stream, true, false, [&] { return buffer; }), one);
    if (HasFailure()) break;
  }
}

// The same on random streams, in buffers of random sizes.
TEST_F(FrameDecoderTest, ReplayRunsEqualOneByteAtATimeOnRandomStreams) {
  size_t stops = 0, escapeErrors = 0, headers = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string stream = RandomStream(random);
    for (const CaptureChoice& choice : CaptureChoices) {
      SCOPED_TRACE(choice.Name);
      const ReplayResult one = Replay(stream, choice.Asc, choice.Wod, nullptr);
      stops += one.Stops.size();
      escapeErrors += DecoderCounts.EscapeErrors;
      headers += static_cast<size_t>(std::count(one.Tim.begin(), one.Tim.end(), '\n'));
      for (const unsigned largest : {16u, 300u}) {
        ExpectSameReplay(
            Replay(stream, choice.Asc, choice.Wod, [&] { return 1 + random() % largest; }), one);
      }
    }
  }
  // The streams reach pages, notices, bad escapes and many headers.
  EXPECT_GE(stops, 80u);
  EXPECT_GT(escapeErrors, 0u);
  EXPECT_GE(headers, 800u);
}

// After the one reset, a stream decodes as at the start, whatever the stream before left
// behind: a TIME text, the heard list, a page half collected, a WOD record open, a FESC
// pending, the page count.
TEST_F(FrameDecoderTest, AResetDecodesAStreamAsAtTheStart) {
  const std::string stream = MixedStream();
  const ReplayResult fresh = Replay(stream, true, true, nullptr);
  std::mt19937 random(11);
  const std::string wod = UiFrame("WOD", "VESKA", std::string("\x01\x02\x03\x04\x05\x06", 6));
  const std::string tlm = UiFrame("TLM", "VESKA", "T417" + std::string(60, '\x21'));
  const std::string before = RandomStream(random) + UiFrame("TIME", "VESKA", "PHT: 1\r\n") +
                             tlm.substr(0, tlm.size() - 1) + wod.substr(0, wod.size() - 1) + "\xDB";
  for (const char c : before) {
    CurrentByte = static_cast<uint8_t>(c);
    DecodeByte();
    ReplayAbort = false;
  }
  ASSERT_GT(TelemetryPagesStarted, 0u);
  ASSERT_TRUE(Collectors.WodLineOpen);
  ExpectSameReplay(Replay(stream, true, true, nullptr), fresh);
}
