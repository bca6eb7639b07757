// SPDX-License-Identifier: GPL-3.0-or-later
// The screens cell by cell: the main screen's regions and colours, the title, the
// closing banner, and F3's heard list with the counts of what was lost.
#include "shell/screens.h"

#include <gtest/gtest.h>

#include <string>

#include "monitor/frame_decoder.h"
#include "monitor/monitor_line.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "serial/serial_driver.h"
#include "shell/commands.h"
#include "shell/program_state.h"

namespace {

std::string Row(int row) {
  Text t = ScreenRowText(row);
  return std::string(View(t));
}

std::string Trimmed(int row) {
  std::string s = Row(row);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

uint8_t AttributeAt(int column, int row) {
  return Console.Cells[row - 1][column - 1].Attribute;
}

void FreshConsole(uint8_t normal) {
  Console.NormalAttribute = normal;
  InitHeadlessConsole();
}

} // namespace

TEST(Screens, MainScreenRegionsAndColours) {
  for (uint8_t normal : {uint8_t{0x07}, uint8_t{0x1E}}) {
    SCOPED_TRACE(normal);
    FreshConsole(normal);
    WriteText("left over");
    DrawMainScreen();
    EXPECT_EQ(Trimmed(1), "");
    EXPECT_EQ(Row(23), std::string(79, '\xCD') + " ");
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(AttributeAt(col, 23), normal) << col;
    EXPECT_EQ(Trimmed(24), "");
    EXPECT_EQ(Row(25),
              "C = Capture | Q = Quit | T = Tlm Decode | F = Raw Decode | F3 Mheard | F10 Dos  ");
    for (int col = 1; col <= 79; ++col) EXPECT_EQ(AttributeAt(col, 25), 0x70) << col;
    EXPECT_EQ(AttributeAt(80, 25), normal);
    // The monitor window is current, empty and in the normal colours.
    EXPECT_EQ(Console.WindowTop, 1);
    EXPECT_EQ(Console.WindowBottom, 22);
    EXPECT_EQ(Console.CurrentAttribute, normal);
    EXPECT_EQ(CursorColumnInWindow(), 1);
    EXPECT_EQ(CursorRowInWindow(), 1);
    // Output that reaches row 22 scrolls the monitor window only.
    for (int i = 0; i < 30; ++i) {
      WriteText("line");
      WriteLineEnd();
    }
    EXPECT_EQ(Row(23), std::string(79, '\xCD') + " ");
    EXPECT_EQ(AttributeAt(1, 25), 0x70);
  }
}

TEST(Screens, TitleBrightAndDimRows) {
  FreshConsole(0x1E); // yellow on blue: the dim rows lose the intensity bit (brown)
  ShowTitle();
  EXPECT_EQ(Trimmed(11), std::string(32, ' ') + "Orvanex(tm) v1.02");
  EXPECT_EQ(Row(13),
            std::string(24, ' ') + "VESKA_PSK Telemetry Status Decoder " + std::string(21, ' '));
  EXPECT_EQ(AttributeAt(33, 11), 0x1E);
  for (int row = 13; row <= 15; ++row) EXPECT_EQ(AttributeAt(30, row), 0x16) << row;
  EXPECT_EQ(Row(14).substr(0, 11), std::string(10, ' ') + "W");
  EXPECT_EQ(Row(15).substr(0, 12), std::string(11, ' ') + "A");
  EXPECT_EQ(Row(17).substr(0, 32), std::string(31, ' ') + "(");
  EXPECT_EQ(AttributeAt(32, 17), 0x1E);
  EXPECT_EQ(Console.CurrentAttribute, 0x1E);
}

TEST(Screens, ClosingBannerPlaces) {
  FreshConsole(0x07);
  ShowClosingBanner();
  EXPECT_EQ(Row(12).substr(25, 31), "Created for Packet community by");
  EXPECT_EQ(Trimmed(12).size(), 25u + 31u);
  EXPECT_NE(Row(13)[19], ' ');
  EXPECT_EQ(Trimmed(13).substr(0, 19), std::string(19, ' '));
  EXPECT_NE(Row(14)[31], ' ');
  EXPECT_EQ(Console.CursorColumn, 1);
  EXPECT_EQ(Console.CursorRow, 24);
}

// F3: the heard list, and once bytes were lost or escapes garbled, a line that counts them.
TEST(Screens, HeardListAndTheCountsOfWhatWasLost) {
  struct Case {
    const char* Name;
    uint32_t RingDrops;
    uint64_t EscapeErrors;
    const char* CountsRow; // row 3, empty when nothing was lost
  } cases[] = {
      {"nothing lost", 0, 0, ""},
      {"ring drops", 3, 0, "Ring drops: 3  KISS escape errors: 0"},
      {"escape errors", 0, 12, "Ring drops: 0  KISS escape errors: 12"},
      {"both", 4000000000u, 1, "Ring drops: 4000000000  KISS escape errors: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FreshConsole(0x07);
    DrawMainScreen();
    PortSettings.PortNumber = 2;
    SerialPorts[2].RingDrops = c.RingDrops;
    SerialPorts[1].RingDrops = 99; // another port's losses are not this one's
    DecoderCounts.EscapeErrors = c.EscapeErrors;
    Assign(HeardList, "N0CALL VESKA ");
    PushKeyCodes(std::string("\0\x3D", 2)); // F3
    DispatchKey();
    EXPECT_EQ(Trimmed(1), "");
    EXPECT_EQ(Trimmed(2), "MHeard: N0CALL VESKA");
    EXPECT_EQ(Trimmed(3), c.CountsRow);
    EXPECT_EQ(Trimmed(4), "");
  }
  SerialPorts[1].RingDrops = SerialPorts[2].RingDrops = 0;
  DecoderCounts = {};
  Clear(HeardList);
  PortSettings = {};
}
