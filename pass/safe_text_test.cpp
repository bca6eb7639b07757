// SPDX-License-Identifier: GPL-3.0-or-later
// Text from the air made safe to print: printable ASCII as it is, the rest as escapes.
#include "pass/safe_text.h"

#include <gtest/gtest.h>

TEST(SafeText, OnlyPrintableAsciiPassesAsItIs) {
  struct Case {
    const char* Name;
    std::string In;
    const char* Out;
  } cases[] = {
      {"call", "G4TST-1", "G4TST-1"},
      {"window title", "\x1b]0;X\a", "\\x1b]0;X\\x07"},
      {"reset",
       "\x1b"
       "c",
       "\\x1bc"},
      {"C1 and high bytes", "\x90\x9b\x80\xff", "\\x90\\x9b\\x80\\xff"},
      {"NUL and DEL", std::string("A\0B\x7f", 4), "A\\x00B\\x7f"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SafeText(c.In), c.Out);
  }
}

TEST(AirText, TheScreensGlyphsInUtf8AndControlBytesAsEscapes) {
  struct Case {
    const char* Name;
    std::string In;
    const char* Out;
  } cases[] = {
      {"TIME text", "PHT: 20/12/26 22:09:15", "PHT: 20/12/26 22:09:15"},
      {"square and no-break space", "22:09\xFE\xFF", "22:09\u25A0\u00A0"},
      {"accents, shade, double line", "\x80\x82\xB0\xCD", "\u00C7\u00E9\u2591\u2550"},
      {"C1 bytes are letters of the PC", "\x9b\x90", "\u00A2\u00C9"},
      {"ESC and BEL", "\x1b[2J\a", "\\x1b[2J\\x07"},
      {"NUL, TAB, CR, LF and DEL", std::string("\0\t\r\n\x7f", 5), "\\x00\\x09\\x0d\\x0a\\x7f"},
      {"a backslash stays", "C:\\x", "C:\\x"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(AirText(c.In), c.Out);
  }
}

// Every byte gives well-formed UTF-8 without a control character (C0, DEL or C1).
TEST(AirText, AnyByteGivesUtf8WithoutAControlCharacter) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = AirText(all);
  size_t characters = 0;
  for (size_t at = 0; at < text.size(); ++characters) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    ASSERT_GT(length, 0) << "a stray byte " << int(lead) << " at " << at;
    ASSERT_LE(at + length, text.size());
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      ASSERT_EQ(next & 0xC0, 0x80) << "at " << at + k;
      code = code << 6 | (next & 0x3F);
    }
    EXPECT_FALSE(code < 0x20 || (code >= 0x7F && code < 0xA0))
        << "U+" << std::hex << uint32_t(code);
    at += length;
  }
  EXPECT_EQ(characters, 128u + 128u + 33u * 3u); // 33 control bytes as four characters each
}
