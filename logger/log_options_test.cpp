// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of orvanex-log: what it takes, what it refuses and why.
#include "logger/log_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds the argument vector as main would get it. The words come by value because the program
// name is put in front and data() must give writable characters. The pointers lead into this local
// copy and end with the call; options and message own their strings, so they may be read
// afterwards.
LogCommand Parse(std::vector<std::string> words, LogOptions& options, std::string& message) {
  // Goes in before any pointer is taken: an insertion moves the strings, and pointers gathered
  // earlier would dangle.
  words.insert(words.begin(), "orvanex-log");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // The closing null is not counted: argc comes from words, so argv[argc] is null as in main.
  argv.push_back(nullptr);
  return ParseLogArguments(static_cast<int>(words.size()), argv.data(), options, message);
}

// A value is given here in both ways: as the next word, and joined with = as in --status-every=15.
TEST(LogOptions, TakesEveryOption) {
  LogOptions o;
  std::string message;
  // ASSERT rather than EXPECT: after a failed parse the fields below would tell nothing, so the
  // test ends here with the parser's message.
  ASSERT_EQ(Parse({"--line", "/dev/ttyUSB0", "--rate", "1200", "--kiss-init", "-o", "/var/lib/x",
                   "--csv", "--jsonl", "--status-every=15"},
                  o, message),
            LogCommand::Run)
      << message;
  EXPECT_EQ(o.Line, "/dev/ttyUSB0");
  EXPECT_EQ(o.Rate, 1200);
  EXPECT_TRUE(o.KissInit);
  EXPECT_EQ(o.OutDir, "/var/lib/x");
  EXPECT_TRUE(o.Csv);
  EXPECT_TRUE(o.Jsonl);
  EXPECT_EQ(o.StatusEveryMinutes, 15);
}

// The line alone is enough for a run. Its colons stay in the value as given.
TEST(LogOptions, Defaults) {
  LogOptions o;
  std::string message;
  ASSERT_EQ(Parse({"--line=tcp:localhost:8001"}, o, message), LogCommand::Run) << message;
  EXPECT_EQ(o.Line, "tcp:localhost:8001");
  EXPECT_EQ(o.Rate, 9600);
  EXPECT_FALSE(o.KissInit);
  EXPECT_EQ(o.OutDir, ".");
  EXPECT_FALSE(o.Csv);
  EXPECT_FALSE(o.Jsonl);
  EXPECT_EQ(o.StatusEveryMinutes, 60);
}

TEST(LogOptions, EveryRateOfTheTableAndNoOther) {
  for (int rate : {50, 75, 110, 150, 300, 600, 1200, 1800, 2400, 3600, 4800, 7200, 9600, 19200,
                   38400, 57600, 115200}) {
    SCOPED_TRACE(rate);
    LogOptions o;
    std::string message;
    EXPECT_EQ(Parse({"--line", "/dev/ttyS0", "--rate", std::to_string(rate)}, o, message),
              LogCommand::Run);
    EXPECT_EQ(o.Rate, rate);
  }
  // 4000 lies between two rates of the table, 49 and 230400 beyond its ends, and 99999999999 does
  // not fit the 32-bit Rate. -9600 is taken as the option's value in spite of its dash, so the
  // complaint is about the rate and not about a wrong option.
  for (const char* rate : {"4000", "0", "49", "230400", "-9600", "9600x", "99999999999"}) {
    SCOPED_TRACE(rate);
    LogOptions o;
    std::string message;
    EXPECT_EQ(Parse({"--line", "/dev/ttyS0", "--rate", rate}, o, message), LogCommand::Wrong);
    // The message quotes the word as typed, so 9600x keeps its x.
    EXPECT_EQ(message, std::string("--rate: ") + rate + " is not a rate the driver has");
  }
}

