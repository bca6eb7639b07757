// SPDX-License-Identifier: GPL-3.0-or-later
// orvanex-decode run as the operator runs it, on small dumps made here: the CSV table's
// bytes, the summary's counts, and the exit codes with nothing left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::string;

// One address group: six call characters shifted left, then the SSID byte.
Bytes Address(const std::string& call, int ssid, bool bit7, bool last) {
  Bytes out;
  // The name may have at most six characters: with more, the unsigned subtraction wraps round and
  // the string constructor throws.
  std::string padded = call + std::string(6 - call.size(), ' ');
  // The shift leaves bit 0 clear, which tells an AX.25 reader that the address field goes on. 'V',
  // 0x56, becomes 0xAC.
  for (char c : padded) out += static_cast<char>(c << 1);
  // The SSID takes bits 1 to 4, so it must be 0 to 15. SSID 1 with bit 7 set in the last group
  // gives 0x60 | 0x02 | 0x80 | 0x01 = 0xE3.
  out += static_cast<char>(0x60 | (ssid << 1) | (bit7 ? 0x80 : 0) | (last ? 0x01 : 0));
  return out;
}

// One station in a frame's address field. The defaults let a test write {"RELAY"} for a repeater
// that has already passed the frame on, and {"WIDE2", 2, false} for one that has not.
struct Call {
  std::string Name;
  int Ssid = 0;
  bool Bit7 = true; // C bit of destination and source, H bit of a repeater
};

// A KISS frame as a TNC sends it; pid < 0 for frames without a PID field.
Bytes KissFrame(const Call& source, const Call& destination, uint8_t control, int pid,
                const Bytes& info, const std::vector<Call>& repeaters = {}) {
  // The destination goes first on the air although the source is the first parameter. It cannot be
  // the last group, as the source follows it.
  Bytes frame = Address(destination.Name, destination.Ssid, destination.Bit7, false);
  // Exactly one group may carry the end mark: the source when there are no repeaters, otherwise
  // the last repeater in the loop below.
  frame += Address(source.Name, source.Ssid, source.Bit7, repeaters.empty());
  for (size_t n = 0; n < repeaters.size(); ++n)
    frame +=
        Address(repeaters[n].Name, repeaters[n].Ssid, repeaters[n].Bit7, n + 1 == repeaters.size());
  frame += static_cast<char>(control);
  // Supervisory frames such as RR and unnumbered ones such as SABM have no PID, and a byte put
  // here would be read as information.
  if (pid >= 0) frame += static_cast<char>(pid);
  frame += info;
  Bytes out = "\xC0";
  // The KISS type byte, data on port 0. It is appended as a character because a zero inside a
  // string literal would end the literal when it is converted to a string.
  out += '\0';
  // Escapes the finished frame rather than the information alone, since an address byte can need
  // it too: '`' shifted left is 0xC0. Unescaped, that byte would end the frame early.
  for (char c : frame) {
    if (c == '\xC0')
      out += "\xDB\xDC";
    else if (c == '\xDB')
      out += "\xDB\xDD";
    else
      out += c;
  }
  return out + "\xC0";
}

// An unnumbered information frame (control 0x03) without a layer 3 protocol (PID 0xF0) and without
// repeaters. It is 19 bytes longer than its information when nothing needs escaping: two
// delimiters, the type byte, 14 of address, control and PID.
Bytes Ui(const std::string& source, const std::string& destination, const Bytes& info) {
  return KissFrame({source}, {destination}, 0x03, 0xF0, info);
}

// Four unused bytes, then the pairs whose second byte is the value.
Bytes TlmInfo(uint8_t value) {
  // With the 61 pairs the information is 4 + 122 = 126 bytes long. The first bytes of the pairs
  // run from 0x40 to 0x7C, so in this part of the frame just a value of 0xC0 or 0xDB gets escaped.
  Bytes info = "T417";
  for (int k = 0; k < 61; ++k) {
    info += static_cast<char>(0x40 + k);
    info += static_cast<char>(value);
  }
  return info;
}

// What one run of the tool left behind. ExitCode is -1 when the shell that ran it did not exit
// normally.
struct ToolRun {
  int ExitCode = -1;
  std::string Out, Err;
};

// The mask can be read just by setting it, so it is 0 for a moment and then put back. Files
// created by another thread in between would get the wider mode, so call it while no other thread
// is at work.
mode_t GetUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// A file that cannot be opened gives an empty string, so a test that must tell missing from empty
// looks at Files() as well. On a FIFO it reads until the writer closes.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test a folder of its own, runs the tool through the shell and lists what the folder
// holds afterwards. Comparing Files() with an exact set is how the tests show that a run left no
// temporary file and no half-written report.
class DecodeTool : public ::testing::Test {
protected:
  std::string Dir;

  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be an array of its own and not a
    // pointer to a literal.
    char name[] = "/tmp/orvanex-decode-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    Dir = name;
  }
  void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }

  std::string Path(const std::string& name) const { return Dir + "/" + name; }

  // The stream is a temporary, so the file is closed at the end of the statement and complete
  // before the tool is started. An earlier file of that name is replaced.
  void WriteDump(const std::string& name, const Bytes& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  // stdout goes to a file read back, or to the path given (then Out stays empty).
  ToolRun Decode(const std::string& arguments, const std::string& stdoutPath = "") const {
    std::string out = stdoutPath.empty() ? Path(".out") : stdoutPath;
    // The redirections come after the arguments, so with "... | cat" they belong to cat: Out is
    // then what came through the pipe, ExitCode is cat's, and the tool's own messages are not in
    // Err. A "<" in the arguments still feeds the tool.
    std::string command = std::string(ORVANEX_DECODE_BINARY) + " " + arguments + " >'" + out +
                          "' 2>'" + Path(".err") + "'";
    ToolRun run;
    int status = std::system(command.c_str());
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadFile(Path(".out"));
    run.Err = ReadFile(Path(".err"));
    // Both files lie in the test's folder and would otherwise turn up in Files().
    unlink(Path(".out").c_str());
    unlink(Path(".err").c_str());
    return run;
  }

  // Names directly in the folder, hidden ones included; what lies in a subfolder is not listed.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    DIR* dir = opendir(Dir.c_str());
    while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
    names.erase(".");
    names.erase("..");
    return names;
  }
};

