// SPDX-License-Identifier: GPL-3.0-or-later
// The PC keyboard's codes as the program reads them: ordinary keys are their byte, an
// extended key is 0 and then its scan code (ReadKey), or 256 + the scan code as one code
// (ReadKeyCode).
#pragma once

#include <cstdint>
#include <string_view>

namespace KeyCode {
constexpr uint8_t Backspace = 8;
constexpr uint8_t Enter = 13;
constexpr uint8_t Esc = 27;
} // namespace KeyCode

// The scan codes of the extended keys.
namespace ScanCode {
constexpr uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66, F9 = 67,
                  F10 = 68, F11 = 133, F12 = 134;
constexpr uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80,
                  PgDn = 81, Ins = 82, Del = 83;
constexpr uint8_t ShiftTab = 15;
constexpr uint8_t CtrlAt = 3; // Ctrl-@ (Ctrl-2): the terminal's NUL byte
} // namespace ScanCode

// The letter rows of the keyboard: Alt with a letter gives the letter key's scan code.
struct LetterRow {
  std::string_view Letters;
  uint8_t FirstScan;
};
constexpr LetterRow LetterRows[] = {{"QWERTYUIOP", 16}, {"ASDFGHJKL", 30}, {"ZXCVBNM", 44}};

// The PC scan code of Alt with a letter (either case), 0 for a byte that is no letter.
constexpr uint8_t AltLetterScanCode(uint8_t letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<uint8_t>(letter - 'a' + 'A');
  for (const LetterRow& row : LetterRows)
    for (size_t i = 0; i < row.Letters.size(); ++i)
      if (static_cast<uint8_t>(row.Letters[i]) == letter)
        return static_cast<uint8_t>(row.FirstScan + i);
  return 0;
}
static_assert(AltLetterScanCode('C') == 46 && AltLetterScanCode('q') == 16 &&
              AltLetterScanCode('M') == 50 && AltLetterScanCode('1') == 0);

// An extended key as one ReadKeyCode code.
constexpr uint16_t ExtendedKeyCode(uint8_t scan) {
  return static_cast<uint16_t>(256 + scan);
}
