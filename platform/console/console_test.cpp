// SPDX-License-Identifier: GPL-3.0-or-later
// The console model in small windows: wrap, scroll of the window only, the line controls,
// clears and cursor placement, colours, and the line editor's echo into the model.
#include "platform/console/console.h"
#include "platform/console/keyboard.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// The glyphs of columns from..to (screen coordinates) of a row.
std::string Cells(int row, int from, int to) {
  std::string out;
  for (int col = from; col <= to; ++col)
    out.push_back(static_cast<char>(Console.Cells[row - 1][col - 1].Glyph));
  return out;
}

void FillScreen(char glyph) {
  for (auto& row : Console.Cells)
    for (auto& cell : row) cell.Glyph = static_cast<uint8_t>(glyph);
}

TEST(Console, WrapsAndScrollsOnlyTheWindow) {
  InitHeadlessConsole();
  FillScreen('#');
  SetWindow(3, 2, 6, 4); // 4 columns, 3 rows
  ClearWindow();
  WriteText("abcdefghijklmnop");
  EXPECT_EQ(Cells(1, 1, 8), "########");
  EXPECT_EQ(Cells(2, 1, 8), "##ijkl##");
  EXPECT_EQ(Cells(3, 1, 8), "##mnop##");
  EXPECT_EQ(Cells(4, 1, 8), "##    ##");
  EXPECT_EQ(Cells(5, 1, 8), "########");
  // The last column wraps at once: the window scrolled, the cursor is on a new blank row.
  EXPECT_EQ(CursorColumnInWindow(), 1);
  EXPECT_EQ(CursorRowInWindow(), 3);
}

// A different glyph on each row: a scroll that moved more than the window's width would
// carry a row's glyphs outside the window up with it.
TEST(Console, ScrollMovesTheWindowsColumnsOnly) {
  InitHeadlessConsole();
  for (int row = 1; row <= ScreenRows; ++row)
    for (auto& cell : Console.Cells[row - 1]) cell.Glyph = static_cast<uint8_t>('A' + row - 1);
  SetWindow(5, 2, 10, 4); // 6 columns, rows 2..4
  PlaceCursor(1, 3);
  WriteText("xy\r\n");
  EXPECT_EQ(Cells(1, 1, 80), std::string(80, 'A'));
  EXPECT_EQ(Cells(2, 1, 80), "BBBB"
                             "CCCCCC" +
                                 std::string(70, 'B'));
  EXPECT_EQ(Cells(3, 1, 80), "CCCC"
                             "xyDDDD" +
                                 std::string(70, 'C'));
  EXPECT_EQ(Cells(4, 1, 80), "DDDD"
                             "      " +
                                 std::string(70, 'D'));
  EXPECT_EQ(Cells(5, 1, 80), std::string(80, 'E'));
  EXPECT_EQ(CursorRowInWindow(), 3);
}

// Windows as wide as the screen move their rows in one piece: each row of the window takes
// the glyphs and colours of the row below, the last is blank in the current colours, and
// the rows above and below the window stay as they were.
TEST(Console, ScrollOfWholeRowsMovesTheWindowsRowsOnly) {
  struct Case {
    int Top, Bottom;
  };
  const Case cases[] = {{1, 25}, {1, 24}, {3, 23}, {2, 3}, {7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Top) + ".." + std::to_string(c.Bottom));
    InitHeadlessConsole();
    for (int row = 1; row <= ScreenRows; ++row)
      for (auto& cell : Console.Cells[row - 1])
        cell = {static_cast<uint8_t>('A' + row - 1), static_cast<uint8_t>(row)};
    SetWindow(1, c.Top, ScreenColumns, c.Bottom);
    SetAttribute(0x4E);
    PlaceCursor(1, c.Bottom - c.Top + 1);
    WriteLineEnd();
    for (int row = 1; row <= ScreenRows; ++row) {
      SCOPED_TRACE(row);
      const bool moved = row >= c.Top && row < c.Bottom;
      const int from = moved ? row + 1 : row;
      const bool blank = row == c.Bottom;
      EXPECT_EQ(Cells(row, 1, 80),
                std::string(80, blank ? ' ' : static_cast<char>('A' + from - 1)));
      EXPECT_EQ(Console.Cells[row - 1][0].Attribute, blank ? 0x4E : from);
      EXPECT_EQ(Console.Cells[row - 1][79].Attribute, blank ? 0x4E : from);
    }
  }
}

