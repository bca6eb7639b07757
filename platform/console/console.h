// The PC text console: an 80 x 25 screen model of glyph and attribute bytes with a
// current window, cursor and attributes, and the keyboard as PC key codes. All program
// output goes into the model; the renderer (terminal backend) or a test reads it back.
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

// --- keyboard ---
bool KeyWaiting(); // never waits
uint8_t ReadKey(); // one code, waits; an extended key gives 0, then its scan code
// Read a line with echo, ending at Enter: at most 126 characters are taken, BS deletes
// the last one, Esc the whole line. maxLength caps the result further (127 for the shell).
void ReadLine(Text& line, int maxLength = TextCapacity);

// --- backends ---
// Headless: keys come from a queue the caller fills; the screen is read back from Console.
// With the queue empty a headless read gets Enter (13), so nothing ever blocks a test.
void InitHeadlessConsole();
void QueueKeyCode(uint8_t code); // the terminal backend's (or a test's) way in
void PushKeyCodes(std::string_view codes);
void ResetConsoleModel(); // whole screen window, blank cells, default attributes
// The text of a screen row (1..25), 80 glyph bytes.
Text ScreenRowText(int row);
