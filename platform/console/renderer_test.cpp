// SPDX-License-Identifier: GPL-3.0-or-later
// What the renderer sends for the model: attributes as terminal colours, every PC glyph
// as one printable cell in UTF-8 or a stand-in the locale can show, and each changed cell.
#include "platform/console/renderer.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <set>
#include <string>

#include "platform/console/console.h"
#include "platform/console/pc_glyphs.h"

namespace {

TEST(Renderer, AttributesBecomeTerminalColours) {
  struct Case {
    const char* Name;
    uint8_t Attribute;
    int Colours;
    CellLook Look;
  } cases[] = {
      {"normal colours are the terminal's own", 0x07, 256, {-1, -1, false, false}},
      {"bright normal is bold in the terminal's own", 0x0F, 256, {-1, -1, true, false}},
      {"menu: black on light grey", 0x70, 256, {COLOR_BLACK, COLOR_WHITE, false, false}},
      {"blink bit is not shown", 0xF0, 256, {COLOR_BLACK, COLOR_WHITE, false, false}},
      {"yellow on blue, 16 colours", 0x1E, 16, {COLOR_YELLOW + 8, COLOR_BLUE, false, false}},
      {"yellow on blue, 8 colours", 0x1E, 8, {COLOR_YELLOW, COLOR_BLUE, true, false}},
      {"brown on blue", 0x16, 256, {COLOR_YELLOW, COLOR_BLUE, false, false}},
      {"light grey on blue is grey", 0x17, 256, {COLOR_WHITE, COLOR_BLUE, false, false}},
      {"bright green on black", 0x0A, 256, {COLOR_GREEN + 8, -1, false, false}},
      {"dark grey on black", 0x08, 16, {COLOR_BLACK + 8, -1, false, false}},
      {"red on black", 0x04, 256, {COLOR_RED, -1, false, false}},
      {"cyan on red", 0x43, 256, {COLOR_CYAN, COLOR_RED, false, false}},
      {"no colours: coloured background reversed", 0x70, 0, {-1, -1, false, true}},
      {"no colours: bright is bold", 0x0F, 0, {-1, -1, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CellLook look = LookOfAttribute(c.Attribute, c.Colours);
    EXPECT_EQ(look.Foreground, c.Look.Foreground);
    EXPECT_EQ(look.Background, c.Look.Background);
    EXPECT_EQ(look.Bold, c.Look.Bold);
    EXPECT_EQ(look.Reverse, c.Look.Reverse);
  }
}

// A drawing hands ncurses only the cells that differ from the last one; a cell that keeps
// its glyph and takes other colours is one of them. The screen is a real ncurses screen
// writing to a file; what it holds for the cell is read back.
TEST(Renderer, ACellWhoseColoursAloneChangedIsDrawnAgain) {
  FILE* terminal = std::tmpfile();
  FILE* keys = std::fopen("/dev/null", "r");
  ASSERT_NE(terminal, nullptr);
  ASSERT_NE(keys, nullptr);
  SCREEN* screen = newterm("xterm-256color", terminal, keys);
  ASSERT_NE(screen, nullptr);
  ResetConsoleModel();
  WriteText("A");
  StartRenderer(true);
  DrawConsoleModel();
  struct Case {
    const char* Name;
    uint8_t Attribute;
  } cases[] = {
      {"yellow on blue", 0x1E},
      {"brightened", 0x1F},
      {"menu", MenuAttribute},
      {"back to normal", DefaultAttribute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PlaceCursor(1, 1);
    SetAttribute(c.Attribute);
    WriteChar('A');
    DrawConsoleModel();
    cchar_t drawn;
    ASSERT_EQ(mvwin_wch(stdscr, 0, 0, &drawn), OK);
    wchar_t text[CCHARW_MAX + 1];
    attr_t attributes = 0;
    short pair = 0;
    ASSERT_EQ(getcchar(&drawn, text, &attributes, &pair, nullptr), OK);
    short foreground = 0, background = 0;
    ASSERT_EQ(pair_content(pair, &foreground, &background), OK);
    const CellLook look = LookOfAttribute(c.Attribute, COLORS);
    EXPECT_EQ(text[0], L'A');
    EXPECT_EQ(foreground, look.Foreground);
    EXPECT_EQ(background, look.Background);
    EXPECT_EQ((attributes & A_BOLD) != 0, look.Bold);
  }
  endwin();
  delscreen(screen);
  std::fclose(keys);
  std::fclose(terminal);
}

TEST(PcGlyphs, KnownGlyphsAndTheirUtf8) {
  struct Case {
    uint8_t Glyph;
    char32_t Unicode;
    const char* Utf8;
  } cases[] = {
      {205, 0x2550, "\xE2\x95\x90"},
      {0x1B, 0x2190, "\xE2\x86\x90"},
      {'A', U'A', "A"},
      {0, U' ', " "},
      {7, 0x2022, "\xE2\x80\xA2"},
      {127, 0x2302, "\xE2\x8C\x82"},
      {0x82, 0x00E9, "\xC3\xA9"},
      {0xFF, 0x00A0, "\xC2\xA0"},
      {0xDB, 0x2588, "\xE2\x96\x88"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Glyph));
    EXPECT_EQ(PcGlyphUnicode(c.Glyph), c.Unicode);
    char out[4];
    int n = EncodePcGlyphUtf8(c.Glyph, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.Utf8);
  }
}

// Every glyph must take exactly one terminal cell and none may be a control character,
// or the drawn screen would shift or the terminal would act on it.
TEST(PcGlyphs, EveryGlyphIsOnePrintableCell) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(utf8, static_cast<locale_t>(0));
  locale_t previous = uselocale(utf8);
  std::set<char32_t> seen;
  for (int glyph = 0; glyph < 256; ++glyph) {
    SCOPED_TRACE(glyph);
    char32_t u = PcGlyphUnicode(static_cast<uint8_t>(glyph));
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(u)), 1);
    EXPECT_TRUE(u >= 0x20 && (u < 0x7F || u >= 0xA0));
    if (glyph != 0) { // 0 is drawn blank, as the space
      EXPECT_TRUE(seen.insert(u).second) << "two glyphs look the same";
    }
  }
  uselocale(previous);
  freelocale(utf8);
}

