// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the console model on the real terminal through ncursesw: PC glyphs as the locale has them,
// attributes as 16 colours, only the cells that changed since the last drawing, the cursor
// where the model has it, and a bell for every drawing that saw BEL written.
#pragma once

#include <cstdint>

// How an attribute looks on a terminal with a given number of colours (curses colour
// numbers, -1 = the terminal's own default colour).
struct CellLook {
  short Foreground;
  short Background;
  bool Bold;    // the intensity bit where there are no bright colours
  bool Reverse; // a coloured background on a terminal without colours
};
CellLook LookOfAttribute(uint8_t attribute, int terminalColours);

// After the curses screen exists: colours, colour pairs, how each glyph is drawn (its
// Unicode form where the locale is UTF-8; elsewhere the locale's own character, the
// terminal's line-drawing set or an ASCII stand-in), and a first drawing of every cell.
void StartRenderer(bool utf8Locale);
// The next drawing repaints every cell and the whole terminal (after a resize, a child).
void RedrawWholeScreen();
// True when the model, its bells or the terminal changed since the last drawing.
bool RendererBehind();
// Draws what changed, sounds a pending bell, places the cursor, updates the terminal.
void DrawConsoleModel();
