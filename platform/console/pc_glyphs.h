// The PC character set (code page 437) as Unicode: what each of the 256 glyph bytes of a
// screen cell looks like on a Unicode terminal, control codes 0..31 and 127 included.
#pragma once

#include <cstdint>

// The Unicode code point of a glyph byte (205 is U+2550, 27 is U+2190, 0 a blank).
char32_t PcGlyphUnicode(uint8_t glyph);
// The glyph's UTF-8 form into out (room for 4 bytes); gives the number of bytes, 1 to 3.
int EncodePcGlyphUtf8(uint8_t glyph, char* out);
