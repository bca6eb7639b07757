// SPDX-License-Identifier: GPL-3.0-or-later
// Receive times in orvanex-decode, run as the operator runs it on dumps made here with a
// .TIM beside them: the .ASC's monitor lines from the recorded moments, the CSV's Received
// column, the stations' first and last heard; damaged .TIM files refused whole.
#include "pass/recorded_times.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "monitor/decoder_test_support.h"
#include "monitor/receive_times.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Where a KISS frame's PID byte stands in it: FEND, 00, the address groups, the control.
size_t PidOffset(const std::string& frame) {
  size_t at = 2;
  while ((static_cast<uint8_t>(frame[at]) & 1) == 0) ++at;
  return at + 2;
}

std::string TimLine(uint64_t offset, const Moment& at) {
  return std::string(View(ReceiveTimeLine(offset, at))) + "\r\n";
}

// 2026-12-20T22:59:58.250Z: in the zone CET-1, 23:59:58 on Sunday 20 December.
constexpr Moment BeforeMidnight{1797807598, 250};

class RecordedTimesTool : public ::testing::Test {
protected:
  std::string Dir;
  std::string Dump;                 // the bytes of P.RAW
  std::vector<uint64_t> PidOffsets; // of its frames, in order

  void SetUp() override {
    char name[] = "/tmp/orvanex-times-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    Dir = name;
  }
  void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }
  std::string Path(const std::string& name) const { return Dir + "/" + name; }

  void Add(const std::string& frame) {
    PidOffsets.push_back(Dump.size() + PidOffset(frame));
    Dump += frame;
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  struct Run {
    int ExitCode;
    std::string Out, Err;
  };
  Run Decode(const std::string& arguments) const {
    std::string command = "TZ=CET-1 " + std::string(ORVANEX_DECODE_BINARY) + " " + arguments +
                          " >'" + Path(".out") + "' 2>'" + Path(".err") + "'";
    int status = std::system(command.c_str());
    Run run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(Path(".out")),
            ReadAll(Path(".err"))};
    unlink(Path(".out").c_str());
    unlink(Path(".err").c_str());
    return run;
  }

  // A TIME frame, a telemetry frame and a station's frame, a second apart across midnight.
  std::string PassWithTimes() {
    std::string tlm = "T417";
    for (int k = 0; k < 61; ++k) tlm += std::string{static_cast<char>(0x40 + k), '\x01'};
    Add(UiFrame("TIME", "VESKA", "PHT: 1\r\n"));
    Add(UiFrame("TLM", "VESKA", tlm));
    Add(UiFrame("CQ", "EA4TST", "hello"));
    Write("P.RAW", Dump);
    std::string tim;
    for (size_t n = 0; n < PidOffsets.size(); ++n)
      tim += TimLine(PidOffsets[n], {BeforeMidnight.Seconds + static_cast<int64_t>(n), 250});
    return tim;
  }
};

TEST(RecordedTimesPath, BesideTheDump) {
  EXPECT_EQ(RecordedTimesPathFor("PASS1.RAW"), "PASS1.TIM");
  EXPECT_EQ(RecordedTimesPathFor("/data/pass.1/PASS1.RAW"), "/data/pass.1/PASS1.TIM");
  EXPECT_EQ(RecordedTimesPathFor("logs/PASS1"), "logs/PASS1.TIM");
  EXPECT_EQ(RecordedTimesPathFor("PASS1.raw.gz"), "PASS1.TIM");
  EXPECT_EQ(RecordedTimesPathFor("logs/.RAW"), "");
}