// A missing value and an empty one get the same message, and -o is reported under its long name
// --out. A flag given a value, as --csv=yes, is a wrong option as a whole.
TEST(LogOptions, Refusals) {
  struct Case {
    std::vector<std::string> Words;
    std::string Message;
  } cases[] = {
      {{}, "no line given (--line)"},
      {{"--rate", "1200"}, "no line given (--line)"},
      {{"--line", "/dev/ttyS0", "extra"}, "unexpected argument extra"},
      {{"--line", "/dev/ttyS0", "--bogus"}, "wrong option --bogus"},
      {{"--line"},
       "--line needs a value: a serial device or pseudo-terminal path, or tcp:HOST:PORT"},
      {{"--line="},
       "--line needs a value: a serial device or pseudo-terminal path, or tcp:HOST:PORT"},
      {{"--line", "x", "--out="}, "--out needs a value: a folder"},
      {{"--line", "x", "-o"}, "--out needs a value: a folder"},
      {{"--line", "x", "--rate", ""}, "--rate needs a value: a rate in bit/s"},
      {{"--line", "x", "--status-every"}, "--status-every needs a value: a number of minutes"},
      {{"--line", "x", "--csv=yes"}, "wrong option --csv=yes"},
      {{"--line", "x", "-k"}, "wrong option -k"},
      {{"--line", "x", "--status-every", "ten"}, "--status-every: ten is not a number of minutes"},
      {{"--line", "x", "--status-every", "-5"}, "--status-every: -5 is not a number of minutes"},
      {{"--line", "x", "--out", std::string(250, 'd')},
       "--out: the folder's name is too long for the file names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Message);
    // Fresh options for each case, so that nothing set by one refusal reaches the next.
    LogOptions o;
    std::string message;
    EXPECT_EQ(Parse(c.Words, o, message), LogCommand::Wrong);
    EXPECT_EQ(message, c.Message);
  }
}

// A bare port keeps the default address. An IPv6 address needs brackets, which are stripped:
// [::1]:8080 gives ::1 and 8080, while ::1:8080 is refused. Ports run from 0 to 65535.
TEST(LogOptions, HttpAddressAndPort) {
  struct Case {
    const char* Given;
    // When false, Address and Port are fillers that the loop does not look at.
    bool Taken;
    const char* Address;
    int Port;
  } cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0", true, "127.0.0.1", 0},
      {"0.0.0.0:8080", true, "0.0.0.0", 8080},
      {"localhost:1", true, "localhost", 1},
      {"[::1]:8080", true, "::1", 8080},
      {"[::]:65535", true, "::", 65535},
      {"::1:8080", false, "", 0},
      {":8080", false, "", 0},
      {"65536", false, "", 0},
      {"-1", false, "", 0},
      {"8080x", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Given);
    LogOptions o;
    std::string message;
    const LogCommand command = Parse({"--line", "x", "--http", c.Given}, o, message);
    if (!c.Taken) {
      EXPECT_EQ(command, LogCommand::Wrong);
      // An empty word is refused as a malformed address here, not as a missing value as with
      // --rate.
      EXPECT_EQ(message, std::string("--http: ") + c.Given + " is not [ADDRESS:]PORT");
      continue;
    }
    ASSERT_EQ(command, LogCommand::Run) << message;
    EXPECT_TRUE(o.Http);
    EXPECT_EQ(o.HttpAddress, c.Address);
    EXPECT_EQ(o.HttpPort, c.Port);
    // No --csv is among the words: --http alone turns it on.
    EXPECT_TRUE(o.Csv); // the charts read DAY.CSV
  }
  LogOptions o;
  std::string message;
  ASSERT_EQ(Parse({"--line", "x"}, o, message), LogCommand::Run);
  EXPECT_FALSE(o.Http);
}

TEST(LogOptions, HelpWinsOverEverythingElse) {
  LogOptions o;
  std::string message;
  // No line is given here, which would otherwise be refused, so help has to be answered before
  // that check; the same holds for --version below.
  EXPECT_EQ(Parse({"--help"}, o, message), LogCommand::Help);
  EXPECT_EQ(Parse({"--line", "x", "-h"}, o, message), LogCommand::Help);
  EXPECT_EQ(Parse({"--version"}, o, message), LogCommand::Version);
  EXPECT_NE(std::string(LogUsage).find("--status-every=MINUTES"), std::string::npos);
}

} // namespace
