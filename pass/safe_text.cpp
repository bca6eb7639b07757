// SPDX-License-Identifier: GPL-3.0-or-later
// Received bytes as text a terminal only shows.
#include "pass/safe_text.h"

#include <cstdint>

#include "platform/console/pc_glyphs.h"

namespace {

bool PrintableAscii(uint8_t b) {
  return b >= 0x20 && b < 0x7F;
}

void AppendEscape(std::string& out, uint8_t b) {
  static constexpr char Hex[] = "0123456789abcdef";
  out += "\\x";
  out += Hex[b >> 4];
  out += Hex[b & 0x0F];
}

} // namespace

std::string SafeText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if (PrintableAscii(b))
      out += c;
    else
      AppendEscape(out, b);
  }
  return out;
}

std::string AirText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if (PrintableAscii(b)) {
      out += c;
    } else if (b >= 0x80) {
      char utf8[4];
      out.append(utf8, static_cast<size_t>(EncodePcGlyphUtf8(b, utf8)));
    } else {
      AppendEscape(out, b);
    }
  }
  return out;
}
