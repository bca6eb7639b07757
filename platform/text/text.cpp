// SPDX-License-Identifier: GPL-3.0-or-later
// Text operations; every one truncates at the capacity instead of failing.
#include "platform/text/text.h"

// Slices, searches and trims Text values, building results through the bounded Assign. Positions
// from 1 become offsets from 0 on the way in and back again on the way out, which leaves 0 free to
// mean not found. The Text trims change their argument; the view trims only narrow a view of the
// caller's bytes.
Text CopySlice(const Text& text, int position, int count) {
  Text out;
  if (position < 1 || count <= 0 || position > text.Length) return out;
  int available = text.Length - position + 1;
  Assign(out, std::string_view(text.Chars + position - 1, count < available ? count : available));
  return out;
}

int FindText(const Text& haystack, const Text& needle) {
  // find places an empty needle at offset 0, which would come out as position 1.
  if (needle.Length == 0) return 0;
  size_t at = View(haystack).find(View(needle));
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

bool Equals(const Text& text, std::string_view literal) {
  return View(text) == literal;
}

Text MakeText(std::string_view from) {
  Text out;
  Assign(out, from);
  return out;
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
  // With nothing but blanks, the slice starts at Length + 1 with count 0 and comes back empty.
  text = CopySlice(text, blanks + 1, text.Length - blanks);
}

void TrimTrailingBlanks(Text& text) {
  while (text.Length > 0 && text.Chars[text.Length - 1] == ' ') --text.Length;
}

void TrimLineEnds(Text& text) {
  // Two passes take CR LF in either order and leave a third line end standing.
  for (int pass = 0; pass < 2; ++pass)
    if (text.Length > 0 &&
        (text.Chars[text.Length - 1] == '\n' || text.Chars[text.Length - 1] == '\r'))
      --text.Length;
}

std::string_view WithoutLeadingBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}