// The TIME frame comes first because its text is kept for the pages that follow. The last frame is
// neither time nor telemetry and must not add a row.
TEST_F(DecodeTool, CsvHasTheLabelRowAndOneRowPerPageWithTheTimeTextQuoted) {
  WriteDump("PASS1.RAW", Ui("VESKA", "TIME", "PHT: 20/12/26 \"22,09\"\r\n") +
                             Ui("VESKA", "TLM", TlmInfo(0)) + Ui("G4TST", "CQ", "hello"));
  ToolRun run = Decode("--csv '" + Path("pass.csv") + "' '" + Path("PASS1.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::string header =
      "Page,TIME,0 Rx D DISC [K],1 Rx D S meter [C],2 Rx C DISC [K],3 Rx C S meter [C],"
      "4 Rx B DISC [K],5 Rx B S meter [C],6 Rx A DISC [K],7 Rx A S meter [C],8 Rx E/F DISC [K],"
      "9 Rx E/F S meter [C],10 +5 Volt Bus [V],11 +5V Rx Current [A],12 +2.5V  VREF [V],"
      "13 8.5V BUS [V],14 IR Detector [C],15 Monitor I [A],16 +10V Bus [V],17 GASFET Bias I [A],"
      "18 Ground REF [V],19 +Z Array V [V],20 Rx Temp [D],21 +X (RX) Temp [D],22 Bat 1 V [V],"
      "23 Bat 2 V [V],24 Bat 3 V [V],25 Bat 4 V [V],26 Bat 5 V [V],27 Bat 6 V [V],28 Bat 7 V [V],"
      "29 Bat 8 V [V],30 Array V [V],31 +5V Bus [V],32 +8.5V Bus [V],33 +10V Bus [V],"
      "34 BCR Set Point [C],35 BCR Load Cur [A],36 +8.5V Bus Cur [A],37 +5V Bus Cur [A],"
      "38 +X Array Cur [A],39 -X Array Cur [A],40 -Y Array Cur [A],41 +Y Array Cur [A],"
      "42 -Z Array Cur [A],43 +Z Array Cur [A],44 Ext Power Cur [A],45 BCR Input Cur [A],"
      "46 BCR Output Cur [A],47 Bat 1 Temp [D],48 Bat 2 Temp [D],49 Baseplt Temp [D],"
      "50 PSK TX RF Out [W],51 RC PSK TX Out [W],52 PSK TX HPA Temp [D],53 +Y Array Temp [D],"
      "54 RC PSK HPA Temp [D],55 RC PSK BP Temp [D],56 +Z Array Temp [D],57 VS Bcn Temp A [D],"
      "58 VS Bcn Temp D [D],59 Coax Rly Stat [C],60 Coax Rly Stat [C],Bat Ch Cur [A],"
      "Total Array C [A]\r\n";
  // Every raw value 0: each reading is its channel's constant term, rounded half away
  // from zero, negative ones with their sign.
  const std::string row =
      "1,\"PHT: 20/12/26 "
      "\"\"22,09\"\"\",9.802,0.000,8.429,0.000,9.291,0.000,9.752,0.000,10.110,0.000,"
      "0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,93.240,93.240,"
      "1.734,1.751,1.779,1.729,1.811,1.755,1.715,1.685,8.100,2.035,5.614,7.650,3.793,-0.024,"
      "0.004,0.025,-0.016,-0.012,0.003,0.001,0.004,-0.008,-0.020,-0.009,0.007,93.240,93.240,93.240,"
      "0.106,0.018,93.240,93.240,93.240,93.240,93.240,93.240,93.240,0.000,0.000,-0.031,0.008\r\n";
  // Compared byte for byte. The comma in the time text puts the field in quotes, the quotes inside
  // it are doubled, and its closing line end is gone.
  EXPECT_EQ(ReadFile(Path("pass.csv")), header + row);
  EXPECT_EQ(Files(), (std::set<std::string>{"PASS1.RAW", "pass.csv"}));
}

// The TIME column is the text of the page's header line. The page writer takes two line
// ends off TimeText per pass, and the log's copy is a second pass; a TIME text of line
// ends alone leaves the page empty and the log the placeholder. Neither reaches the table.
TEST_F(DecodeTool, CsvTimeColumnIsThePageHeaderWithOrWithoutTheLog) {
  const Bytes tlm = Ui("VESKA", "TLM", TlmInfo(0));
  // One dump with two pages. In the second case the first page finds an empty text and the second
  // the placeholder, so the two columns differ.
  struct Case {
    const char* Name;
    Bytes Dump;
    std::string Page1, Page2; // the TIME column of the two pages
  } cases[] = {
      {"three line ends", Ui("VESKA", "TIME", "PHT: 1\r\n\r\n\r\n") + tlm + tlm, "PHT: 1",
       "PHT: 1"},
      {"line ends alone", Ui("VESKA", "TIME", "\r\n") + tlm + tlm, "", "PHT: No registrado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteDump("PASS2.RAW", c.Dump);
    std::string csv[2];
    // The same dump without and then with the .TLM log. Both tables must be equal, since the log's
    // pass over the time text must not be seen in the table.
    for (int withLog = 0; withLog < 2; ++withLog) {
      ToolRun run = Decode(std::string(withLog ? "--tlm " : "") + "--csv '" + Path("pass.csv") +
                           "' '" + Path("PASS2.RAW") + "'");
      ASSERT_EQ(run.ExitCode, 0) << run.Err;
      csv[withLog] = ReadFile(Path("pass.csv"));
      unlink(Path("pass.csv").c_str());
    }
    // Captures are appended to, so the log of this case would still be there in the next one.
    unlink(Path("PASS2.TLM").c_str());
    EXPECT_EQ(csv[0], csv[1]);
    // The line end and page number before the text and the first reading after it (9.802 for a raw
    // 0) pin the whole column: a leftover line end or quote would break the match.
    EXPECT_NE(csv[0].find("\r\n1," + c.Page1 + ",9.802,"), std::string::npos) << csv[0];
    EXPECT_NE(csv[0].find("\r\n2," + c.Page2 + ",9.802,"), std::string::npos) << csv[0];
  }
}

// Splits a summary line into its blank-separated words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  return {std::istream_iterator<std::string>(in), {}};
}

// The words of the first line that begins with start, leading blanks included. An empty result
// means there is no such line, so a caller that takes back() or an index of it needs the line to
// be there.
std::vector<std::string> LineStarting(const std::string& text, const std::string& start) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(start, 0) == 0) return Words(line);
  return {};
}

TEST_F(DecodeTool, StatsCountFramesByTypeEscapeErrorsPagesRecordsAndStations) {
  // Seven frames whose counts can be checked by hand: UI frames are 1, 5, 6 and 7, and there is
  // one I, one RR and one SABM, which the summary lists under C. The numbers in the margin are the
  // ones the First and Last columns show.
  Bytes dump = Ui("VESKA", "TIME", "PHT: 1\r\n");                                        // frame 1
  dump += KissFrame({"G4TST"}, {"EA4TST", 1}, 0x00, 0xF0, "text", {{"RELAY", 0, true}}); // 2: I
  dump +=
      KissFrame({"G4TST"}, {"EA4TST", 1}, 0x21, -1, "", {{"RELAY"}, {"WIDE2", 2, false}}); // 3: RR
  dump += KissFrame({"EA4TST", 1}, {"G4TST"}, 0x3F, -1, ""); // 4: SABM
  dump += Ui("VESKA", "TLM", TlmInfo(100));                  // 5
  // Frame 6 is put together by hand because KissFrame would escape the 0xDB. Here it is followed
  // by 0x41, which is neither 0xDC nor 0xDD, and makes the one escape error.
  dump += "\xC0";
  dump += '\0';
  // The literals are split because a hexadecimal escape takes in every hex digit that follows:
  // "\xCCab" would be read as one escape, and so would "\x41c".
  dump += Address("CQ", 0, true, false) + Address("DL1TST", 12, true, true) +
          "\x03\xCC"
          "ab\xDB\x41"
          "c\xC0";                               // 6
  dump += Ui("VESKA", "WOD", Bytes(25, '\x01')); // 7
  WriteDump("P.RAW", dump);
  ToolRun run = Decode("--stats '" + Path("P.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  struct Count {
    const char* Line;
    const char* Value;
  };
  // The blanks around a type keep "  I " from matching another line. The number is compared as the
  // last word of the line.
  static const Count Counts[] = {
      {"Frames", "7"},          {"  I ", "1"},        {"  RR ", "1"},
      {"  UI ", "4"},           {"  C ", "1"},        {"KISS escape errors", "1"},
      {"Telemetry pages", "1"}, {"WOD records", "3"}, {"Stations heard", "4"},
  };
  for (const Count& c : Counts) {
    SCOPED_TRACE(c.Line);
    std::vector<std::string> words = LineStarting(run.Out, c.Line);
    ASSERT_FALSE(words.empty()) << run.Out;
    EXPECT_EQ(words.back(), c.Value);
  }
  // A type that did not occur gets no line, rather than a line with 0.
  EXPECT_TRUE(LineStarting(run.Out, "  RNR").empty());
  // Call, Frames, I, S, U, PIDs, Path, First, Last; newest first.
  EXPECT_EQ(
      LineStarting(run.Out, "G4TST "),
      (std::vector<std::string>{"G4TST", "2", "1", "1", "0", "F0", "RELAY*,WIDE2-2", "2", "3"}));
  // A SABM has no PID and this one came without repeaters. Both columns are blank and vanish when
  // the line is split, which leaves seven words of nine.
  EXPECT_EQ(LineStarting(run.Out, "EA4TST-1 "),
            (std::vector<std::string>{"EA4TST-1", "1", "0", "0", "1", "4", "4"}));
  EXPECT_EQ(LineStarting(run.Out, "DL1TST-12 "),
            (std::vector<std::string>{"DL1TST-12", "1", "0", "0", "1", "CC", "6", "6"}));
  // Three UI frames, numbers 1, 5 and 7. Last heard at 7, the station must stand above DL1TST-12,
  // heard at 6, as the last check says.
  EXPECT_EQ(LineStarting(run.Out, "VESKA "),
            (std::vector<std::string>{"VESKA", "3", "0", "0", "3", "F0", "1", "7"}));
  EXPECT_LT(run.Out.find("VESKA "), run.Out.find("DL1TST-12 "));
}

TEST_F(DecodeTool, AMissingDumpEndsWithCodeTwoAndWritesNothing) {
  // Every kind of file output here could create something, so an empty folder afterwards shows
  // that the dump was looked for first.
  ToolRun run =
      Decode("--asc --tlm --wod --csv '" + Path("t.csv") + "' '" + Path("NOSUCH.RAW") + "'");
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("NOSUCH.RAW"), std::string::npos) << run.Err;
  EXPECT_TRUE(Files().empty());
}

