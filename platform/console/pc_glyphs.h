// SPDX-License-Identifier: GPL-3.0-or-later
// The PC character set (code page 437) as Unicode: what each of the 256 glyph bytes of a
// screen cell looks like on a Unicode terminal, control codes 0..31 and 127 included; and
// for a terminal whose locale is not UTF-8, the line-drawing character or the ASCII
// letter that stands in for a glyph the locale's character set lacks.
#pragma once

#include <cstdint>

// The Unicode code point of a glyph byte (205 is U+2550, 27 is U+2190, 0 a blank).
char32_t PcGlyphUnicode(uint8_t glyph);
// The glyph's UTF-8 form into out (room for 4 bytes); gives the number of bytes, 1 to 3.
int EncodePcGlyphUtf8(uint8_t glyph, char* out);
// The glyph in the current locale's (LC_CTYPE) character set into out (room for
// MB_LEN_MAX bytes), when the set has it and its bytes hold no C1 control (80h-9Fh),
// which a terminal that honours 8-bit controls would act on; 0 otherwise.
int EncodePcGlyphForLocale(uint8_t glyph, char* out);
// A printable ASCII character like the glyph ('=' for the double line, 'e' for é).
char PcGlyphAscii(uint8_t glyph);
// The terminfo line-drawing key of the glyph ('q' for both horizontal lines, 'l' for the
// top-left corners), or 0 where there is none.
char PcGlyphLineDrawingKey(uint8_t glyph);
