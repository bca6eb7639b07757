// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port's settings as the operator gave them on the command line; the shell
// opens the port with them and the decoder reads its bytes from that port.
#pragma once

#include <cstdint>

struct PortSettingsRecord {
  uint8_t PortNumber = 1;  // COM port, 1..4
  int32_t BaudRate = 9600; // bit/s as typed; the driver maps rates it has no divisor for
  char Parity = 'N';       // N, O, E, M, S in either case; any other letter is no parity
  uint8_t DataBits = 8;    // 5..8 programmed as such, anything else as 8
  uint8_t StopBits = 1;    // 2 is two stop bits, anything else one
};
extern PortSettingsRecord PortSettings;
