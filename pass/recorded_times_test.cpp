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
  const std::string good = PassWithTimes();
  const std::string first = TimLine(PidOffsets[0], BeforeMidnight);
  const std::string second = TimLine(PidOffsets[1], BeforeMidnight);
  const std::string third = TimLine(PidOffsets[2], BeforeMidnight);
  struct Case {
    const char* Name;
    std::string Tim;
    const char* Why;
  } cases[] = {
      {"out of order", first + third + second, "does not follow"},
      {"an offset twice", first + first, "does not follow"},
      {"past the end", first + TimLine(Dump.size(), BeforeMidnight), "past the dump's end"},
      {"a broken line", first + "0000000x12 2026-12-20T22:59:58.250Z\r\n" + third, "line 2 is not"},
      {"a cut last line", good.substr(0, good.size() - 5), "line 3 has no CR LF"},
      {"LF alone", first.substr(0, first.size() - 2) + "\n", "line 1 has no CR LF"},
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

// Frames the .TIM does not name (a capture opened in the middle of a frame, say) take
// this run's clock and are counted; the others keep their moments.
TEST_F(RecordedTimesTool, FramesWithoutARecordedMomentAreTold) {
  PassWithTimes();
  Write("P.TIM",
        TimLine(PidOffsets[0], BeforeMidnight) + TimLine(PidOffsets[2] + 1, BeforeMidnight));
  Run run = Decode("--asc '" + Path("P.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Err.find("2 frame(s) had no receive time there"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("1 receive time(s) named no frame"), std::string::npos) << run.Err;
  EXPECT_NE(ReadAll(Path("P.ASC")).find("VESKA->TIME: <PID: AX.25> Sun 20-Dec-26 23:59:58"),
            std::string::npos);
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

} // namespace
