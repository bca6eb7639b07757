// SPDX-License-Identifier: GPL-3.0-or-later
// Text: the program's one string type, a length and at most 255 bytes, as the PC
// program held its strings. A result that would be longer keeps its first 255 bytes.
// Positions count from 1, as in the program's own descriptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

constexpr int TextCapacity = 255;

struct Text {
  uint8_t Length = 0;         // bytes in use, 0..255
  char Chars[TextCapacity]{}; // the bytes; those past Length mean nothing
};

// Characters position .. position+count-1 (from 1); a part past the end is shorter.
Text CopySlice(const Text& text, int position, int count);
// Position (from 1) of the first occurrence of needle, 0 when absent or empty.
int FindText(const Text& haystack, const Text& needle);
bool Equals(const Text& text, std::string_view literal);
Text MakeText(std::string_view from);
Text UpperCase(const Text& text); // a..z only
void TrimLeadingBlanks(Text& text);
void TrimTrailingBlanks(Text& text);
void TrimLineEnds(Text& text); // at most two trailing CR or LF
// The same blanks cut from a view of bytes held elsewhere (a table's label, a reading).
std::string_view WithoutLeadingBlanks(std::string_view text);
std::string_view WithoutTrailingBlanks(std::string_view text);

inline std::string_view View(const Text& text) {
  return {text.Chars, text.Length};
}
inline void Clear(Text& text) {
  text.Length = 0;
}
inline bool IsEmpty(const Text& text) {
  return text.Length == 0;
}

// Inline: the monitor line of every frame is composed of a dozen of these.
inline void Append(Text& text, std::string_view tail) {
  size_t room = TextCapacity - text.Length;
  size_t n = tail.size() < room ? tail.size() : room;
  if (n == 0) return; // an empty view may have no data pointer at all
  std::memcpy(text.Chars + text.Length, tail.data(), n);
  text.Length = static_cast<uint8_t>(text.Length + n);
}
inline void Append(Text& text, const Text& tail) {
  Append(text, View(tail));
}
inline void Assign(Text& text, std::string_view from) {
  text.Length = 0;
  Append(text, from);
}
inline void AppendChar(Text& text, char c) {
  if (text.Length < TextCapacity) text.Chars[text.Length++] = c;
}