// Two moments of failure: without its folder the table cannot be created at all, while a folder of
// the table's own name gets in the way once the table is finished. Both must end alike, with the
// path in the message.
TEST_F(DecodeTool, AnUnwritableTableEndsWithCodeOneAndLeavesNoFile) {
  WriteDump("PASS1.RAW", Ui("VESKA", "TLM", TlmInfo(7)));
  mkdir(Path("folder").c_str(), 0755);
  struct Case {
    const char* Name;
    std::string Csv;
  };
  const Case cases[] = {
      {"no such folder", Path("nowhere/t.csv")},
      {"a folder in the way at the end", Path("folder")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ToolRun run = Decode("--csv '" + c.Csv + "' '" + Path("PASS1.RAW") + "'");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find(c.Csv), std::string::npos) << run.Err;
    EXPECT_EQ(Files(), (std::set<std::string>{"PASS1.RAW", "folder"}));
    // rmdir succeeds on an empty folder alone, so it shows that the table was not put inside. The
    // folder is made again for the next case.
    EXPECT_EQ(rmdir(Path("folder").c_str()), 0) << "the folder in the way got something";
    mkdir(Path("folder").c_str(), 0755);
  }
}

TEST_F(DecodeTool, ACaptureThatFailsMidwayEndsWithCodeOneAndNoTable) {
  WriteDump("PASS1.RAW", Ui("G4TST", "CQ", "hello") + Ui("VESKA", "TLM", TlmInfo(7)));
  ASSERT_EQ(symlink("/dev/full", Path("PASS1.ASC").c_str()),
            0); // takes the open, refuses the bytes
  ToolRun run = Decode("--asc --csv '" + Path("t.csv") + "' '" + Path("PASS1.RAW") + "'");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("could not be written"), std::string::npos) << run.Err;
  // PASS1.ASC is the link made above. What matters is that t.csv is missing, although the dump
  // holds a page that could have filled it.
  EXPECT_EQ(Files(), (std::set<std::string>{"PASS1.RAW", "PASS1.ASC"}));
}

