// SPDX-License-Identifier: GPL-3.0-or-later
// The renderer: a shadow of the cells it drew, so that each drawing hands ncurses only the
// cells that differ; colour pairs are made as attributes first appear. The model's normal
// colours (light grey on black) are the terminal's own defaults.
#include "platform/console/renderer.h"

#include <curses.h>

#include <climits>

#include "platform/console/console.h"
#include "platform/console/pc_glyphs.h"

namespace {

// Curses colour number of each PC colour 0-7 (black, blue, green, cyan, red, magenta,
// brown, light grey); the bright ones 8-15 are the same plus 8.
constexpr short CursesColourOfPc[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                       COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
constexpr int PcBlack = 0;
constexpr int PcLightGrey = 7;

// A colour pair per foreground -1..15 and background -1..7 (-1 the default), made on demand.
constexpr int ForegroundKinds = 17;
constexpr int BackgroundKinds = 9;

// How a glyph reaches the terminal: as a character of the locale (Wide), or, where the
// locale lacks it, as a line-drawing or ASCII character (Narrow, with A_ALTCHARSET for
// the former).
struct GlyphDrawing {
  wchar_t Wide = 0;
  chtype Narrow = ' ';
};

struct RendererRecord {
  ScreenCell Shadow[ScreenRows][ScreenColumns]; // what the terminal shows of the model
  bool ShadowValid = false;                     // false: every cell is drawn anew
  uint64_t DrawnChanges = 0;                    // Console.Changes at the last drawing
  uint32_t SoundedBells = 0;                    // Console.Bells at the last drawing
  int Colours = 0;                              // the terminal's colour count, 0 = none usable
  bool DefaultColours = false; // use_default_colors worked: -1 is the terminal's own colour
  short Pairs[ForegroundKinds][BackgroundKinds]{}; // 0 = not made yet (or the default pair)
  short NextPair = 1;
  GlyphDrawing Glyphs[256];
};

RendererRecord Renderer;

short PairFor(short foreground, short background) {
  RendererRecord& r = Renderer;
  if (foreground < 0 && background < 0) return 0;
  short& pair = r.Pairs[foreground + 1][background + 1];
  if (pair == 0 && r.NextPair < COLOR_PAIRS) {
    // Without default colours the terminal's own are taken as light grey on black.
    short fg = foreground >= 0 || r.DefaultColours ? foreground : COLOR_WHITE;
    short bg = background >= 0 || r.DefaultColours ? background : COLOR_BLACK;
    if (init_pair(r.NextPair, fg, bg) == OK) pair = r.NextPair++;
  }
  return pair; // out of pairs: the default colours, the text stays readable
}

// Outside UTF-8 the terminal's line-drawing set serves where it has the glyph's key,
// unless its byte for it is a C1 control (the Linux console's pound sign is 9Ch).
GlyphDrawing DrawingOf(uint8_t glyph, bool utf8Locale) {
  char bytes[MB_LEN_MAX];
  if (utf8Locale || EncodePcGlyphForLocale(glyph, bytes) > 0)
    return {static_cast<wchar_t>(PcGlyphUnicode(glyph)), 0};
  char key = PcGlyphLineDrawingKey(glyph);
  if (key != 0) {
    chtype line = NCURSES_ACS(key);
    chtype byte = line & A_CHARTEXT;
    if ((line & A_ALTCHARSET) != 0 && (byte < 0x80 || byte > 0x9F)) return {0, line};
  }
  return {0, static_cast<chtype>(static_cast<uint8_t>(PcGlyphAscii(glyph)))};
}

// The bottom-right cell answers ERR but is drawn.
void DrawCell(int row, int column, ScreenCell cell) {
  CellLook look = LookOfAttribute(cell.Attribute, Renderer.Colours);
  attr_t attributes = (look.Bold ? A_BOLD : 0) | (look.Reverse ? A_REVERSE : 0);
  short pair = Renderer.Colours > 0 ? PairFor(look.Foreground, look.Background) : 0;
  const GlyphDrawing& glyph = Renderer.Glyphs[cell.Glyph];
  if (glyph.Wide == 0) {
    mvwaddch(stdscr, row, column, glyph.Narrow | attributes | COLOR_PAIR(pair));
    return;
  }
  wchar_t text[2] = {glyph.Wide, 0};
  cchar_t drawn;
  setcchar(&drawn, text, attributes, pair, nullptr);
  mvwadd_wch(stdscr, row, column, &drawn);
}

} // namespace

CellLook LookOfAttribute(uint8_t attribute, int terminalColours) {
  int foreground = attribute & 0x07;
  bool bright = (attribute & IntensityBit) != 0;
  int background = (attribute >> 4) & 0x07; // bit 7 (blink) is not shown
  if (terminalColours < 8) return {-1, -1, bright, background != PcBlack};
  CellLook look{CursesColourOfPc[foreground], CursesColourOfPc[background], false, false};
  if (background == PcBlack) {
    // The normal colours are the terminal's own: black behind is its background, and
    // light grey on it its foreground (bright: bold, as the terminal brightens it).
    look.Background = -1;
    if (foreground == PcLightGrey) {
      look.Foreground = -1;
      look.Bold = bright;
      return look;
    }
  }
  if (bright) {
    if (terminalColours >= 16)
      look.Foreground = static_cast<short>(look.Foreground + 8);
    else
      look.Bold = true;
  }
  return look;
}

void StartRenderer(bool utf8Locale) {
  RendererRecord& r = Renderer;
  r = RendererRecord{};
  for (int glyph = 0; glyph < 256; ++glyph)
    r.Glyphs[glyph] = DrawingOf(static_cast<uint8_t>(glyph), utf8Locale);
  if (has_colors() && start_color() == OK) {
    r.Colours = COLORS;
    r.DefaultColours = use_default_colors() == OK;
  }
  r.SoundedBells = Console.Bells; // bells from before the terminal was ours are past
  RedrawWholeScreen();
}

void RedrawWholeScreen() {
  Renderer.ShadowValid = false;
  werase(stdscr);
  clearok(curscr, TRUE);
}

bool RendererBehind() {
  const RendererRecord& r = Renderer;
  return !r.ShadowValid || r.DrawnChanges != Console.Changes || r.SoundedBells != Console.Bells;
}

void DrawConsoleModel() {
  RendererRecord& r = Renderer;
  int rows = LINES < ScreenRows ? LINES : ScreenRows;
  int columns = COLS < ScreenColumns ? COLS : ScreenColumns;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      ScreenCell cell = Console.Cells[row][column];
      ScreenCell& shown = r.Shadow[row][column];
      if (r.ShadowValid && shown.Glyph == cell.Glyph && shown.Attribute == cell.Attribute) continue;
      DrawCell(row, column, cell);
      shown = cell;
    }
  r.ShadowValid = true;
  r.DrawnChanges = Console.Changes;
  if (r.SoundedBells != Console.Bells) {
    r.SoundedBells = Console.Bells;
    beep(); // one bell for a burst of BELs, as the speaker cannot sound them apart anyway
  }
  int cursorRow = Console.CursorRow <= LINES ? Console.CursorRow : LINES;
  int cursorColumn = Console.CursorColumn <= COLS ? Console.CursorColumn : COLS;
  wmove(stdscr, cursorRow - 1, cursorColumn - 1);
  wnoutrefresh(stdscr);
  doupdate();
}
