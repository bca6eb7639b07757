// SPDX-License-Identifier: GPL-3.0-or-later
// The .TIM lines: their text, their reading back, and the decoder writing them beside the
// .RAW capture at the PID byte of every frame.
#include "monitor/receive_times.h"

#include <ctime>
#include <filesystem>
#include <fstream>

#include "monitor/decoder_test_support.h"

namespace {

// 2026-12-21T00:12:42.123Z
constexpr Moment PassMoment{1797811962, 123};

TEST(ReceiveTimes, TextAndLine) {
  EXPECT_EQ(View(ReceiveTimeText(PassMoment)), "2026-12-21T00:12:42.123Z");
  EXPECT_EQ(View(ReceiveTimeText({0, 0})), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(View(ReceiveTimeText({951782399, 999})), "2000-02-28T23:59:59.999Z");
  EXPECT_EQ(View(ReceiveTimeLine(4321, PassMoment)), "0000004321 2026-12-21T00:12:42.123Z");
  EXPECT_EQ(View(ReceiveTimeLine(0, {0, 7})), "0000000000 1970-01-01T00:00:00.007Z");
  // Past ten digits the offset takes the room it needs.
  EXPECT_EQ(View(ReceiveTimeLine(12345678901ULL, PassMoment)),
            "12345678901 2026-12-21T00:12:42.123Z");
}

TEST(ReceiveTimes, LinesReadBack) {
  for (uint64_t offset : {0ULL, 4321ULL, 9999999999ULL, 12345678901ULL})
    for (Moment at : {PassMoment, Moment{0, 0}, Moment{951868800, 500}, Moment{4102444799, 1}}) {
      Text line = ReceiveTimeLine(offset, at);
      SCOPED_TRACE(std::string(View(line)));
      uint64_t readOffset = 1;
      Moment readAt{};
      ASSERT_TRUE(ParseReceiveTimeLine(View(line), readOffset, readAt));
      EXPECT_EQ(readOffset, offset);
      EXPECT_EQ(readAt.Seconds, at.Seconds);
      EXPECT_EQ(readAt.Milliseconds, at.Milliseconds);
    }
}

TEST(ReceiveTimes, DamagedLinesRefused) {
  const char* lines[] = {
      "",
      "0000004321",
      "000004321 2026-12-21T00:12:42.123Z",   // nine digits
      "0000004321  2026-12-21T00:12:42.123Z", // two blanks
      "000000432x 2026-12-21T00:12:42.123Z",
      "-000004321 2026-12-21T00:12:42.123Z",
      "0000004321 2026-12-21T00:12:42.123",
      "0000004321 2026-12-21T00:12:42.1234Z",
      "0000004321 2026-12-21 00:12:42.123Z",
      "0000004321 2026-12-21T00:12:42,123Z",
      "0000004321 2026-13-21T00:12:42.123Z",
      "0000004321 2026-00-21T00:12:42.123Z",
      "0000004321 2026-02-29T00:12:42.123Z", // not a leap year
      "0000004321 2026-04-31T00:12:42.123Z",
      "0000004321 2026-12-21T24:00:00.000Z",
      "0000004321 2026-12-21T23:60:00.000Z",
      "0000004321 2026-12-21T23:59:60.000Z",
      "0000004321 2026-12-2lT00:12:42.123Z",
      "00000000000000000000 2026-12-21T00:12:42.123Z", // twenty digits overflow
      "0000004321 2026-12-21T00:12:42.123Z ",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    uint64_t offset = 0;
    Moment at{};
    EXPECT_FALSE(ParseReceiveTimeLine(line, offset, at));
  }
  uint64_t offset = 0;
  Moment at{};
  EXPECT_TRUE(ParseReceiveTimeLine("0000000001 2024-02-29T23:59:59.999Z", offset, at));
}

class ReceiveTimesCapture : public DecoderWorld {
protected:
  std::string ReadFile(std::string_view name) {
    std::ifstream in(PathOf(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// Every monitor line gets a line in the .TIM at the offset of its PID byte in the .RAW,
// with the moment the line was formed; a frame cut short before its PID gets none.
TEST_F(ReceiveTimesCapture, OneLinePerMonitorLineAtItsPidByte) {
  OpenRaw();
  const std::string first = UiFrame("CQ", "VESKA", "Hi");
  const std::string rr = KissFrame(EncodeAddressField({"EA4TST"}, {"VESKA"}), 0x01, -1);
  const std::string cut = "\xC0" + std::string(1, '\0') + EncodeAddress({"CQ"}, false);
  Moment at{PassMoment.Seconds, 123};
  HoldClock(&at);
  FeedLive("\xC0\xC0\xC0\xC0\xC0" + first); // empty frames form no line
  at = {PassMoment.Seconds + 2, 45};
  HoldClock(&at);
  FeedLive(cut + rr);
  HoldClock(nullptr);
  std::string raw = RawBytes();
  // The first PID byte: the five FENDs, FEND, 00, 14 address bytes, control, then the PID.
  const size_t firstPid = 5 + 1 + 1 + 14 + 1;
  EXPECT_EQ(static_cast<uint8_t>(raw[firstPid]), 0xF0);
  // The RR frame takes its closing FEND as its PID byte.
  const size_t rrPid = 5 + first.size() + cut.size() + rr.size() - 1;
  EXPECT_EQ(static_cast<uint8_t>(raw[rrPid]), 0xC0);
  EXPECT_EQ(TimText, std::string(View(ReceiveTimeLine(firstPid, PassMoment))) + "\r\n" +
                         std::string(View(ReceiveTimeLine(rrPid, {PassMoment.Seconds + 2, 45}))) +
                         "\r\n");
}

// A capture opened on an existing .RAW goes on from its length; both files keep what they
// held. A .RAW without a .TIM (an older recording) gets one that starts at its end.
TEST_F(ReceiveTimesCapture, AppendedCaptureContinuesTheOffsets) {
  {
    std::ofstream old(PathOf("T.RAW"), std::ios::binary);
    old << std::string(1000, 'x');
  }
  HoldClock(&PassMoment);
  OpenRaw();
  FeedLive(UiFrame("CQ", "VESKA", "one"));
  FinishRawCapture();
  const std::string firstTim = ReadFile("T.TIM");
  EXPECT_EQ(firstTim, std::string(View(ReceiveTimeLine(1000 + 17, PassMoment))) + "\r\n");

  OpenRaw();
  const Moment later{PassMoment.Seconds + 86400, 999};
  HoldClock(&later);
  FeedLive(UiFrame("CQ", "VESKA", "two"));
  HoldClock(nullptr);
  const size_t firstFrame = UiFrame("CQ", "VESKA", "one").size();
  EXPECT_EQ(RawBytes().size(), 1000 + 2 * firstFrame);
  EXPECT_EQ(TimText,
            firstTim + std::string(View(ReceiveTimeLine(1000 + firstFrame + 17, later))) + "\r\n");
}

// A .TIM beside a .RAW that is new or empty is an older recording's: it is kept, whole,
// under the first free name, and the new capture's .TIM starts empty. One beside a .RAW
// with bytes in it goes on as above.
TEST_F(ReceiveTimesCapture, AnOlderTimBesideANewRawIsKeptAside) {
  const std::string old = std::string(View(ReceiveTimeLine(4321, PassMoment))) + "\r\n";
  for (bool emptyRaw : {false, true}) {
    SCOPED_TRACE(emptyRaw ? "an empty .RAW" : "no .RAW");
    std::filesystem::remove(PathOf("T.RAW"));
    if (emptyRaw) std::ofstream(PathOf("T.RAW"), std::ios::binary).flush();
    std::ofstream(PathOf("T.TIM"), std::ios::binary) << old;
    std::ofstream(PathOf("T.TIM.1"), std::ios::binary) << "taken";
    HoldClock(&PassMoment);
    EXPECT_EQ(View(OpenRawCapture(MakeText(PathOf("T")))), PathOf("T.TIM.2"));
    FeedLive(UiFrame("CQ", "VESKA", "new"));
    HoldClock(nullptr);
    FinishRawCapture();
    EXPECT_EQ(ReadFile("T.TIM.2"), old);
    EXPECT_EQ(ReadFile("T.TIM.1"), "taken");
    EXPECT_EQ(ReadFile("T.TIM"), std::string(View(ReceiveTimeLine(17, PassMoment))) + "\r\n");
    std::filesystem::remove(PathOf("T.TIM.2"));
  }
  EXPECT_EQ(View(OpenRawCapture(MakeText(PathOf("T")))), "");
  FinishRawCapture();
  EXPECT_FALSE(std::filesystem::exists(PathOf("T.TIM.2")));
}

// A capture opened inside a frame (its opening FEND came before) gives that frame no .TIM
// line: a decode of the .RAW from its start sees no frame before its first FEND, so the
// line would name none. The frames after it have theirs. A last line a full disk cut is
// cut off before the capture goes on.
TEST_F(ReceiveTimesCapture, ACaptureOpenedInsideAFrameTimesOnlyTheFramesAfter) {
  const std::string frame = UiFrame("CQ", "VESKA", "text");
  const std::string whole = std::string(View(ReceiveTimeLine(3, PassMoment))) + "\r\n";
  std::ofstream(PathOf("T.RAW"), std::ios::binary) << "\xC0\x00\x03\xF0";
  for (size_t opened : {size_t{1}, size_t{5}, size_t{16}}) {
    SCOPED_TRACE(opened);
    std::ofstream(PathOf("T.TIM"), std::ios::binary | std::ios::trunc) << whole << "00000";
    ResetWorld();
    HoldClock(&PassMoment);
    FeedLive(frame.substr(0, opened));
    OpenRawCapture(MakeText(PathOf("T")));
    const uint64_t start = CaptureSet.RawLength;
    FeedLive(frame.substr(opened) + frame);
    HoldClock(nullptr);
    FinishRawCapture();
    EXPECT_EQ(
        ReadFile("T.TIM"),
        whole + std::string(View(ReceiveTimeLine(start + frame.size() - opened + 17, PassMoment))) +
            "\r\n");
    std::ofstream(PathOf("T.RAW"), std::ios::binary | std::ios::trunc) << "\xC0\x00\x03\xF0";
  }
}

// The line's time of day is the .TIM's moment in local time: one reading gives both.
TEST_F(ReceiveTimesCapture, MonitorLineTimeIsTheRecordedMoment) {
  SetFixedClock(nullptr, nullptr);
  OpenRaw();
  OpenAsc();
  const Moment at{PassMoment.Seconds + 3599, 999};
  HoldClock(&at);
  FeedLive(UiFrame("CQ", "VESKA", ""));
  HoldClock(nullptr);
  time_t seconds = static_cast<time_t>(at.Seconds);
  struct tm local {};
  localtime_r(&seconds, &local);
  char clock[16];
  std::snprintf(clock, sizeof clock, " %02d:%02d:%02d <UI>", local.tm_hour, local.tm_min,
                local.tm_sec);
  EXPECT_NE(AscBytes().find(clock), std::string::npos);
  RawBytes();
  EXPECT_NE(TimText.find(std::string(View(ReceiveTimeText(at)))), std::string::npos);
}

// A process killed at any moment leaves a .TIM that fits its .RAW: whenever .TIM lines
// reach the disk (here its buffer filling on its own, long before the .RAW's does), the
// .RAW bytes they name are there already.
TEST_F(ReceiveTimesCapture, TimOnDiskNeverPassesTheRawOnDisk) {
  OpenRaw();
  HoldClock(&PassMoment);
  const std::string frame = UiFrame("CQ", "VESKA", "");
  const uint64_t lineLength = View(ReceiveTimeLine(0, PassMoment)).size() + 2;
  // Enough frames for the .TIM's buffer to be written out twice.
  const uint64_t frames = 2 * FileBufferSize / lineLength + 10;
  uint64_t timOnDisk = 0;
  int timWrites = 0;
  // Frames streaming in back to back (another byte always waiting), so the frame ends
  // write the files out only every FlushIntervalMs; looked at after every byte.
  SerialPortState& port = SerialPorts[PortSettings.PortNumber];
  for (uint64_t i = 0; i < frames * frame.size(); ++i) {
    port.RingTail = 1;
    port.RingHead = 3;
    port.ReceiveRing[1] = static_cast<uint8_t>(frame[i % frame.size()]);
    port.RingCount.store(2);
    DecodeByte();
    const uint64_t timSize = std::filesystem::file_size(PathOf("T.TIM"));
    if (timSize == timOnDisk) continue;
    timOnDisk = timSize;
    ++timWrites;
    const std::string tim = ReadFile("T.TIM");
    ASSERT_EQ(tim.size() % lineLength, 0u);
    uint64_t offset = 0;
    Moment at{};
    ASSERT_TRUE(ParseReceiveTimeLine(
        std::string_view(tim).substr(tim.size() - lineLength, lineLength - 2), offset, at));
    SCOPED_TRACE("byte " + std::to_string(i));
    ASSERT_LT(offset, std::filesystem::file_size(PathOf("T.RAW")));
  }
  HoldClock(nullptr);
  EXPECT_GE(timWrites, 2);
  RawBytes();
  EXPECT_EQ(TimText.size(), frames * lineLength);
}

// Without a .TIM open (the decoder's other users) nothing is written and nothing fails.
TEST_F(ReceiveTimesCapture, NoTimWithoutRawCapture) {
  OpenAsc();
  FeedLive(UiFrame("CQ", "VESKA", "Hi"));
  EXPECT_FALSE(IsOpen(CaptureSet.TimFile));
  EXPECT_NE(AscBytes().find("VESKA->CQ"), std::string::npos);
}

} // namespace
