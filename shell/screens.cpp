// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed screens. Every window starts at column 1, row 1 of the 80 x 25 screen.
#include "shell/screens.h"

#include "platform/console/console.h"
#include "platform/console/keyboard.h"

namespace {

constexpr uint8_t DoubleLineGlyph = 205;
constexpr int DoubleLineLength = 79; // column 80 of rows 23 and 25 is never written
// Rows 23 to 25 lie outside the window, so monitor text that scrolls leaves the double line and
// the menu bar alone.
constexpr int MonitorWindowBottom = 22;

constexpr std::string_view MenuText =
    "C = Capture | Q = Quit | T = Tlm Decode | F = Raw Decode | F3 Mheard";
constexpr std::string_view MenuTail = " | F10 Dos ";
// 68 + 11 characters fill columns 1 to 79 of the menu bar; a longer text fails to compile instead
// of running into column 80.
static_assert(MenuText.size() + MenuTail.size() == DoubleLineLength);

void WriteBlanks(int count) {
  for (int i = 0; i < count; ++i) WriteChar(' ');
}

} // namespace

// Leaves the cursor at the start of row 25 with the menu attribute set, ready for the caller's bar
// text. The window is still the full screen then, so the caller goes on to OpenMonitorWindow.
void DrawStatusFrame() {
  ClearWindow();
  SetWindow(1, 1, ScreenColumns, ScreenRows);
  ClearWindow();
  PlaceCursor(1, 23);
  for (int i = 0; i < DoubleLineLength; ++i) WriteChar(DoubleLineGlyph);
  PlaceCursor(1, 25);
  SetAttribute(MenuAttribute);
}

void OpenMonitorWindow() {
  SetWindow(1, 1, ScreenColumns, MonitorWindowBottom);
  SetNormalColours();
  ClearWindow();
}

// The bar is written before the monitor window opens, because row 25 is out of reach afterwards
// and the menu attribute is gone.
void DrawMainScreen() {
  DrawStatusFrame();
  WriteText(MenuText);
  WriteText(MenuTail);
  OpenMonitorWindow();
}

// Text is placed by counted blanks: 32 of them put the name at column 33. It stays up until a key
// is pressed, and the screen is not cleared before or after.
void ShowTitle() {
  PlaceCursor(1, 11);
  SetBright();
  WriteBlanks(32);
  WriteText("Orvanex(tm) v1.02");
  WriteLineEnd();
  SetDim();
  WriteLineEnd();
  WriteBlanks(24);
  WriteText("VESKA_PSK Telemetry Status Decoder ");
  WriteLineEnd();
  WriteBlanks(10);
  WriteText("Written by the Orvanex developers, version of December 2026");
  WriteLineEnd();
  WriteBlanks(11);
  WriteText("AX.25 protocol interpretation by the Orvanex packet team");
  WriteLineEnd();
  WriteLineEnd();
  SetBright();
  WriteBlanks(31);
  WriteText("(c) 2026 Orvanex");
  SetNormalColours();
  WaitKey();
}

void ShowClosingBanner() {
  ClearWindow();
  PlaceCursor(26, 12);
  WriteText("Created for Packet community by");
  WriteLineEnd();
  PlaceCursor(20, 13);
  WriteText("the Orvanex developers, 2026");
  WriteLineEnd();
  PlaceCursor(32, 14);
  WriteText("(c) 2026 Orvanex");
  WriteLineEnd();
  // Whatever is written next starts below the banner.
  PlaceCursor(1, 24);
}
