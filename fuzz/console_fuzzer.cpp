// SPDX-License-Identifier: GPL-3.0-or-later
// Any sequence of console operations on the 80 x 25 model, windows of any size included.
// After every operation the cursor is inside the window and no cell outside the window
// has changed; a text written at once leaves the screen as its bytes written one by one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_harness.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"

namespace {

constexpr int MaxOperations = 128;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "console invariant broken: %s\n", what);
  abort();
}

// The operations' arguments, taken from the input as it goes; zeros past its end.
struct InputReader {
  const uint8_t* Data;
  size_t Size;
  size_t At = 0;
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  // Mostly small numbers about the screen's size, now and then any 32-bit value.
  int Number() {
    uint8_t kind = Byte();
    if (kind < 0xF0) return static_cast<int8_t>(Byte());
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return static_cast<int32_t>(value);
  }
  std::string_view Bytes(size_t count) {
    if (count > Size - At) count = Size - At;
    std::string_view out(reinterpret_cast<const char*>(Data + At), count);
    At += count;
    return out;
  }
};

HARNESS_ONLY bool SameCell(const ScreenCell& a, const ScreenCell& b) {
  return a.Glyph == b.Glyph && a.Attribute == b.Attribute;
}

HARNESS_ONLY bool InWindow(const ConsoleRecord& c, int column, int row) {
  return column >= c.WindowLeft && column <= c.WindowRight && row >= c.WindowTop &&
         row <= c.WindowBottom;
}

HARNESS_ONLY void CheckAfter(const ConsoleRecord& before) {
  const ConsoleRecord& c = Console;
  if (const char* fault = WindowOrCursorFault(c)) Fail(fault);
  for (int row = 1; row <= ScreenRows; ++row)
    for (int column = 1; column <= ScreenColumns; ++column)
      if (!InWindow(before, column, row) &&
          !SameCell(before.Cells[row - 1][column - 1], c.Cells[row - 1][column - 1]))
        Fail("a cell outside the window changed");
}

HARNESS_ONLY bool SameScreen(const ConsoleRecord& a, const ConsoleRecord& b) {
  for (int row = 0; row < ScreenRows; ++row)
    for (int column = 0; column < ScreenColumns; ++column)
      if (!SameCell(a.Cells[row][column], b.Cells[row][column])) return false;
  return a.CursorColumn == b.CursorColumn && a.CursorRow == b.CursorRow && a.Bells == b.Bells;
}

bool IsControl(uint8_t ch) {
  return ch == '\r' || ch == '\n' || ch == '\b' || ch == 7;
}

// A glyph lands at the cursor, or one row up when the window scrolled under it.
void CheckGlyphWritten(const ConsoleRecord& before, uint8_t ch) {
  const ConsoleRecord& c = Console;
  int row = before.CursorRow;
  bool scrolled = before.CursorColumn == before.WindowRight && row == before.WindowBottom;
  if (scrolled) {
    if (row == before.WindowTop) return; // a one-row window scrolled it away
    --row;
  }
  const ScreenCell& cell = c.Cells[row - 1][before.CursorColumn - 1];
  if (cell.Glyph != ch || cell.Attribute != before.CurrentAttribute) Fail("glyph not written");
}

ConsoleRecord Before, ByText;

void WriteTextChecked(std::string_view text) {
  WriteText(text);
  ByText = Console;
  Console = Before;
  for (char ch : text) WriteChar(static_cast<uint8_t>(ch));
  if (!SameScreen(ByText, Console)) Fail("a text and its bytes one by one differ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InitHeadlessConsole();
  InputReader in{data, size};
  // Every operation is checked against a copy of the whole screen; a bounded number per
  // input keeps the runs many.
  for (int ops = 0; ops < MaxOperations && in.At < in.Size; ++ops) {
    uint8_t op = in.Byte();
    Before = Console;
    switch (op % 12) {
    case 0: {
      int left = in.Number(), top = in.Number(), right = in.Number(), bottom = in.Number();
      SetWindow(left, top, right, bottom);
      break;
    }
    case 1: {
      int column = in.Number(), row = in.Number();
      PlaceCursor(column, row);
      if (column >= 1 && row >= 1 && column <= Before.WindowRight - Before.WindowLeft + 1 &&
          row <= Before.WindowBottom - Before.WindowTop + 1 &&
          (CursorColumnInWindow() != column || CursorRowInWindow() != row))
        Fail("cursor not placed");
      break;
    }
    case 2:
    case 3: {
      uint8_t ch = in.Byte();
      WriteChar(ch);
      if (!IsControl(ch)) CheckGlyphWritten(Before, ch);
      break;
    }
    case 4:
      WriteTextChecked(in.Bytes(in.Byte() % 200));
      break;
    case 5:
      WriteLineEnd();
      break;
    case 6:
      ClearWindow();
      if (Console.CursorColumn != Console.WindowLeft || Console.CursorRow != Console.WindowTop)
        Fail("clear left the cursor away from the corner");
      break;
    case 7:
      ClearToEndOfLine();
      if (Console.CursorColumn != Before.CursorColumn || Console.CursorRow != Before.CursorRow)
        Fail("clear to end of line moved the cursor");
      for (int column = Before.CursorColumn; column <= Before.WindowRight; ++column)
        if (!SameCell(Console.Cells[Before.CursorRow - 1][column - 1],
                      {' ', Before.CurrentAttribute}))
          Fail("clear to end of line left a cell");
      break;
    case 8:
      SetAttribute(in.Byte());
      break;
    case 9: {
      uint8_t which = in.Byte() % 3;
      if (which == 0) SetBright();
      if (which == 1) SetDim();
      if (which == 2) SetNormalColours();
      break;
    }
    case 10: {
      // A line typed at the keyboard, echoed into the window; Enter (the empty queue's
      // answer) ends it.
      int maxLength = in.Byte();
      PushKeyCodes(in.Bytes(in.Byte() % 64));
      Text line;
      ReadLine(line, maxLength);
      if (line.Length > 126 || line.Length > maxLength) Fail("line longer than its limit");
      while (KeyWaiting()) ReadKey(); // keys after the Enter belong to no one here
      break;
    }
    case 11:
      WriteText(ScreenRowText(in.Byte() % 27));
      break;
    }
    CheckAfter(Before);
  }
  return 0;
}