// Outside UTF-8: every glyph has a printable ASCII stand-in; those ASCII itself has are
// themselves; the lines and corners have their line-drawing keys, double ones as single.
TEST(PcGlyphs, StandInsForALocaleWithoutThem) {
  for (int glyph = 0; glyph < 256; ++glyph) {
    SCOPED_TRACE(glyph);
    char ascii = PcGlyphAscii(static_cast<uint8_t>(glyph));
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F);
    if (glyph >= 0x20 && glyph < 0x7F) {
      EXPECT_EQ(ascii, glyph);
    }
  }
  struct Case {
    uint8_t Glyph;
    char Ascii;
    char Key;
  } cases[] = {
      {205, '=', 'q'},  {0xC4, '-', 'q'}, {0xBA, '|', 'x'}, {0xB3, '|', 'x'}, {0xC9, '+', 'l'},
      {0xBC, '+', 'j'}, {0xCE, '+', 'n'}, {0xDB, '#', '0'}, {0x82, 'e', 0},   {0x9C, 'L', '}'},
      {0xF8, 'o', 'f'}, {0x1B, '<', ','}, {0xE0, 'a', 0},   {'A', 'A', 0},    {0xFF, ' ', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Glyph));
    EXPECT_EQ(PcGlyphAscii(c.Glyph), c.Ascii);
    EXPECT_EQ(PcGlyphLineDrawingKey(c.Glyph), c.Key);
  }
}

// The locale's own character serves only where the locale has it and its bytes hold no
// C1 control: in C that is ASCII alone; in UTF-8 every glyph, yet its bytes 80h-9Fh
// (the double line's 90h) keep it from a terminal that is not UTF-8.
TEST(PcGlyphs, LocaleCharactersNeverCarryAC1Byte) {
  struct Locale {
    const char* Name;
    int Encodable; // glyphs with a form in that set free of C1 bytes (in C: ASCII and 0,
                   // drawn blank; in UTF-8, 108 hold one)
  } locales[] = {{"C", 1 + 0x7F - 0x20}, {"C.UTF-8", 256 - 108}};
  for (const Locale& l : locales) {
    SCOPED_TRACE(l.Name);
    locale_t chosen = newlocale(LC_CTYPE_MASK, l.Name, static_cast<locale_t>(0));
    ASSERT_NE(chosen, static_cast<locale_t>(0));
    locale_t previous = uselocale(chosen);
    int encodable = 0;
    for (int glyph = 0; glyph < 256; ++glyph) {
      char out[MB_LEN_MAX];
      int n = EncodePcGlyphForLocale(static_cast<uint8_t>(glyph), out);
      for (int i = 0; i < n; ++i) {
        auto b = static_cast<uint8_t>(out[i]);
        EXPECT_FALSE(b >= 0x80 && b <= 0x9F) << glyph;
      }
      if (n > 0) ++encodable;
    }
    EXPECT_EQ(encodable, l.Encodable);
    uselocale(previous);
    freelocale(chosen);
  }
}

} // namespace
