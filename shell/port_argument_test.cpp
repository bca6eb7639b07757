// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line port parameter: every field of an accepted one, and the one message
// and exit of a refused one.
#include "shell/port_argument.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/dos/system.h"
#include "shell/program_state.h"

namespace {

// At the end of a refused parameter the screen's first row goes to stderr for the check.
void PrintFirstRowAtExit() {
  // Row 1 holds the message, since InitHeadlessConsole starts each case on a fresh screen. Row 2
  // is reported by the code of its first cell, so a blank row reads as 32.
  Text row = ScreenRowText(1);
  TrimTrailingBlanks(row);
  std::fprintf(stderr, "[%.*s] row2=[%d]\n", row.Length, row.Chars, ScreenRowText(2).Chars[0]);
}

// An accepted parameter returns from ParsePortArgument and the hook is taken off again. A refused
// one ends the process inside it, so this runs within EXPECT_EXIT for those cases. PortSettings is
// cleared first so that no value of the case before can satisfy a check.
void Parse(const char* argument) {
  InitHeadlessConsole();
  PortSettings = {};
  Assign(PortArgument, argument);
  ExitProc = PrintFirstRowAtExit;
  ParsePortArgument();
  ExitProc = nullptr;
}

} // namespace

// Only the port has a range check, so 6 data bits, 3 stop bits and a rate of -100 come through as
// written, and parity keeps its case. In "   COM4:$4B0,s,5,2" the three blanks go first, then
// columns 6 to 9 hold $4B0, which is 4*256 + 11*16 + 0 = 1200.
TEST(PortArgument, AcceptedParametersSetEveryField) {
  struct Case {
    const char* Argument;
    uint8_t Port;
    int32_t Rate;
    char Parity;
    uint8_t DataBits, StopBits;
  } cases[] = {
      {"COM2:4800,E,7,1", 2, 4800, 'E', 7, 1},    {"COM1:0300,N,8,1", 1, 300, 'N', 8, 1},
      {"COM1: 300,N,8,1", 1, 300, 'N', 8, 1},     {"COM1:0100,N,8,1", 1, 100, 'N', 8, 1},
      {"COM1:9600,N,6,1", 1, 9600, 'N', 6, 1},    {"COM1:9600,N,8,3", 1, 9600, 'N', 8, 3},
      {"XXX3/2400/O/8/2", 3, 2400, 'O', 8, 2},    {"COM1:9600,N,8,1,EXTRA", 1, 9600, 'N', 8, 1},
      {"   COM4:$4B0,s,5,2", 4, 1200, 's', 5, 2}, {"COM1:-100,N,8,1", 1, -100, 'N', 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Argument);
    Parse(c.Argument);
    EXPECT_EQ(PortSettings.PortNumber, c.Port);
    EXPECT_EQ(PortSettings.BaudRate, c.Rate);
    EXPECT_EQ(PortSettings.Parity, c.Parity);
    EXPECT_EQ(PortSettings.DataBits, c.DataBits);
    EXPECT_EQ(PortSettings.StopBits, c.StopBits);
  }
}

// "COM1:300,N,8,1" is refused because the four-character rate field cuts out "300,", and the comma
// is no digit. The last two cases hold several bad fields and show that the first one checked
// decides the message.
TEST(PortArgumentDeathTest, RefusedParametersShowOneMessageAndExitZero) {
  struct Case {
    const char* Argument;
    // A regular expression, hence the escaped parentheses; a case may give only the start of the
    // message.
    const char* Message;
  } cases[] = {
      {"COM5:9600,N,8,1", "Error on Port Number \\(ONLY COM1, COM2, COM3 or COM4\\)"},
      {"COM0:9600,N,8,1", "Error on Port Number \\(ONLY COM1, COM2, COM3 or COM4\\)"},
      {"    ", "Error on Port Number \\(ONLY COM1, COM2, COM3 or COM4\\)"},
      {"COM1:300,N,8,1", "Error on Baud rate \\(ONLY 300,1200,2400,4800,9600"},
      {"COM1:96OO,N,8,1", "Error on Baud rate \\(ONLY 300,1200,2400,4800,9600"},
      {"COM2", "Error on Baud rate \\(ONLY 300,1200,2400,4800,9600"},
      {"COM1:9600,N,X,1", "Error on  Bits \\(ONLY 8 or 7\\)"},
      {"COM1:9600,N,8,X", "Error on StopBits \\(ONLY 1 or 2\\)"},
      {"COM9:96OO,N,X,X", "Error on Port Number"},
      {"COM1:9600,N,X,X", "Error on  Bits"},
  };
  // This style runs the test binary anew for each death test instead of going on from a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Argument);
    // The message stands alone on the first row, with a line end after it.
    EXPECT_EXIT(Parse(c.Argument), ::testing::ExitedWithCode(0),
                std::string("\\[") + c.Message + "[^]]*\\] row2=\\[32\\]");
  }
}
