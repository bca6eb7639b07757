// SPDX-License-Identifier: GPL-3.0-or-later
// What the UART's registers ask of the line behind them. The line side (serial_line.cpp)
// answers; the UART includes only this, so the two do not include each other.
#pragma once

#include <cstdint>

enum class LinePresence : uint8_t {
  NotProbed, // the IIR has not been read yet; the line is not open
  Present,   // the line is open (a TCP line also while it is not connected)
  Absent,    // the line could not be opened: the UART is not there
};

// The caller holds HardwareLock.
LinePresence ProbeSerialLine(int com); // opens the line at the first probe
LinePresence SerialLinePresence(int com);
void SetLineFraming(int com, uint8_t lcr, uint16_t divisor);
void SetLineModemControl(int com, uint8_t mcr);
uint8_t LineModemStatus(int com); // MSR bits
bool LineCanTakeByte(int com);
void WriteLineByte(int com, uint8_t byte);
void KickSerialLine(int com); // the UART may take bytes again
