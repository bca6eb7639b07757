// Key readers and text trims.
#include "platform/console/key_utils.h"

#include "platform/console/console.h"

// Reads whole keys through ReadKey, fetching the scan code that follows a 0, and tidies text, with
// UpperCase working on a copy and the trims changing the caller's text.
void WaitKey() {
  if (ReadKey() == 0) ReadKey();
}

uint16_t ReadKeyCode() {
  uint8_t code = ReadKey();
  if (code != 0) return code;
  return static_cast<uint16_t>(256 + ReadKey());
}

Text UpperCase(const Text& text) {
  Text out = text;
  for (int i = 0; i < out.Length; ++i)
    if (out.Chars[i] >= 'a' && out.Chars[i] <= 'z')
      out.Chars[i] = static_cast<char>(out.Chars[i] - 32);
  return out;
}

void TrimLeadingBlanks(Text& text) {
  int blanks = 0;
  while (blanks < text.Length && text.Chars[blanks] == ' ') ++blanks;
  // Positions count from 1: two blanks before "ab" give start 3, length 2.
  text = CopySlice(text, blanks + 1, text.Length - blanks);
}

void TrimLineEnds(Text& text) {
  // Two passes remove a CR LF pair; a third line end would stay.
  for (int pass = 0; pass < 2; ++pass)
    if (text.Length > 0 &&
        (text.Chars[text.Length - 1] == '\n' || text.Chars[text.Length - 1] == '\r'))
      --text.Length;
}

void TrimTrailingBlanks(Text& text) {
  while (text.Length > 0 && text.Chars[text.Length - 1] == ' ') --text.Length;
}
