// SPDX-License-Identifier: GPL-3.0-or-later
// The port parameter: five fields at fixed positions, COM1:9600,N,8,1; the characters
// between them are not looked at.
#include "shell/port_argument.h"

#include "platform/console/console.h"
#include "platform/dos/system.h"
#include "shell/program_state.h"

namespace {

struct Field {
  int Position; // from 1, after the leading blanks are gone
  int Width;
};
constexpr Field PortField = {4, 1};
constexpr Field BaudField = {6, 4};
constexpr Field ParityField = {11, 1};
constexpr Field DataBitsField = {13, 1};
constexpr Field StopBitsField = {15, 1};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading blanks, an optional sign, then decimal digits or $ and hex digits, and nothing
// after the last digit. The fields are at most four characters, so nothing overflows.
bool ParseNumber(const Text& field, int32_t& value) {
  int at = 0;
  while (at < field.Length && field.Chars[at] == ' ') ++at;
  bool negative = false;
  if (at < field.Length && (field.Chars[at] == '+' || field.Chars[at] == '-'))
    negative = field.Chars[at++] == '-';
  int base = 10;
  if (at < field.Length && field.Chars[at] == '$') {
    base = 16;
    ++at;
  }
  if (at == field.Length) return false;
  int32_t result = 0;
  for (; at < field.Length; ++at) {
    int digit = HexDigit(field.Chars[at]);
    if (digit < 0 || digit >= base) return false;
    result = result * base + digit;
  }
  value = negative ? -result : result;
  return true;
}

Text Cut(const Text& argument, const Field& field) {
  return CopySlice(argument, field.Position, field.Width);
}

[[noreturn]] void Refuse(std::string_view message) {
  WriteText(message);
  WriteLineEnd();
  EndProgram(0);
}

} // namespace

std::string_view ReadPortSettings(const Text& argument, PortSettingsRecord& settings) {
  int32_t value = 0;
  if (!ParseNumber(Cut(argument, PortField), value) || value < 1 || value > 4)
    return "Error on Port Number (ONLY COM1, COM2, COM3 or COM4)";
  settings.PortNumber = static_cast<uint8_t>(value);
  if (!ParseNumber(Cut(argument, BaudField), value))
    return "Error on Baud rate (ONLY 300,1200,2400,4800,9600";
  settings.BaudRate = value;
  if (!ParseNumber(Cut(argument, DataBitsField), value)) return "Error on  Bits (ONLY 8 or 7)";
  settings.DataBits = static_cast<uint8_t>(value);
  if (!ParseNumber(Cut(argument, StopBitsField), value)) return "Error on StopBits (ONLY 1 or 2)";
  settings.StopBits = static_cast<uint8_t>(value);
  Text parity = Cut(argument, ParityField);
  settings.Parity = parity.Length > 0 ? parity.Chars[0] : ' ';
  return {};
}

void ParsePortArgument() {
  TrimLeadingBlanks(PortArgument);
  std::string_view refusal = ReadPortSettings(PortArgument, PortSettings);
  if (!refusal.empty()) Refuse(refusal);
}
