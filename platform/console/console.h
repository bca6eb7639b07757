// SPDX-License-Identifier: GPL-3.0-or-later
// The PC text console: an 80 x 25 screen model of glyph and attribute bytes with a
// current window, cursor and attributes. All program output goes into the model; the
// renderer (terminal backend) or a test reads it back. The keys are keyboard.h's.
#pragma once

#include <cstdint>

#include "platform/text/text.h"

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

constexpr uint8_t MenuAttribute = 0x70;    // black on light grey
constexpr uint8_t DefaultAttribute = 0x07; // light grey on black, the terminal's own colours
constexpr uint8_t IntensityBit = 0x08;     // foreground intensity

struct ScreenCell {
  uint8_t Glyph = ' ';                  // a byte of the PC character set
  uint8_t Attribute = DefaultAttribute; // background in bits 7-4, foreground in bits 3-0
};

struct ConsoleRecord {
  ScreenCell Cells[ScreenRows][ScreenColumns]; // [row-1][column-1], screen coordinates
  int WindowLeft = 1, WindowTop = 1;           // window corners, screen coordinates from 1
  int WindowRight = ScreenColumns, WindowBottom = ScreenRows;
  int CursorColumn = 1, CursorRow = 1;         // screen coordinates from 1, inside the window
  uint8_t CurrentAttribute = DefaultAttribute; // attribute of the next cell written
  uint8_t NormalAttribute = DefaultAttribute;  // the attribute found at start-up
  uint32_t Bells = 0;                          // BEL bytes written, for the renderer to sound
  uint64_t Changes = 0;                        // bumped by every change; the renderer compares
  bool Discarding = false;                     // output goes nowhere: a batch run nobody watches
};

extern ConsoleRecord Console;

// --- window-relative operations (Part of every screen of the program) ---
void SetWindow(int left, int top, int right, int bottom); // screen coordinates
void ClearWindow();                    // blanks in the current attribute, cursor 1,1
void ClearToEndOfLine();               // cursor stays
void PlaceCursor(int column, int row); // relative to the window
int CursorColumnInWindow();
int CursorRowInWindow();
void SetAttribute(uint8_t attribute);
void SetBright(); // current attribute with the intensity bit
void SetDim();    // current attribute without it
void SetNormalColours();

// Write at the cursor: CR, LF, BS and BEL act as on a terminal, every other byte is a glyph.
void WriteChar(uint8_t c);
void WriteText(const Text& text);
void WriteText(std::string_view text);
void WriteLineEnd(); // CR LF

// A Ctrl-Break that arrived is shown as "^C" and a line end, then ends the program with
// exit code 255; every write and key read looks, and so may a long loop that does neither.
void CheckCtrlBreak();

// While the terminal is handed to a child program (the DOS shell), what is written goes
// to the real screen as well, as plain text: the terminal fills this slot when it hands
// the terminal over and empties it when it takes the terminal back.
struct ConsoleTapRecord {
  void (*WriteByte)(uint8_t c) = nullptr; // a byte written at the cursor; null: none
  void (*ClearScreen)() = nullptr;        // the window was cleared; null: none
};
extern ConsoleTapRecord ConsoleTap;

void ResetConsoleModel(); // whole screen window, blank cells, default attributes
// The text of a screen row (1..25), 80 glyph bytes.
Text ScreenRowText(int row);