// Files are written by threads of their own: a write that fails there (a file grown past
// what the system allows, as a full disk would refuse it) still stops the run with code 1,
// whether it fails at the first piece or after many, and no report is left behind.
TEST_F(DecodeTool, AWriteThatFailsBehindTheDecodeStopsTheRunWithCodeOne) {
  // Each frame takes at least 145 bytes, so the dump has 290,000 or more. The value wraps at 256,
  // which puts 0xC0 and 0xDB, and so escapes, among the pages.
  Bytes pass;
  for (int k = 0; k < 2000; ++k) pass += Ui("VESKA", "TLM", TlmInfo(static_cast<uint8_t>(k)));
  WriteDump("PASS1.RAW", pass);
  struct Case {
    const char* Limit; // in blocks of 512 bytes: 16 KiB (less than one piece), 1 MiB (many)
    const char* Options;
    const char* Said;
    std::set<std::string> Left;
  };
  // Captures stay with what was written before the failure, since they are appended to. The
  // reports go: in the last case the table and the JSON Lines are removed because the .ASC failed.
  const Case cases[] = {
      {"32",
       "--tlm",
       "a capture file could not be written (File too large)",
       {"PASS1.RAW", "PASS1.TLM"}},
      {"2048",
       "--tlm",
       "a capture file could not be written (File too large)",
       {"PASS1.RAW", "PASS1.TLM"}},
      {"32", "--jsonl t.jsonl", "cannot write t.jsonl: File too large", {"PASS1.RAW"}},
      {"2048", "--jsonl t.jsonl", "cannot write t.jsonl: File too large", {"PASS1.RAW"}},
      {"32",
       "--csv t.csv --asc --jsonl t.jsonl",
       "a capture file could not be written (File too large)",
       {"PASS1.RAW", "PASS1.ASC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Options) + ", limit " + c.Limit);
    // Past the limit the system sends SIGXFSZ, which would kill the tool. Ignored in the shell it
    // stays ignored in the program started from it, and the write fails with "File too large"
    // instead. The limit holds for this shell and its children, not for the test.
    const std::string command = std::string("cd '") + Dir + "' && trap '' XFSZ && ulimit -f " +
                                c.Limit + " && " + ORVANEX_DECODE_BINARY + " " + c.Options +
                                " PASS1.RAW >/dev/null 2>.err";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(ReadFile(Path(".err")).find(c.Said), std::string::npos) << ReadFile(Path(".err"));
    unlink(Path(".err").c_str());
    EXPECT_EQ(Files(), c.Left);
    // A capture left here would be appended to by the next case and reach its limit sooner.
    for (const char* name : {"PASS1.TLM", "PASS1.ASC"}) unlink(Path(name).c_str());
  }
}

TEST_F(DecodeTool, AnOutputThatIsTheDumpOrAnotherOutputIsRefusedAndNothingIsTouched) {
  const Bytes dump = Ui("G4TST", "CQ", "hello") + Ui("VESKA", "TLM", TlmInfo(7));
  struct Case {
    const char* Name;
    std::string Arguments;
    std::string Says;
  };
  // The link and the "/./" spelling name the same file by different text, so comparing path
  // strings would miss them. In the .TLM case the file does not exist yet, so there is no file to
  // compare either, just the place where it would be made.
  const Case cases[] = {
      {"the table over the dump", "--csv '" + Path("P.RAW") + "' '" + Path("P.RAW") + "'",
       "is the dump"},
      {"the chart over the dump through a link",
       "--chart '" + Path("link.svg") + "' '" + Path("P.RAW") + "'", "is the dump"},
      {"the table over the capture being appended",
       "--asc --csv '" + Path("P.ASC") + "' '" + Path("P.RAW") + "'", "same file"},
      {"the table over a capture not there yet",
       "--tlm --csv '" + Dir + "/./P.TLM' '" + Path("P.RAW") + "'", "same file"},
      {"table and chart one file",
       "--csv '" + Path("t") + "' --chart '" + Path("t") + "' '" + Path("P.RAW") + "'",
       "same file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from the same three files. The last case leaves them in place, and the two
    // loops further down go on with that P.RAW.
    std::system(("rm -rf '" + Dir + "'/*").c_str());
    WriteDump("P.RAW", dump);
    std::ofstream(Path("P.ASC"), std::ios::binary) << "earlier capture\r\n";
    ASSERT_EQ(symlink("P.RAW", Path("link.svg").c_str()), 0);
    ToolRun run = Decode(c.Arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_EQ(ReadFile(Path("P.RAW")), dump);
    EXPECT_EQ(ReadFile(Path("P.ASC")), "earlier capture\r\n");
    EXPECT_EQ(Files(), (std::set<std::string>{"P.RAW", "P.ASC", "link.svg"}));
  }
  // The summary, or a table to standard output, appended to the dump itself.
  for (const char* option : {"--stats", "--csv -"}) {
    SCOPED_TRACE(option);
    // ">>" opens the dump without emptying it, so its bytes are still whole if the tool refuses in
    // time. With ">" the shell itself would have cleared it.
    std::string command = std::string(ORVANEX_DECODE_BINARY) + " " + option + " '" + Path("P.RAW") +
                          "' >>'" + Path("P.RAW") + "' 2>'" + Path("err") + "'";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_NE(ReadFile(Path("err")).find("standard output is the dump"), std::string::npos)
        << ReadFile(Path("err"));
    EXPECT_EQ(ReadFile(Path("P.RAW")), dump);
  }
  // Standard output a pipe, and another output into that same pipe through its name.
  for (const char* options : {"--jsonl - --csv /dev/stdout", "--stats --chart /dev/fd/1"}) {
    SCOPED_TRACE(options);
    // A pipeline's status is that of its last command, here cat, so the tool's own code is written
    // to a file. The braces keep that echo out of the tool's arguments but inside the pipe's left
    // side.
    std::string command = "{ " + std::string(ORVANEX_DECODE_BINARY) + " " + options + " '" +
                          Path("P.RAW") + "' 2>'" + Path("err") + "'; echo $? >'" + Path("code") +
                          "'; } | cat >'" + Path("out") + "'";
    std::system(command.c_str());
    EXPECT_EQ(ReadFile(Path("code")), "2\n");
    EXPECT_NE(ReadFile(Path("err")).find("standard output and the output"), std::string::npos)
        << ReadFile(Path("err"));
    // Nothing reached the pipe: the refusal comes before the first byte of either output.
    EXPECT_EQ(ReadFile(Path("out")), "");
  }
}

TEST_F(DecodeTool, ALinkFifoOrDeviceAtAnOutputIsWrittenThroughNotReplaced) {
  WriteDump("P.RAW", Ui("VESKA", "TLM", TlmInfo(7)));
  // The table written to a plain file is the measure for the other kinds of output below.
  ToolRun plain = Decode("--csv '" + Path("plain.csv") + "' '" + Path("P.RAW") + "'");
  ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
  const std::string table = ReadFile(Path("plain.csv"));
  ASSERT_FALSE(table.empty());

  mkdir(Path("real").c_str(), 0755);
  ASSERT_EQ(symlink("real/t.csv", Path("link.csv").c_str()), 0); // dangling until written
  ToolRun linked = Decode("--csv '" + Path("link.csv") + "' '" + Path("P.RAW") + "'");
  ASSERT_EQ(linked.ExitCode, 0) << linked.Err;
  struct stat info {};
  // lstat looks at the link itself. stat would follow it and report a regular file whether or not
  // the link had survived.
  ASSERT_EQ(lstat(Path("link.csv").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
  EXPECT_EQ(ReadFile(Path("real/t.csv")), table);

  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  std::string fromFifo;
  // Opening a FIFO waits until the other end is opened too, so the reader needs a thread of its
  // own while Decode blocks here.
  std::thread reader([&] { fromFifo = ReadFile(Path("fifo")); });
  ToolRun piped = Decode("--csv '" + Path("fifo") + "' '" + Path("P.RAW") + "'");
  // fromFifo belongs to the thread until the join, so it is compared after it. The read ends when
  // the tool closes its end.
  reader.join();
  EXPECT_EQ(piped.ExitCode, 0) << piped.Err;
  EXPECT_EQ(fromFifo, table);
  ASSERT_EQ(lstat(Path("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO became a file";

  // Through cat, so that /dev/stdout is a pipe for the tool. The exit code would be cat's, so the
  // bytes are checked instead.
  ToolRun toStdout = Decode("--csv /dev/stdout '" + Path("P.RAW") + "' | cat");
  EXPECT_EQ(toStdout.Out, table);
  ToolRun toNull = Decode("--chart /dev/null '" + Path("P.RAW") + "'");
  EXPECT_EQ(toNull.ExitCode, 0) << toNull.Err;
  // A finished chart renamed over /dev/null would have left a regular file in its place.
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  ToolRun toFull = Decode("--csv /dev/full '" + Path("P.RAW") + "'");
  EXPECT_EQ(toFull.ExitCode, 1);
  EXPECT_NE(toFull.Err.find("/dev/full"), std::string::npos) << toFull.Err;
  EXPECT_EQ(Files(), (std::set<std::string>{"P.RAW", "plain.csv", "real", "link.csv", "fifo"}));
}

TEST_F(DecodeTool, CallSignsFromTheAirReachTheTerminalOnlyAsPrintableText) {
  // Six call characters are room enough to set a window title, reset or query a terminal.
  const std::string title = "\x1b]0;X\a",
                    reset = "\x1b"
                            "c",
                    query = "\x1b[6n";
  // This frame is 27 bytes long: two delimiters, the type byte, three address groups of 7,
  // control, PID and one byte of text. The repeater has its bit set by default, hence the asterisk
  // looked for below.
  Bytes dump = KissFrame({title}, {"CQ"}, 0x03, 0xF0, "x", {{reset}});
  dump += Ui(query, "TLM", TlmInfo(1));
  WriteDump("P.RAW", dump);
  // Both ways of treating the foreign frame are run, because each prints the sender's name in
  // messages of its own.
  ToolRun stopped = Decode("--stats --stop-at-foreign '" + Path("P.RAW") + "'");
  ASSERT_EQ(stopped.ExitCode, 0) << stopped.Err;
  ToolRun passed = Decode("--stats '" + Path("P.RAW") + "'");
  ASSERT_EQ(passed.ExitCode, 0) << passed.Err;
  for (const ToolRun& run : {stopped, passed})
    for (const std::string& text : {run.Out, run.Err}) {
      SCOPED_TRACE(text);
      for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        // The line feed is the one control character the tool's own text needs. Bytes from 0x80 up
        // are refused too, as a terminal may act on those as well.
        EXPECT_TRUE((b >= 0x20 && b < 0x7F) || b == '\n') << "byte " << int(b);
      }
    }
  // An unprintable character comes out as \x and two hex digits, while the printable ones between
  // them stay as they are.
  EXPECT_NE(stopped.Out.find("\\x1b]0;X\\x07 "), std::string::npos) << stopped.Out;
  EXPECT_NE(stopped.Out.find(" \\x1bc* "), std::string::npos) << stopped.Out;
  // The second frame starts at byte 27. Its delimiter, type byte, 14 address bytes, control and
  // PID take 18 more, and 27 + 18 = 45 is where its information begins.
  EXPECT_NE(stopped.Out.find("Stopped early: byte 45, telemetry frame from \\x1b[6n\n"),
            std::string::npos)
      << stopped.Out;
  EXPECT_NE(stopped.Err.find("a telemetry frame from \\x1b[6n, not VESKA"), std::string::npos)
      << stopped.Err;
  EXPECT_NE(passed.Err.find("passed over, the first at byte 45 from \\x1b[6n ("), std::string::npos)
      << passed.Err;
}

TEST_F(DecodeTool, TheStationTableKeepsTheFirstTenThousandAndCountsTheRest) {
  Bytes dump;
  const int calls = 10003;
  // The calls run from S10000 to S20002, each exactly the six characters an address holds. The
  // first ten thousand end at S19999.
  for (int n = 0; n < calls; ++n) dump += Ui("S" + std::to_string(10000 + n), "CQ", "");
  dump += Ui("S10000", "CQ", "") + Ui("S20002", "CQ", ""); // one listed, one not
  WriteDump("P.RAW", dump);
  ToolRun run = Decode("--stats '" + Path("P.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(LineStarting(run.Out, "Frames ").back(), "10005");
  EXPECT_EQ(LineStarting(run.Out, "Stations heard").back(), "10000");
  // S20000, S20001 and S20002 once each, and S20002 once more at the end. The repeated S10000 is
  // listed and goes to its own line, which is why that one shows 2.
  EXPECT_EQ(LineStarting(run.Out, "Frames from unlisted").back(), "4");
  EXPECT_EQ(LineStarting(run.Out, "S10000 ")[1], "2");
  EXPECT_FALSE(LineStarting(run.Out, "S19999 ").empty());
  EXPECT_TRUE(LineStarting(run.Out, "S20000 ").empty());
  EXPECT_NE(run.Out.find("(the first 10000 stations heard are listed; 4 frames came from "
                         "further stations)\n"),
            std::string::npos);
}

TEST_F(DecodeTool, AFailedWriteToStandardOutputIsSaidAndEndsWithCodeOne) {
  WriteDump("P.RAW", Ui("G4TST", "CQ", "hello"));
  // The summary comes from the decode, while the other two texts leave from the option loop in
  // main. /dev/full lets the shell open it and refuses the bytes, so the failure is the tool's to
  // report.
  for (const std::string& arguments :
       {"--stats '" + Path("P.RAW") + "'", std::string("--help"), std::string("--version")}) {
    SCOPED_TRACE(arguments);
    ToolRun run = Decode(arguments, "/dev/full");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("standard output: No space left on device"), std::string::npos)
        << run.Err;
  }
}

// 4294967296 is 2 to the 32nd power. Cut to 32 bits it would be 0, a channel that exists, and the
// chart would show the wrong one without a word.
TEST_F(DecodeTool, AnOverflowingChannelNumberIsRefused) {
  WriteDump("P.RAW", Ui("VESKA", "TLM", TlmInfo(7)));
  ToolRun run =
      Decode("--channels=4294967296 --chart '" + Path("c.svg") + "' '" + Path("P.RAW") + "'");
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Err.find("'4294967296'"), std::string::npos) << run.Err;
  EXPECT_EQ(Files(), (std::set<std::string>{"P.RAW"}));
}

// The CSV header row's names, split at the commas (none of them is quoted).
std::vector<std::string> HeaderNames(const std::string& table) {
  std::vector<std::string> names;
  std::string header = table.substr(0, table.find("\r\n"));
  for (size_t at = 0;;) {
    size_t comma = header.find(',', at);
    // At the last name comma is npos, and the huge count that results makes substr take the rest
    // of the row. The return below then ends the loop.
    names.push_back(header.substr(at, comma - at));
    if (comma == std::string::npos) return names;
    at = comma + 1;
  }
}

TEST_F(DecodeTool, CsvColumnNamesAreUniqueSoADictReaderKeepsEveryColumn) {
  WriteDump("P.RAW", Ui("VESKA", "TLM", TlmInfo(1)));
  ToolRun run = Decode("--csv '" + Path("t.csv") + "' '" + Path("P.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  std::vector<std::string> names = HeaderNames(ReadFile(Path("t.csv")));
  // Page and TIME, the 61 channels, and the two derived currents at the end. With one dump there
  // is no Dump column, and without a .TIM no receive time.
  EXPECT_EQ(names.size(), 2u + 61u + 2u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  // Names that occur twice among the channels but for their number, such as +10V Bus at 16 and 33
  // or Coax Rly Stat at 59 and 60. A reader that keys columns by name would lose one of each pair.
  for (const char* name : {"22 Bat 1 V [V]", "16 +10V Bus [V]", "33 +10V Bus [V]",
                           "59 Coax Rly Stat [C]", "60 Coax Rly Stat [C]"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
  }
}

TEST_F(DecodeTool, StandardInputAsTheDumpAndTheTableOnStandardOutput) {
  WriteDump("P.RAW", Ui("VESKA", "TIME", "PHT: 1") + Ui("VESKA", "TLM", TlmInfo(3)) +
                         Ui("VESKA", "TLM", TlmInfo(9)));
  // The table made from a named file comes first, as the measure for the runs on standard input.
  ASSERT_EQ(Decode("--csv '" + Path("file.csv") + "' '" + Path("P.RAW") + "'").ExitCode, 0);
  const std::string table = ReadFile(Path("file.csv"));
  ASSERT_NE(table.find("\r\n2,PHT: 1,"), std::string::npos) << table;
  // Through a pipe, so that the dump has no size and cannot be seeked.
  ToolRun run = Decode("--csv - - <'" + Path("P.RAW") + "' | cat");
  // The exit code and Err here are cat's, so the comparison of the bytes is what proves the run.
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, table);
  // This time standard input is the file itself, which does have a size.
  run = Decode("--stats - <'" + Path("P.RAW") + "'");
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(LineStarting(run.Out, "Telemetry pages"),
            (std::vector<std::string>{"Telemetry", "pages", "2"}));
  EXPECT_EQ(Files(), (std::set<std::string>{"P.RAW", "file.csv"})) << "no file named -";
  // Beside a named dump, standard input is "-" in the Dump column.
  run = Decode("--csv - - '" + Path("P.RAW") + "' <'" + Path("P.RAW") + "'");
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("\r\n-,2,PHT: 1,"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("\r\n" + Path("P.RAW") + ",2,PHT: 1,"), std::string::npos) << run.Out;
}

TEST_F(DecodeTool, CommandLinesThatCannotWorkAreRefusedBeforeAnythingIsWritten) {
  WriteDump("P.RAW", Ui("VESKA", "TLM", TlmInfo(3)));
  // Starts with a blank so that it can follow any option text: "--csv=" and this give an empty
  // value and then the dump, not a table over the dump.
  const std::string dump = " '" + Path("P.RAW") + "'";
  struct Case {
    const char* Name;
    std::string Arguments;
    int Code;
    const char* Said;
  } cases[] = {
      {"table and summary both on stdout", "--csv - --stats" + dump, 2, "standard output"},
      {"table and chart both on stdout", "--csv - --chart -" + dump, 2, "standard output"},
      {"standard input twice", "--stats - -", 2, "once"},
      {"captures of standard input", "--asc - <" + dump, 2, "standard input has no name"},
      {"no dump", "--stats", 2, "no dump given"},
      {"one missing dump among two", "--tlm" + dump + " '" + Path("NONE.RAW") + "'", 2, "NONE.RAW"},
      {"--out is a file", "--tlm --out '" + Path("P.RAW") + "'" + dump, 1, "folder"},
      {"an empty --csv", "--csv=" + dump, 2, "orvanex-decode: --csv needs a value: a file"},
      {"an empty --jsonl", "--jsonl=" + dump, 2, "--jsonl needs a value: a file"},
      {"an empty --chart", "--chart ''" + dump, 2, "--chart needs a value: a file"},
      {"an empty --times", "--times= --stats" + dump, 2, "--times needs a value: a file"},
      {"an empty --out", "--tlm --out=" + dump, 2, "--out needs a value: a folder"},
      {"--csv without its value", dump + " --csv", 2, "--csv needs a value: a file"},
      {"an unknown option", "--bogus" + dump, 2, "orvanex-decode: wrong option --bogus\n"},
      {"an unknown short option", "-x" + dump, 2, "orvanex-decode: wrong option -x\n"},
      {"a value to an option without one", "--stats=yes" + dump, 2, "wrong option --stats=yes\n"},
      {"--times names a folder", "--times '" + Dir + "' --asc --csv '" + Path("t.csv") + "'" + dump,
       2, "Is a directory"},
  };
  // Most of these end with 2. A folder for the captures that turns out to be a file is a failed
  // output instead, and gives 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ToolRun run = Decode(c.Arguments);
    EXPECT_EQ(run.ExitCode, c.Code);
    EXPECT_NE(run.Err.find(c.Said), std::string::npos) << run.Err;
    // The program names itself, never the path it was started by.
    EXPECT_EQ(run.Err.find(ORVANEX_DECODE_BINARY), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
    // Even the cases that also ask for a valid output must leave nothing, so the checks have to
    // come before the first file is made.
    EXPECT_EQ(Files(), (std::set<std::string>{"P.RAW"}));
  }
}

TEST_F(DecodeTool, OutMakesItsFolderWithAnyMissingParents) {
  WriteDump("P.RAW", Ui("VESKA", "TLM", TlmInfo(3)));
  ToolRun run = Decode("--tlm --wod --out '" + Path("new/deeper") + "' '" + Path("P.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(ReadFile(Path("new/deeper/P.TLM")).find("   VESKA PHT: No registrado\r\n"),
            std::string::npos);
  // Without a WODCH frame the closing line says so, and it is written even though the dump has no
  // whole-orbit data at all.
  EXPECT_EQ(ReadFile(Path("new/deeper/P.WOD")), "Channel-Non-register WODCH\r\n");
  struct stat info {};
  ASSERT_EQ(stat(Path("new").c_str(), &info), 0);
  // The tool inherits the mask of this process, so the same value is expected here: a mask of 022
  // gives 0755. The parent folder is checked, since that one was not named as the folder to make.
  EXPECT_EQ(info.st_mode & 0777, 0777 & ~GetUmask());
}

TEST_F(DecodeTool, SeveralDumpsEachDecodedAloneIntoItsOwnCapturesAndOneTable) {
  mkdir(Path("a").c_str(), 0755);
  WriteDump("a/ONE.RAW", Ui("VESKA", "TIME", "PHT: one") + Ui("VESKA", "TLM", TlmInfo(1)) +
                             Ui("G4TST", "CQ", "from one") + Ui("VESKA", "WODCH", "7"));
  // Ends inside a frame: the next dump must not continue it.
  WriteDump("TWO.RAW", Ui("VESKA", "TLM", TlmInfo(2)) + Ui("VESKA", "TLM", TlmInfo(4)));
  ToolRun run = Decode("--asc --wod --stats --csv '" + Path("t.csv") + "' '" + Path("a/ONE.RAW") +
                       "' '" + Path("TWO.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  std::string table = ReadFile(Path("t.csv"));
  EXPECT_EQ(table.rfind("Dump,Page,TIME,0 Rx D DISC [K],", 0), 0u) << table;
  std::vector<std::string> starts;
  // Collects "Dump,Page" of each row, from after a line end to the second comma. The table closes
  // with a line end, so the last match has nothing behind it and stops the loop.
  for (size_t at = table.find("\r\n"); at + 2 < table.size(); at = table.find("\r\n", at + 2))
    starts.push_back(table.substr(at + 2, table.find(',', table.find(',', at + 2) + 1) - at - 2));
  // The TIME text of the first dump does not carry over into the second.
  EXPECT_EQ(starts, (std::vector<std::string>{Path("a/ONE.RAW") + ",1", Path("TWO.RAW") + ",1",
                                              Path("TWO.RAW") + ",2"}));
  EXPECT_NE(table.find(Path("a/ONE.RAW") + ",1,PHT: one,"), std::string::npos);
  EXPECT_NE(table.find(Path("TWO.RAW") + ",1,PHT: No registrado,"), std::string::npos);
  // Each dump's captures beside it, with its own frames only.
  EXPECT_NE(ReadFile(Path("a/ONE.ASC")).find("from one"), std::string::npos);
  EXPECT_EQ(ReadFile(Path("TWO.ASC")).find("from one"), std::string::npos);
  // The channel number 7 comes from the first dump's WODCH frame. The second dump has none and
  // must say so in its own file, not repeat the 7.
  EXPECT_EQ(ReadFile(Path("a/ONE.WOD")), "Channel-7\r\n");
  EXPECT_EQ(ReadFile(Path("TWO.WOD")), "Channel-Non-register WODCH\r\n");
  // One summary per dump, headed by its name; the heard list starts empty for each.
  size_t second = run.Out.find("==> " + Path("TWO.RAW") + " <==\n");
  ASSERT_EQ(run.Out.rfind("==> " + Path("a/ONE.RAW") + " <==\n", 0), 0u) << run.Out;
  ASSERT_NE(second, std::string::npos) << run.Out;
  // The second summary counts VESKA alone. G4TST was heard in the first dump and would make it 2
  // if the list were carried over.
  EXPECT_EQ(LineStarting(run.Out.substr(second), "Stations heard").back(), "1");
  EXPECT_EQ(LineStarting(run.Out.substr(second), "Telemetry pages").back(), "2");
  EXPECT_EQ(LineStarting(run.Out.substr(second), "G4TST"), std::vector<std::string>{});
}

// Far more dumps than the process may hold open files: each is opened at its turn. An
// output that is one of them, however far down the list, is still refused.
TEST_F(DecodeTool, MoreDumpsThanOpenFilesAreEachDecodedAtTheirTurn) {
  const int dumps = 120;
  std::string names;
  // The names run from P100.RAW to P219.RAW, so the last one, used below as the forbidden output,
  // is found only by a check that goes through the whole list.
  for (int n = 0; n < dumps; ++n) {
    const std::string name = "P" + std::to_string(100 + n) + ".RAW";
    WriteDump(name, Ui("VESKA", "TLM", TlmInfo(static_cast<uint8_t>(n))));
    names += " '" + Path(name) + "'";
  }
  ToolRun refused = Decode("--csv '" + Path("P219.RAW") + "'" + names);
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_NE(refused.Err.find("the output " + Path("P219.RAW") + " is the dump " + Path("P219.RAW") +
                             " itself; refused"),
            std::string::npos)
      << refused.Err;
  // Still just the dumps: no table, no temporary file.
  EXPECT_EQ(Files().size(), static_cast<size_t>(dumps));

  // The limit of 32 open files is set in a shell of its own, so it does not bind this test. Decode
  // cannot be used for that reason.
  const std::string command = "ulimit -n 32 && " + std::string(ORVANEX_DECODE_BINARY) +
                              " --tlm --stats --csv '" + Path("t.csv") + "'" + names + " >'" +
                              Path("out") + "' 2>'" + Path("err") + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(Path("err"));
  const std::string table = ReadFile(Path("t.csv"));
  // One line for the labels and one for each dump's single page, 121 in all.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + dumps);
  EXPECT_NE(table.find("\r\n" + Path("P219.RAW") + ",1,"), std::string::npos);
  const std::string summaries = ReadFile(Path("out"));
  // The text is cut at the last dump's heading, because LineStarting returns the first match and
  // would otherwise read the first dump's summary.
  EXPECT_EQ(
      LineStarting(summaries.substr(summaries.find("==> " + Path("P219.RAW"))), "Telemetry pages")
          .back(),
      "1");
  for (int n = 0; n < dumps; ++n) {
    SCOPED_TRACE(n);
    EXPECT_NE(ReadFile(Path("P" + std::to_string(100 + n) + ".TLM")).find("   VESKA PHT: "),
              std::string::npos);
  }
}

// A dump is checked before the run and opened at its turn: one replaced in between (here
// while the run waits for standard input, the first dump) is not read in its place.
TEST_F(DecodeTool, ADumpReplacedBeforeItsTurnIsNotRead) {
  WriteDump("A.RAW", Ui("VESKA", "TLM", TlmInfo(1)));
  WriteDump("B.RAW", Ui("VESKA", "TLM", TlmInfo(2)));
  WriteDump("C.RAW", Ui("VESKA", "TLM", TlmInfo(3)));
  int status = -1;
  // The command does not return until the run has ended, so it needs a thread while the test swaps
  // the files. status is written there and must not be read before the join.
  std::thread decode([&] {
    // The loop holds the pipe open and silent until "go" exists, which keeps the tool at its first
    // dump. The tool is the last command of the pipe, so the status is its own.
    status = std::system(("(until [ -e '" + Path("go") + "' ]; do sleep 0.01; done; cat '" +
                          Path("A.RAW") + "') | " + ORVANEX_DECODE_BINARY + " --csv '" +
                          Path("t.csv") + "' - '" + Path("B.RAW") + "' 2>'" + Path(".err") + "'")
                             .c_str());
  });
  // The table's temporary file is there once every check has been made.
  auto started = [&] {
    for (const std::string& name : Files())
      if (name.rfind("t.csv.", 0) == 0) return true;
    return false;
  };
  // Waits at most 2000 times 5 ms, 10 seconds, so a tool that never gets that far fails the test
  // instead of hanging it.
  for (int wait = 0; wait < 2000 && !started(); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Not an ASSERT: leaving here would skip the file that releases the pipe, and destroying a
  // thread that is not joined ends the whole test program.
  EXPECT_TRUE(started());
  // The name B.RAW now leads to another file, a readable dump in good order, so nothing but the
  // file's identity gives the swap away.
  EXPECT_EQ(rename(Path("C.RAW").c_str(), Path("B.RAW").c_str()), 0);
  std::ofstream(Path("go")).close();
  decode.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  const std::string err = ReadFile(Path(".err"));
  EXPECT_NE(err.find(Path("B.RAW") + " was replaced after the run began; not read"),
            std::string::npos)
      << err;
  // No t.csv and no file with its temporary name, although the first dump had been decoded by
  // then. The .err is listed because this test does not go through Decode.
  EXPECT_EQ(Files(), (std::set<std::string>{"A.RAW", "B.RAW", "go", ".err"}));
}

TEST_F(DecodeTool, AForeignTelemetryFrameIsCountedAndPassedOverUnlessAskedToStop) {
  // The foreign frames stand between two good pages, so passing over them gives 2 pages and
  // stopping gives 1.
  WriteDump("P.RAW", Ui("VESKA", "TLM", TlmInfo(1)) + Ui("NARVI", "TLM", TlmInfo(2)) +
                         Ui("NARVI", "TLM", TlmInfo(2)) + Ui("VESKA", "TLM", TlmInfo(3)));
  ToolRun run = Decode("--stats --tlm '" + Path("P.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(LineStarting(run.Out, "Telemetry pages").back(), "2");
  EXPECT_EQ(LineStarting(run.Out, "Foreign TLM frames").back(), "2");
  EXPECT_TRUE(LineStarting(run.Out, "Stopped early").empty());
  EXPECT_NE(run.Err.find("2 telemetry frames not from VESKA passed over, the first at byte"),
            std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("from NARVI"), std::string::npos) << run.Err;
  const std::string tlm = ReadFile(Path("P.TLM"));
  // The capture is appended to, so the second run needs it gone to be compared with the first.
  unlink(Path("P.TLM").c_str());

  run = Decode("--stats --tlm --stop-at-foreign '" + Path("P.RAW") + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(LineStarting(run.Out, "Telemetry pages").back(), "1");
  EXPECT_EQ(LineStarting(run.Out, "Foreign TLM frames").back(), "1");
  // "Stopped early: byte N, telemetry frame from NARVI" splits into eight words.
  EXPECT_EQ(LineStarting(run.Out, "Stopped").size(), 8u) << run.Out;
  EXPECT_NE(run.Err.find("stopped at byte"), std::string::npos) << run.Err;
  // The log of the first run is two pages of equal length, so its first half is the page before
  // the stop.
  EXPECT_EQ(ReadFile(Path("P.TLM")), tlm.substr(0, tlm.size() / 2));
}

TEST_F(DecodeTool, InputThatIsPlainlyNotAKissDumpIsWarnedAbout) {
  Bytes kiss = Ui("VESKA", "TLM", TlmInfo(1));
  struct Case {
    const char* Name;
    Bytes Dump;
    const char* Warning; // nullptr: none
  } cases[] = {
      {"a KISS dump", kiss, nullptr},
      {"a KISS dump after TNC chatter", Bytes(200, 'x') + "\r\n" + kiss, nullptr},
      {"empty", "", nullptr},
      {"a CSV table", "Page,TIME\r\n1,PHT: 1\r\n", "it reads as text"},
      {"text with a C0 byte", "Caf\xC0 au lait\n", "it reads as text"},
      {"binary without FEND", Bytes(70000, '\x01'), "no FEND byte in its first 64 KiB"},
      {"short binary without FEND", Bytes(10, '\x01'), "no FEND byte in it"},
      {"FEND only after 64 KiB", Bytes(65536, '\x01') + kiss, "no FEND byte in its first 64 KiB"},
  };
  // The warning does not change the exit code. The 64 KiB border is met exactly: after 65536 other
  // bytes the first FEND stands at offset 65536, one past the part that is looked at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteDump("D.RAW", c.Dump);
    // Each string ends in the opening quote of the path: the dump is given once by name and once
    // as standard input.
    for (const char* input : {"'", "- <'"}) {
      ToolRun run = Decode(std::string("--stats ") + input + Path("D.RAW") + "'");
      EXPECT_EQ(run.ExitCode, 0) << run.Err;
      if (c.Warning == nullptr) {
        EXPECT_EQ(run.Err.find("warning"), std::string::npos) << run.Err;
      } else {
        EXPECT_NE(run.Err.find("does not look like a KISS dump (" + std::string(c.Warning) + ")"),
                  std::string::npos)
            << run.Err;
      }
    }
  }
}

TEST_F(DecodeTool, VersionAndHelpExitZero) {
  // Both options end the run while the options are still being read, so no dump has to be named.
  ToolRun run = Decode("--version");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, "orvanex-decode " ORVANEX_VERSION "\n");
  run = Decode("--help");
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out.rfind("Usage: orvanex-decode [OPTION]... DUMP...\n", 0), 0u);
  EXPECT_NE(run.Out.find("--stop-at-foreign"), std::string::npos);
}

TEST_F(DecodeTool, ADumpInAFifoIsReadAsAStreamToItsEnd) {
  const Bytes dump = Ui("G4TST", "CQ", "hello") + Ui("VESKA", "TLM", TlmInfo(7));
  ASSERT_EQ(mkfifo(Path("P.RAW").c_str(), 0644), 0);
  // Opening the FIFO for writing waits until the tool opens it for reading, hence the thread.
  std::thread writer([&] { std::ofstream(Path("P.RAW"), std::ios::binary) << dump; });
  ToolRun run = Decode("--stats --csv '" + Path("t.csv") + "' '" + Path("P.RAW") + "'");
  // Joined before the first ASSERT, which could leave the function with the thread still running.
  writer.join();
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // A FIFO has no size to ask for, so the full count shows that the tool read on until the writer
  // closed.
  EXPECT_EQ(LineStarting(run.Out, "Bytes decoded").back(), std::to_string(dump.size()));
  EXPECT_EQ(LineStarting(run.Out, "Telemetry pages").back(), "1");
}

// The text with the date and time of each monitor line ("Mon 21-Dec-26 05:33:39") put out.
std::string WithoutMoments(std::string text) {
  // A capital, a small letter and a digit stand for any of their kind.
  constexpr std::string_view shape = "Aaa 00-Aaa-00 00:00:00";
  // Needs shape.size() characters, 22, from at on; the loop below stops early enough to grant
  // that.
  auto fits = [&](size_t at) {
    for (size_t k = 0; k < shape.size(); ++k) {
      const char c = text[at + k], s = shape[k];
      const bool same = s == 'A'   ? c >= 'A' && c <= 'Z'
                        : s == 'a' ? c >= 'a' && c <= 'z'
                        : s == '0' ? c >= '0' && c <= '9'
                                   : c == s;
      if (!same) return false;
    }
    return true;
  };
  // The text gets shorter with each replacement, so its size is asked for again at every step.
  for (size_t at = 0; at + shape.size() <= text.size(); ++at)
    if (fits(at)) text.replace(at, shape.size(), "(moment)");
  return text;
}

// Each output comes out the same whatever else the run asks for: what the decode must
// watch (the summary, the JSON Lines, the .WOD) decides whether it takes a dump's bytes in
// runs or one at a time. The lines' dates and times are the run's own, so they are left out.
TEST_F(DecodeTool, EachOutputIsTheSameWhateverElseIsAsked) {
  // The added frames put carriage returns inside and at the end of the information, and end the
  // whole-orbit data in one. The sample pass supplies the volume.
  WriteDump("P.RAW", ReadFile(ORVANEX_SOURCE_DIR "/samples/sample_pass_direwolf.RAW") +
                         Ui("G4TST", "CQ", "one\rtwo\r\r") + Ui("VESKA", "WOD", "\x01\x02\r"));
  struct Output {
    const char* Option;
    const char* File; // empty: standard output
  } outputs[] = {{"--asc", "P.ASC"}, {"--tlm", "P.TLM"}, {"--wod", "P.WOD"}, {"--stats", ""}};
  // The table and the JSON Lines go into the test's folder too.
  const std::string others[] = {"",
                                "--asc",
                                "--tlm",
                                "--wod",
                                "--stats",
                                "--jsonl '" + Path("j.jsonl") + "'",
                                "--csv '" + Path("t.csv") + "'"};
  for (const Output& output : outputs) {
    SCOPED_TRACE(output.Option);
    std::string alone;
    // The empty entry comes first, so alone is filled before anything is compared with it. An
    // option that meets itself is just given twice.
    for (const std::string& other : others) {
      SCOPED_TRACE(other);
      // Captures are appended to, so a file from the last round would make this one look longer.
      for (const char* name : {"P.ASC", "P.TLM", "P.WOD", "j.jsonl", "t.csv"})
        unlink(Path(name).c_str());
      ToolRun run = Decode(std::string(output.Option) + " " + other + " --out '" + Dir + "' '" +
                           Path("P.RAW") + "'");
      ASSERT_EQ(run.ExitCode, 0) << run.Err;
      const std::string bytes =
          WithoutMoments(*output.File == 0 ? run.Out : ReadFile(Path(output.File)));
      if (other.empty()) {
        alone = bytes;
        // Guards against the comparison passing on empty outputs.
        EXPECT_GT(alone.size(), 200u);
        // Shows that the pattern still fits the monitor lines. If it did not, their own times
        // would stay in and differ between runs.
        if (std::string_view(output.File) == "P.ASC") {
          EXPECT_NE(alone.find("(moment)"), std::string::npos);
        }
      } else {
        EXPECT_EQ(bytes, alone);
      }
    }
  }
}

// Without receive times a frame's line has the moment its bytes were read: frames that
// come through a pipe more than a second apart carry their own times.
TEST_F(DecodeTool, FramesComingThroughAPipeApartCarryTheirOwnTimes) {
  ASSERT_EQ(mkfifo(Path("P.RAW").c_str(), 0644), 0);
  std::thread writer([&] {
    std::ofstream out(Path("P.RAW"), std::ios::binary);
    // Without the flush the stream would hold the first frame back until it closes, and both would
    // arrive together.
    out << Ui("G4TST", "CQ", "first") << std::flush;
    // The lines show whole seconds, so a gap of more than one second is what makes the two times
    // differ in every case.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    out << Ui("G4TST", "CQ", "second");
  });
  ToolRun run = Decode("--asc '" + Path("P.RAW") + "'");
  writer.join();
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::string asc = ReadFile(Path("P.ASC"));
  // The time of day stands before the frame type: "... Mon 21-Dec-26 05:33:39 <UI C>: first".
  std::vector<std::string> times;
  // Takes the eight characters before each frame type, which are hh:mm:ss.
  for (size_t at = asc.find(" <UI C>: "); at != std::string::npos;
       at = asc.find(" <UI C>: ", at + 1))
    times.push_back(asc.substr(at - 8, 8));
  ASSERT_EQ(times.size(), 2u) << asc;
  EXPECT_NE(times[0], times[1]) << asc;
}

// The tool with its standard output a pipe whose reader has gone (as after | head), SIGPIPE
// at its default action or ignored; stderr to a file. The wait status.
int DecodeIntoClosedPipe(const std::string& errPath, const std::vector<std::string>& arguments,
                         bool ignorePipeSignal) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  // Closed before the fork, so neither process has a reading end and the tool's first write to the
  // pipe already fails.
  close(ends[0]);
  pid_t child = fork();
  if (child == 0) {
    // An ignored signal stays ignored across execv, and the default action is set openly because
    // the test may itself have been started with SIGPIPE ignored.
    signal(SIGPIPE, ignorePipeSignal ? SIG_IGN : SIG_DFL);
    dup2(ends[1], STDOUT_FILENO);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(ORVANEX_DECODE_BINARY)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test, which the parent will still run and write itself.
    _exit(127);
  }
  close(ends[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST_F(DecodeTool, AReaderThatGoesAwayEndsTheRunAndLeavesNoTableOrChartBehind) {
  Bytes dump;
  for (int n = 0; n < 200; ++n) dump += Ui("VESKA", "TLM", TlmInfo(static_cast<uint8_t>(n)));
  WriteDump("P.RAW", dump);
  const std::string table = Path("t.csv"), chart = Path("c.svg"), json = Path("j.jsonl");
  // In each case standard output gets the summary or a table while files are being written too, so
  // a run cut short has something to clean up.
  const std::vector<std::vector<std::string>> cases = {
      {"--stats", "--csv", table, "--chart", chart, Path("P.RAW")},
      {"--jsonl", "-", "--csv", table, "--chart", chart, Path("P.RAW")},
      {"--csv", "-", "--chart", chart, "--jsonl", json, Path("P.RAW"), Path("P.RAW")},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    // As in a shell pipeline: the signal ends it, silently.
    int status = DecodeIntoClosedPipe(Path(".err"), arguments, false);
    // The status must show death by the signal, not an exit code made up afterwards, so that a
    // shell sees the same as with other tools in a pipe.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(ReadFile(Path(".err")), "");
    unlink(Path(".err").c_str());
    // The signal gives no chance to finish the files, so neither their final nor their temporary
    // names may be there.
    EXPECT_EQ(Files(), (std::set<std::string>{"P.RAW"}));
    // A caller that ignores the signal gets the failed write told, exit code 1, and no
    // file under a temporary name.
    status = DecodeIntoClosedPipe(Path(".err"), arguments, true);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(ReadFile(Path(".err")).find("Broken pipe"), std::string::npos);
    unlink(Path(".err").c_str());
    // A file completed before the failed write may stay under its own name, so these are allowed
    // but not demanded. They are removed for the next case, which expects the dump alone.
    for (const std::string& name : Files()) {
      EXPECT_TRUE(name == "P.RAW" || name == "t.csv" || name == "c.svg" || name == "j.jsonl")
          << name;
      if (name != "P.RAW") unlink(Path(name).c_str());
    }
  }
}

} // namespace
