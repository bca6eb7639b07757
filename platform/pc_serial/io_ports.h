// SPDX-License-Identifier: GPL-3.0-or-later
// The PC hardware under the serial driver, emulated: I/O port reads and writes reach the
// 8250 UARTs and the 8259 where com_wiring.h puts them; the interrupt flag; the
// interrupt vector table; and a line thread per open UART that delivers received bytes
// as interrupts. The line side of COMn is ORVANEX_COMn: a device path, tcp:HOST:PORT,
// default /dev/ttySn-1.
#pragma once

#include <cstdint>

#include "platform/dos/dos_services.h"

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

// CLI and STI: idempotent, not nested.
void DisableInterrupts();
void EnableInterrupts();
bool InterruptsDisabledHere(); // this thread holds the flag

using InterruptHandler = void (*)();
InterruptHandler GetInterruptVector(uint8_t vector);
void SetInterruptVector(uint8_t vector, InterruptHandler handler);

// When the line of COMn read its byte number N, N counting from 0 the bytes its UART has
// received since the line was opened: true with that moment of the real-time clock; false
// for a byte not read yet. Asked in the order of the bytes (a frame's, not every byte's):
// what lies before the byte asked for is forgotten.
bool ReceivedByteMoment(int com, uint64_t number, Moment& at);

// Tests: a record of port writes, off until started.
struct PortWrite {
  uint16_t Port;
  uint8_t Value;
};
constexpr int PortTraceCapacity = 256;
struct PortTraceRecord {
  bool On = false;
  int Count = 0; // writes recorded, 0..PortTraceCapacity; later ones are not kept
  PortWrite Writes[PortTraceCapacity];
};
void StartPortTrace();           // empties the record and turns it on
PortTraceRecord StopPortTrace(); // turns it off and gives what was recorded

// Tests: the machine as at power-on: lines closed (their ttys' own settings back), UART
// registers cleared, the 8259 mask as the BIOS leaves it, every vector empty.
void ResetEmulatedHardware();
