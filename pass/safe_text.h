// SPDX-License-Identifier: GPL-3.0-or-later
// Text that came off the air, made fit for what it goes into: call signs and paths go to
// stdout and stderr, where an ESC or a C1 byte in them would act on the reader's terminal;
// the TIME text goes into the CSV table, the chart and JSON Lines, which are UTF-8.
#pragma once

#include <string>
#include <string_view>

// Printable ASCII as it is, every other byte as \xHH.
std::string SafeText(std::string_view bytes);

// The one text form of air bytes in the table, the chart and JSON Lines: valid UTF-8 that
// reads as the screen shows it and is safe on a terminal. Printable ASCII (20h-7Eh) as it
// is; 80h-FFh as the screen's PC glyph in UTF-8 (FEh is U+25A0, FFh the no-break space
// U+00A0); the control bytes 00h-1Fh and 7Fh as \xHH, two lower-case hex digits, as
// SafeText writes them (an ESC is \x1b). A backslash stays as it is.
std::string AirText(std::string_view bytes);