TEST(Console, LineControlsAndTheBell) {
  InitHeadlessConsole();
  SetWindow(11, 1, 20, 5);
  WriteText("abc\b\bX");
  EXPECT_EQ(Cells(1, 11, 14), "aXc ");
  WriteText("\b\b\b\b\bY"); // BS stops at the window's left edge
  EXPECT_EQ(Cells(1, 11, 13), "YXc");
  WriteText("\nZ"); // LF goes down only
  EXPECT_EQ(Cells(2, 11, 13), " Z ");
  WriteText("\rQ");
  EXPECT_EQ(Cells(2, 11, 13), "QZ ");
  uint32_t bells = Console.Bells;
  WriteChar(7);
  EXPECT_EQ(Console.Bells, bells + 1);
  EXPECT_EQ(Cells(2, 11, 13), "QZ ") << "a BEL shows nothing";
  EXPECT_EQ(CursorColumnInWindow(), 2);
  WriteChar(0x1B); // every other byte is a glyph
  WriteChar(205);
  EXPECT_EQ(Console.Cells[1][11].Glyph, 0x1B);
  EXPECT_EQ(Console.Cells[1][12].Glyph, 205);
}

// The fast run of plain glyphs must leave the model exactly as byte-by-byte writing does.
TEST(Console, WriteTextEqualsWritingEachCharacter) {
  const char* texts[] = {
      "plain",
      "exactly ten",
      "wraps past the right edge and scrolls the window up twice",
      "a\r\nb\bc\ad",
      "\x1b]0;x\x07",
      "\n\n\n\n\n\n",
      "ends at the edge\r\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    InitHeadlessConsole();
    SetWindow(31, 10, 40, 12);
    SetAttribute(0x1E);
    WriteText("start");
    WriteText(text);
    ConsoleRecord byText = Console;
    InitHeadlessConsole();
    SetWindow(31, 10, 40, 12);
    SetAttribute(0x1E);
    WriteText("start");
    for (const char* p = text; *p != '\0'; ++p) WriteChar(static_cast<uint8_t>(*p));
    EXPECT_EQ(std::memcmp(byText.Cells, Console.Cells, sizeof Console.Cells), 0);
    EXPECT_EQ(byText.CursorColumn, Console.CursorColumn);
    EXPECT_EQ(byText.CursorRow, Console.CursorRow);
    EXPECT_EQ(byText.Bells, Console.Bells);
  }
}

TEST(Console, ClearsAndCursorPlacementStayInTheWindow) {
  InitHeadlessConsole();
  FillScreen('#');
  SetWindow(1, 1, 80, 22);
  SetAttribute(MenuAttribute);
  ClearWindow();
  EXPECT_EQ(Cells(22, 1, 3), "   ");
  EXPECT_EQ(Console.Cells[21][0].Attribute, MenuAttribute);
  EXPECT_EQ(Cells(23, 1, 3), "###");
  PlaceCursor(78, 22);
  EXPECT_EQ(Console.CursorColumn, 78);
  PlaceCursor(81, 22); // outside the window: ignored
  PlaceCursor(1, 23);
  EXPECT_EQ(Console.CursorColumn, 78);
  EXPECT_EQ(Console.CursorRow, 22);
  SetWindow(1, 1, 80, 25);
  PlaceCursor(5, 23);
  SetAttribute(0x07);
  ClearToEndOfLine();
  EXPECT_EQ(Cells(23, 1, 6), "####  ");
  EXPECT_EQ(Cells(23, 80, 80), " ");
  EXPECT_EQ(CursorColumnInWindow(), 5);
  SetWindow(0, 1, 80, 25); // impossible windows are ignored
  SetWindow(1, 1, 81, 25);
  EXPECT_EQ(Console.WindowLeft, 1);
  EXPECT_EQ(Console.WindowRight, 80);
}

