// SPDX-License-Identifier: GPL-3.0-or-later
// Any command-line parameter through the field reading of the port setting: either one
// of the four refusals, or all five fields set with a port of 1 to 4.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/text/text.h"
#include "shell/port_argument.h"
#include "shell/program_state.h"

namespace {

constexpr std::string_view Refusals[] = {
    "Error on Port Number (ONLY COM1, COM2, COM3 or COM4)",
    "Error on Baud rate (ONLY 300,1200,2400,4800,9600",
    "Error on  Bits (ONLY 8 or 7)",
    "Error on StopBits (ONLY 1 or 2)",
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "port parameter invariant broken: %s\n", what);
  abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Text argument = MakeText(std::string_view(reinterpret_cast<const char*>(data), size));
  TrimLeadingBlanks(argument);
  if (argument.Length > 0 && argument.Chars[0] == ' ') Fail("a leading blank is left");

  PortSettingsRecord settings;
  settings.Parity = '?'; // no field sets it but the last, so a refusal must leave it
  std::string_view refusal = ReadPortSettings(argument, settings);
  if (refusal.empty()) {
    if (settings.PortNumber < 1 || settings.PortNumber > 4) Fail("accepted port out of 1..4");
    char expected = argument.Length >= 11 ? argument.Chars[10] : ' ';
    if (settings.Parity != expected) Fail("parity is not the character at position 11");
    return 0;
  }
  bool known = false;
  for (std::string_view message : Refusals) known |= refusal == message;
  if (!known) Fail("a refusal that is none of the four messages");
  if (settings.Parity != '?') Fail("a refused parameter set the parity");
  if (refusal != Refusals[0] && (settings.PortNumber < 1 || settings.PortNumber > 4))
    Fail("port set out of 1..4 before a later refusal");
  return 0;
}
