// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder's events made requests: one a whole, timed frame from VESKA, none for any
// other, and none for a frame whose bytes or moment are not known. The spool shows them.
#include "pass/sids_submit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "pass/sids_spool.h"

namespace {

// 2026-12-21T00:12:42.123Z
constexpr Moment Received{1797811962, 123};
// Nothing listens there: the requests stay in the spool.
constexpr const char* NoServer = "http://127.0.0.1:9/telemetry/";

// One frame as the decoder would announce it. The defaults describe a whole, timed frame, so a
// case spells out only what is wrong with it.
struct Frame {
  const char* Calls;
  bool Timed = true;
  std::vector<std::string> Runs; // its information runs
  bool EscapeError = false;      // after the first run
  bool Ends = true;              // its FrameEnd comes
};

// Each test gets its own new folder and a submission started on it, plays frames in as decoder
// events, and reads the result back from the spool file.
class SidsSubmission : public ::testing::Test {
protected:
  std::string Dir;
  void SetUp() override {
    // A writable array, since mkdtemp puts the real name over the X's in place.
    char name[] = "/tmp/orvanex-sids-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    Dir = name;
    SidsSettings s;
    s.Url = NoServer;
    s.Callsign = "EA4ABC";
    s.Latitude = 41.5;
    s.Longitude = -2.25;
    s.Norad = 99123;
    ASSERT_TRUE(StartSidsSubmission(s, "orvanex-test", Dir)) << SidsFailure();
  }
  void TearDown() override {
    // Stopped before the folder goes, because stopping closes the spool that lies in it.
    StopSidsSubmission();
    std::system(("rm -rf '" + Dir + "'").c_str());
  }
  // A spool file that cannot be opened reads as empty too.
  std::string Spool() const {
    std::ifstream in(Dir + "/SIDS.SPOOL", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  void Announce(const Frame& f) {
    // Indexed from 1, in step with the addresses: E0 goes with the first call, 61 with the second,
    // and entry 0 appears nowhere in the expected frame.
    static const uint8_t Ssids[EventAddressCapacity + 1] = {0, 0xE0, 0x61};
    FrameHeaderFields h;
    h.Addresses = 2;
    h.Calls = f.Calls;
    h.CallsLength = 12;
    h.SsidBytes = Ssids;
    h.Control = 0x03;
    h.Pid = 0xF0;
    h.HasPid = true;
    h.Timed = f.Timed;
    // Set even when Timed is false, so the flag alone must keep such a frame back.
    h.At = Received;
    TakeSidsEvent({DecoderEventKind::FrameHeader, &h});
    for (size_t n = 0; n < f.Runs.size(); ++n) {
      DecoderEvent run{DecoderEventKind::InfoRun, &h};
      run.Bytes = reinterpret_cast<const uint8_t*>(f.Runs[n].data());
      run.Length = f.Runs[n].size();
      TakeSidsEvent(run);
      if (n == 0 && f.EscapeError) TakeSidsEvent({DecoderEventKind::KissEscapeError, &h});
    }
    // Without this event the frame stays open, and the next call's FrameHeader arrives in the
    // middle of it.
    if (f.Ends) TakeSidsEvent({DecoderEventKind::FrameEnd, &h});
  }
};

const std::string Fields = "noradID=99123&source=EA4ABC&timestamp=2026-12-21T00%3A12%3A42.123Z";
const std::string Station =
    "&locator=longLat&longitude=2.25W&latitude=41.5N&version=orvanex-test%20" ORVANEX_VERSION;
// Call characters are shifted left one bit, as AX.25 sends them: T, 0x54, becomes A8 and a padding
// space, 0x20, becomes 40. The SSID bytes E0 and 61 stand as given, then control 03 and PID F0.
const std::string Header = "A8989A404040E0AC8AA69682406103F0"; // TLM, VESKA, UI, F0

TEST_F(SidsSubmission, AWholeTimedFrameFromTheSatelliteIsOneRequest) {
  Announce({"TLM   VESKA ", true, {"T4", "17\r\n"}});
  Announce({"CQ    G4TST ", true, {"Hello"}});             // another station
  Announce({"TLM   NARVI ", true, {"T417"}});              // another satellite
  Announce({"TLM   VESKA ", false, {"T418"}});             // no receive time
  Announce({"TLM   VESKA ", true, {"T4", "19"}, true});    // an escape error inside
  Announce({"TLM   VESKA ", true, {"cut"}, false, false}); // cut by the next header
  Announce({"TLM   VESKA ", true, {std::string(4000, 'x'), std::string(100, 'y')}}); // too long
  // A good frame after the spoilt ones shows that nothing of them is carried over into the next.
  Announce({"TLM   VESKA ", true, {"T420"}});
  EXPECT_EQ(Spool(), "") << "nothing is spooled before the write-out";
  ASSERT_TRUE(WriteOutSidsRequests()) << SidsFailure();
  // The runs "T4" and "17\r\n" come out joined, CR LF included, as 543431370D0A. Frames passed
  // over use up no number, so the last one is request 2.
  EXPECT_EQ(Spool(), "1 " + Fields + "&frame=" + Header + "543431370D0A" + Station + "\n" + "2 " +
                         Fields + "&frame=" + Header + "54343230" + Station + "\n");
  EXPECT_EQ(SidsCounts.Untimed, 1u);
  EXPECT_EQ(SidsCounts.Unsendable, 2u);
  EXPECT_EQ(SidsCounts.Waiting, 2u);
  // The 3 not submitted are 1 untimed and 2 unsendable. Of the eight frames two wait, and the
  // other three enter no count.
  EXPECT_EQ(SidsStatusText(), "SiDS 0 sent, 2 waiting, 0 rejected, 3 not submitted");
}

TEST_F(SidsSubmission, AFrameStillWaitingIsNotSpooledAgain) {
  Announce({"TLM   VESKA ", true, {"T417"}});
  ASSERT_TRUE(WriteOutSidsRequests());
  ASSERT_TRUE(StopSidsSubmission());
  SidsSettings s;
  // The values of SetUp again, now as option texts. Both ways must give the same fields, as the
  // spool expected below holds a request from each start. The first pair is written out because
  // the list's element type is deduced from it.
  for (auto [option, value] : {std::pair{SidsOption::Url, NoServer},
                               {SidsOption::Callsign, "EA4ABC"},
                               {SidsOption::Latitude, "41.5"},
                               {SidsOption::Longitude, "-2.25"},
                               {SidsOption::Norad, "99123"}}) {
    std::string message;
    ASSERT_TRUE(SetSidsOption(option, value, s, message)) << message;
  }
  ASSERT_TRUE(StartSidsSubmission(s, "orvanex-test", Dir)) << SidsFailure();
  // Nothing has been announced since the restart, so this one was read back from the spool.
  EXPECT_EQ(SidsCounts.Waiting, 1u);
  Announce({"TLM   VESKA ", true, {"T417"}}); // the same dump decoded again
  Announce({"TLM   VESKA ", true, {"T418"}});
  ASSERT_TRUE(WriteOutSidsRequests());
  // The repeated T417 adds no line, and the numbering goes on from the spool's last request: T418
  // is 2.
  EXPECT_EQ(Spool(), "1 " + Fields + "&frame=" + Header + "54343137" + Station + "\n" + "2 " +
                         Fields + "&frame=" + Header + "54343138" + Station + "\n");
}

} // namespace