// Found by fuzzing: a position near the largest int overflowed when the window's corner
// was added to it, before the range test could ignore it.
TEST(Console, FarOffCursorPositionsAreIgnoredWithoutOverflow) {
  InitHeadlessConsole();
  SetWindow(30, 2, 40, 5);
  PlaceCursor(3, 2);
  const struct {
    const char* Name;
    int Column, Row;
  } cases[] = {
      {"largest column", INT_MAX, 1},     {"largest row", 1, INT_MAX},
      {"smallest column", INT_MIN, 1},    {"smallest row", 1, INT_MIN},
      {"one past the right edge", 12, 1}, {"one past the bottom", 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    PlaceCursor(c.Column, c.Row);
    EXPECT_EQ(CursorColumnInWindow(), 3);
    EXPECT_EQ(CursorRowInWindow(), 2);
  }
  PlaceCursor(11, 4); // the window's last cell is still reachable
  EXPECT_EQ(Console.CursorColumn, 40);
  EXPECT_EQ(Console.CursorRow, 5);
}

TEST(Console, BrightDimAndNormalColours) {
  InitHeadlessConsole();
  SetAttribute(0x16);
  SetBright();
  EXPECT_EQ(Console.CurrentAttribute, 0x1E);
  SetDim();
  EXPECT_EQ(Console.CurrentAttribute, 0x16);
  SetNormalColours();
  EXPECT_EQ(Console.CurrentAttribute, Console.NormalAttribute);
}

TEST(Console, ReadLineEditsAndEchoes) {
  struct Case {
    const char* Name;
    std::string Keys;
    int MaxLength;
    std::string Line;
  } cases[] = {
      {"plain", "dir\r", 127, "dir"},
      {"backspace", "ab\bc\r", 127, "ac"},
      {"backspace on empty", "\b\bx\r", 127, "x"},
      {"Esc deletes the line",
       "abc\x1b"
       "d\r",
       127, "d"},
      {"extended keys do not edit", std::string("a\0;b\r", 5), 127, "ab"},
      {"control keys ignored", "a\tb\r", 127, "ab"},
      {"console limit 126", std::string(130, 'x') + "\r", 127, std::string(126, 'x')},
      {"caller's limit", "abcdefg\r", 5, "abcde"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    InitHeadlessConsole();
    PushKeyCodes(c.Keys);
    Text line;
    ReadLine(line, c.MaxLength);
    EXPECT_EQ(std::string(View(line)), c.Line);
    EXPECT_FALSE(KeyWaiting());
  }
  InitHeadlessConsole();
  WriteText("C:\\>");
  PushKeyCodes("ab\bc\r");
  Text line;
  ReadLine(line);
  EXPECT_EQ(Cells(1, 1, 8), "C:\\>ac  ");
  EXPECT_EQ(Console.CursorRow, 2) << "Enter echoes CR LF";
  EXPECT_EQ(Console.CursorColumn, 1);
}

TEST(Console, HeadlessKeysComeFromTheQueue) {
  InitHeadlessConsole();
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(ReadKey(), '\r') << "an empty queue answers Enter";
  PushKeyCodes(std::string("\0=q", 3));
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), '=');
  EXPECT_EQ(ReadKey(), 'q');
  EXPECT_FALSE(KeyWaiting());
}

TEST(Console, ScreenRowTextReadsBackGlyphs) {
  InitHeadlessConsole();
  PlaceCursor(79, 25);
  WriteText("\xcd");
  Text row = ScreenRowText(25);
  ASSERT_EQ(row.Length, 80);
  EXPECT_EQ(static_cast<uint8_t>(row.Chars[78]), 205);
  EXPECT_EQ(row.Chars[0], ' ');
  EXPECT_EQ(ScreenRowText(26).Length, 0);
}

} // namespace
