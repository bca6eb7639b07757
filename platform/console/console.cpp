// SPDX-License-Identifier: GPL-3.0-or-later
// The console model: window, cursor, attributes and the terminal-like write. It draws
// nothing and reads no keys; the renderer shows it and the keyboard echoes into it.
#include "platform/console/console.h"

#include <cstring>

#include "platform/dos/system.h"

ConsoleRecord Console;
ConsoleTapRecord ConsoleTap;

namespace {

void MarkChanged() {
  ++Console.Changes;
}

// Out of line: the write of a plain glyph, which comes far more often, stays small.
[[gnu::noinline]] void ScrollWindowUp() {
  ConsoleRecord& c = Console;
  if (c.WindowLeft == 1 && c.WindowRight == ScreenColumns) {
    // Whole rows lie one after the other: one move for all of them.
    std::memmove(c.Cells[c.WindowTop - 1], c.Cells[c.WindowTop],
                 sizeof c.Cells[0] * (c.WindowBottom - c.WindowTop));
  } else {
    for (int row = c.WindowTop; row < c.WindowBottom; ++row)
      std::memcpy(&c.Cells[row - 1][c.WindowLeft - 1], &c.Cells[row][c.WindowLeft - 1],
                  sizeof(ScreenCell) * (c.WindowRight - c.WindowLeft + 1));
  }
  for (int col = c.WindowLeft; col <= c.WindowRight; ++col)
    c.Cells[c.WindowBottom - 1][col - 1] = {' ', c.CurrentAttribute};
}

void LineFeed() {
  if (Console.CursorRow < Console.WindowBottom)
    ++Console.CursorRow;
  else
    ScrollWindowUp();
}

} // namespace

void CheckCtrlBreak() {
  if (!TakeCtrlBreak()) return;
  WriteText("^C");
  WriteLineEnd();
  EndProgram(255);
}

void SetWindow(int left, int top, int right, int bottom) {
  ConsoleRecord& c = Console;
  if (left < 1 || top < 1 || right > ScreenColumns || bottom > ScreenRows || left > right ||
      top > bottom)
    return; // the PC console ignores an impossible window too
  c.WindowLeft = left;
  c.WindowTop = top;
  c.WindowRight = right;
  c.WindowBottom = bottom;
  c.CursorColumn = left;
  c.CursorRow = top;
}

void ClearWindow() {
  if (Console.Discarding) return;
  CheckCtrlBreak();
  ConsoleRecord& c = Console;
  if (ConsoleTap.ClearScreen != nullptr) ConsoleTap.ClearScreen();
  for (int row = c.WindowTop; row <= c.WindowBottom; ++row)
    for (int col = c.WindowLeft; col <= c.WindowRight; ++col)
      c.Cells[row - 1][col - 1] = {' ', c.CurrentAttribute};
  c.CursorColumn = c.WindowLeft;
  c.CursorRow = c.WindowTop;
  MarkChanged();
}

void ClearToEndOfLine() {
  if (Console.Discarding) return;
  ConsoleRecord& c = Console;
  for (int col = c.CursorColumn; col <= c.WindowRight; ++col)
    c.Cells[c.CursorRow - 1][col - 1] = {' ', c.CurrentAttribute};
  MarkChanged();
}

void PlaceCursor(int column, int row) {
  ConsoleRecord& c = Console;
  // Checked against the window's size before anything is added, so that no position,
  // however far off, overflows on its way to being ignored.
  if (column < 1 || row < 1 || column > c.WindowRight - c.WindowLeft + 1 ||
      row > c.WindowBottom - c.WindowTop + 1)
    return;
  c.CursorColumn = c.WindowLeft + column - 1;
  c.CursorRow = c.WindowTop + row - 1;
  MarkChanged();
}

int CursorColumnInWindow() {
  return Console.CursorColumn - Console.WindowLeft + 1;
}
int CursorRowInWindow() {
  return Console.CursorRow - Console.WindowTop + 1;
}

void SetAttribute(uint8_t attribute) {
  Console.CurrentAttribute = attribute;
}
void SetBright() {
  Console.CurrentAttribute |= IntensityBit;
}
void SetDim() {
  Console.CurrentAttribute &= ~IntensityBit;
}
void SetNormalColours() {
  Console.CurrentAttribute = Console.NormalAttribute;
}

void WriteChar(uint8_t ch) {
  if (Console.Discarding) return;
  CheckCtrlBreak();
  ConsoleRecord& c = Console;
  if (ConsoleTap.WriteByte != nullptr) ConsoleTap.WriteByte(ch);
  switch (ch) {
  case '\r':
    c.CursorColumn = c.WindowLeft;
    break;
  case '\n':
    LineFeed();
    break;
  case '\b':
    if (c.CursorColumn > c.WindowLeft) --c.CursorColumn;
    break;
  case 7:
    ++c.Bells;
    break;
  default:
    c.Cells[c.CursorRow - 1][c.CursorColumn - 1] = {ch, c.CurrentAttribute};
    if (c.CursorColumn < c.WindowRight) {
      ++c.CursorColumn;
    } else {
      c.CursorColumn = c.WindowLeft;
      LineFeed();
    }
  }
  MarkChanged();
}

// Runs of plain glyphs go straight into the row; control bytes take the general path.
void WriteText(std::string_view text) {
  if (Console.Discarding) return;
  CheckCtrlBreak();
  if (ConsoleTap.WriteByte != nullptr) { // byte by byte, so the tap sees each one
    for (char ch : text) WriteChar(static_cast<uint8_t>(ch));
    return;
  }
  ConsoleRecord& c = Console;
  size_t at = 0;
  while (at < text.size()) {
    uint8_t ch = static_cast<uint8_t>(text[at]);
    if (ch == '\r' || ch == '\n' || ch == '\b' || ch == 7) {
      WriteChar(ch);
      ++at;
      continue;
    }
    ScreenCell* row = c.Cells[c.CursorRow - 1];
    while (at < text.size()) {
      ch = static_cast<uint8_t>(text[at]);
      if (ch == '\r' || ch == '\n' || ch == '\b' || ch == 7) break;
      row[c.CursorColumn - 1] = {ch, c.CurrentAttribute};
      ++at;
      if (c.CursorColumn < c.WindowRight) {
        ++c.CursorColumn;
      } else {
        c.CursorColumn = c.WindowLeft;
        LineFeed();
        break;
      }
    }
  }
  MarkChanged();
}

void WriteText(const Text& text) {
  WriteText(View(text));
}

void WriteLineEnd() {
  WriteChar('\r');
  WriteChar('\n');
}

void ResetConsoleModel() {
  uint8_t normal = Console.NormalAttribute;
  Console = ConsoleRecord{};
  Console.NormalAttribute = normal;
  Console.CurrentAttribute = normal;
  for (auto& row : Console.Cells)
    for (auto& cell : row) cell.Attribute = normal;
}

Text ScreenRowText(int row) {
  Text out;
  if (row < 1 || row > ScreenRows) return out;
  for (const ScreenCell& cell : Console.Cells[row - 1])
    AppendChar(out, static_cast<char>(cell.Glyph));
  return out;
}