TEST_F(RecordedTimesTool, AscLinesCarryTheRecordedMomentsInLocalTimeAcrossMidnight) {
  Write("P.TIM", PassWithTimes());
  Run run = Decode("--asc '" + Path("P.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "");
  const std::string asc = ReadAll(Path("P.ASC"));
  EXPECT_NE(asc.find("VESKA->TIME: <PID: AX.25> Sun 20-Dec-26 23:59:58 <UI>: "), std::string::npos)
      << asc;
  EXPECT_NE(asc.find("VESKA->TLM: <PID: AX.25> Sun 20-Dec-26 23:59:59 <UI>: "), std::string::npos)
      << asc;
  EXPECT_NE(asc.find("EA4TST->CQ: <PID: AX.25> Mon 21-Dec-26 00:00:00 <UI>: "), std::string::npos)
      << asc;
}

TEST_F(RecordedTimesTool, CsvReceivedColumnAndStatsFirstAndLastHeard) {
  Write("P.TIM", PassWithTimes());
  Run run = Decode("--csv '" + Path("t.csv") + "' --stats '" + Path("P.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::string csv = ReadAll(Path("t.csv"));
  EXPECT_EQ(csv.rfind("Page,Received (UTC),TIME,0 Rx D DISC [K],", 0), 0u) << csv;
  EXPECT_NE(csv.find("\r\n1,2026-12-20T22:59:59.250Z,PHT: 1,"), std::string::npos) << csv;
  std::istringstream lines(run.Out);
  std::string line, veska, station;
  while (std::getline(lines, line)) {
    if (line.rfind("VESKA ", 0) == 0) veska = line;
    if (line.rfind("EA4TST ", 0) == 0) station = line;
  }
  EXPECT_NE(run.Out.find("Receive times from    " + Path("P.TIM")), std::string::npos) << run.Out;
  EXPECT_NE(veska.find("1       2  2026-12-20T22:59:58.250Z  2026-12-20T22:59:59.250Z"),
            std::string::npos)
      << run.Out;
  EXPECT_NE(station.find("3       3  2026-12-20T23:00:00.250Z  2026-12-20T23:00:00.250Z"),
            std::string::npos)
      << run.Out;
}

// --times names a .TIM anywhere; without a .TIM the table has no Received column.
TEST_F(RecordedTimesTool, NamedTimesAndNone) {
  const std::string tim = PassWithTimes();
  Write("elsewhere.txt", tim);
  Run named = Decode("--times '" + Path("elsewhere.txt") + "' --csv '" + Path("a.csv") + "' '" +
                     Path("P.RAW") + "'");
  ASSERT_EQ(named.ExitCode, 0) << named.Err;
  EXPECT_NE(ReadAll(Path("a.csv")).find(",2026-12-20T22:59:59.250Z,"), std::string::npos);
  Run none = Decode("--csv '" + Path("b.csv") + "' '" + Path("P.RAW") + "'");
  ASSERT_EQ(none.ExitCode, 0) << none.Err;
  EXPECT_EQ(ReadAll(Path("b.csv")).rfind("Page,TIME,", 0), 0u);
  Run missing = Decode("--times '" + Path("nosuch.TIM") + "' '" + Path("P.RAW") + "'");
  EXPECT_EQ(missing.ExitCode, 2);
  EXPECT_NE(missing.Err.find("nosuch.TIM"), std::string::npos) << missing.Err;
}

// A .TIM that does not fit is told on stderr and not used at all: no Received column, the
// monitor lines carry this run's clock, not the first lines' recorded moments.
TEST_F(RecordedTimesTool, DamagedTimIsRefusedWhole) {
  PassWithTimes();
  const std::string first = TimLine(PidOffsets[0], BeforeMidnight);
  const std::string second = TimLine(PidOffsets[1], BeforeMidnight);
  const std::string third = TimLine(PidOffsets[2], BeforeMidnight);
  struct Case {
    const char* Name;
    std::string Tim;
    std::string Why;
  } cases[] = {
      {"out of order", first + third + second, "does not follow"},
      {"an offset twice", first + first, "does not follow"},
      {"past the end", first + TimLine(Dump.size(), BeforeMidnight), "past the dump's end"},
      {"a broken line", first + "0000000x12 2026-12-20T22:59:58.250Z\r\n" + third, "line 2 is not"},
      {"LF alone", first.substr(0, first.size() - 2) + "\n", "line 1 has no CR LF"},
      {"a cut line before others", first + second.substr(0, 20) + third, "line 2 has no CR LF"},
      {"an offset inside a frame", first + TimLine(PidOffsets[1] + 1, BeforeMidnight) + third,
       "line 2: offset " + std::to_string(PidOffsets[1] + 1) + " is no frame's PID byte"},
      {"an offset before the first frame", TimLine(0, BeforeMidnight) + first,
       "line 1: offset 0 is no frame's PID byte"},
      {"the last line inside a frame", first + second + TimLine(Dump.size() - 1, BeforeMidnight),
       "line 3: offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Write("P.TIM", c.Tim);
    unlink(Path("P.ASC").c_str());
    Run run = Decode("--asc --csv '" + Path("t.csv") + "' '" + Path("P.RAW") + "'");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("P.TIM does not fit"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(c.Why), std::string::npos) << run.Err;
    EXPECT_EQ(ReadAll(Path("t.csv")).rfind("Page,TIME,", 0), 0u);
    EXPECT_EQ(ReadAll(Path("P.ASC")).find("Dec-26 23:59:58"), std::string::npos);
  }
}

// A last line that a full disk cut short is left out, told in one line; the whole lines
// before it are used as they stand.
TEST_F(RecordedTimesTool, ACutLastLineIsLeftOutAndTold) {
  const std::string good = PassWithTimes();
  const std::string third = TimLine(PidOffsets[2], BeforeMidnight);
  for (size_t cut : {size_t{1}, size_t{10}, size_t{11}, size_t{30}, third.size() - 1}) {
    SCOPED_TRACE(cut);
    const std::string whole = good.substr(0, good.size() - third.size());
    Write("P.TIM", whole + third.substr(0, cut));
    unlink(Path("P.ASC").c_str());
    Run run = Decode("--asc --csv '" + Path("t.csv") + "' '" + Path("P.RAW") + "'");
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    std::string shown = third.substr(0, std::min(cut, third.size() - 2));
    EXPECT_EQ(run.Err, "orvanex-decode: " + Path("P.TIM") + ": a last line cut short (" +
                           std::to_string(cut) + " bytes without a line end: \"" + shown +
                           "\") left out; the 2 whole lines before used\n"
                           "orvanex-decode: " +
                           Path("P.TIM") +
                           ": 1 frame(s) had no receive time there (their monitor lines carry "
                           "this run's clock), 0 receive time(s) named no frame\n");
    const std::string asc = ReadAll(Path("P.ASC"));
    EXPECT_NE(asc.find("VESKA->TLM: <PID: AX.25> Sun 20-Dec-26 23:59:59 <UI>: "), std::string::npos)
        << asc;
    EXPECT_NE(ReadAll(Path("t.csv")).find("\r\n1,2026-12-20T22:59:59.250Z,PHT: 1,"),
              std::string::npos);
  }
}

// A .TIM larger than any its dump's frames could be named by is refused before a byte of
// it is read: a 2 GB one beside a pass of three frames takes no time and no memory.
TEST_F(RecordedTimesTool, ATimTooLargeForItsDumpIsRefusedUnread) {
  PassWithTimes();
  Write("P.TIM", "");
  ASSERT_EQ(truncate(Path("P.TIM").c_str(), 2'000'000'000), 0);
  Run run = Decode("--stats '" + Path("P.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Err.find("P.TIM does not fit " + Path("P.RAW") +
                         " (2000000000 bytes, more than the frames of a dump of " +
                         std::to_string(Dump.size()) + " bytes can be named by (" +
                         std::to_string(MostTimesBytesFor(Dump.size())) + "))"),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(run.Out.find("Receive times from"), std::string::npos);
}

// The bound is the shortest frame the decoder takes, four bytes (FEND, type byte, one
// address byte that ends the field and is the control byte too, PID), each named by a
// line of ten digits or as many as the dump's last offset has.
TEST(RecordedTimesBound, AShortestFrameALine) {
  struct Case {
    uint64_t DumpLength, Most;
  } cases[] = {
      {0, 0},
      {3, 0},
      {4, 37},
      {7, 37},
      {8, 74},
      {200, 1850},
      {10'000'000'000, 2'500'000'000ull * 37},
      {10'000'000'001, 2'500'000'000ull * 38},
  };
  for (const Case& c : cases) EXPECT_EQ(MostTimesBytesFor(c.DumpLength), c.Most) << c.DumpLength;
}

// A dump of shortest frames with every one named fills the bound exactly and fits; a byte
// more is refused.
TEST_F(RecordedTimesTool, TheBoundIsReachedByShortestFrames) {
  std::string tim;
  for (int n = 0; n < 50; ++n) {
    Dump += std::string("\xC0\x00\x03\xF0", 4);
    tim += TimLine(Dump.size() - 1, {BeforeMidnight.Seconds + n, 0});
  }
  Write("P.RAW", Dump);
  ASSERT_EQ(tim.size(), MostTimesBytesFor(Dump.size()));
  Write("P.TIM", tim);
  Run fits = Decode("--stats '" + Path("P.RAW") + "'");
  ASSERT_EQ(fits.ExitCode, 0) << fits.Err;
  EXPECT_EQ(fits.Err, "");
  EXPECT_NE(fits.Out.find("Receive times from    " + Path("P.TIM")), std::string::npos) << fits.Out;
  Write("P.TIM", tim + "0");
  Run over = Decode("--stats '" + Path("P.RAW") + "'");
  ASSERT_EQ(over.ExitCode, 0) << over.Err;
  EXPECT_NE(over.Err.find("(1851 bytes, more than"), std::string::npos) << over.Err;
}

// Frames the .TIM does not name (lines lost, say) take this run's clock and are counted;
// the others keep their moments.
TEST_F(RecordedTimesTool, FramesWithoutARecordedMomentAreTold) {
  PassWithTimes();
  Write("P.TIM", TimLine(PidOffsets[0], BeforeMidnight) + TimLine(PidOffsets[2], BeforeMidnight));
  Run run = Decode("--asc '" + Path("P.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Err.find("1 frame(s) had no receive time there"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("0 receive time(s) named no frame"), std::string::npos) << run.Err;
  const std::string asc = ReadAll(Path("P.ASC"));
  EXPECT_NE(asc.find("VESKA->TIME: <PID: AX.25> Sun 20-Dec-26 23:59:58"), std::string::npos);
  EXPECT_NE(asc.find("EA4TST->CQ: <PID: AX.25> Sun 20-Dec-26 23:59:58"), std::string::npos);
}

// The receive times are an input: no output may be written over them.
TEST_F(RecordedTimesTool, AnOutputOverTheTimIsRefused) {
  const std::string tim = PassWithTimes();
  Write("P.TIM", tim);
  Run run = Decode("--csv '" + Path("P.TIM") + "' '" + Path("P.RAW") + "'");
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("refused"), std::string::npos) << run.Err;
  EXPECT_EQ(ReadAll(Path("P.TIM")), tim);
}

// Standard output is an output too: the summary appended to the .TIM in use would end it
// with lines that are no receive times.
TEST_F(RecordedTimesTool, StandardOutputOntoTheTimIsRefused) {
  const std::string tim = PassWithTimes();
  Write("P.TIM", tim);
  for (const char* options : {"--stats", "--jsonl -", "--csv -"}) {
    SCOPED_TRACE(options);
    const std::string command = std::string(ORVANEX_DECODE_BINARY) + " " + options + " '" +
                                Path("P.RAW") + "' >>'" + Path("P.TIM") + "' 2>'" + Path(".err") +
                                "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(ReadAll(Path(".err")), "orvanex-decode: standard output is the receive times " +
                                         Path("P.TIM") + "; refused\n");
    EXPECT_EQ(ReadAll(Path("P.TIM")), tim);
  }
}

} // namespace
