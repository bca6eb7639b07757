// SPDX-License-Identifier: GPL-3.0-or-later
// The 8250 UARTs of COM1..COM4: their register file with the DLAB bank, their interrupt
// output to the 8259, and the link of the registers to the line side (line settings,
// modem lines, received bytes). One lock guards all of the emulated hardware.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/pc_serial/com_wiring.h"
#include "platform/pc_serial/io_ports.h"
#include "platform/pc_serial/serial_regs.h"

struct UartState {
  uint8_t Rbr = 0; // the last byte received
  uint8_t Ier = 0; // IerMask bits
  uint8_t Lcr = 0;
  uint8_t Mcr = 0; // McrMask bits
  uint8_t Scr = 0;
  uint16_t Divisor = 0;          // DLM:DLL
  bool DataReady = false;        // LSR bit 0: Rbr holds a byte not yet read
  bool InterruptPending = false; // IIR: received data available and enabled
  bool ReadyForByte = false;     // the line side may hand over its next byte now
  bool Delivering = false;       // a run of the line thread is on; it looks again by itself
};
extern UartState Uarts[5]; // [1..4]

// Guards Uarts, Pic, the port trace and the lines' descriptors. A leaf lock: never held
// while taking the interrupt flag.
extern std::mutex HardwareLock;

// A line thread holds HardwareLock over a whole run of deliveries, with the interrupt
// flag; the port reads and writes of the handlers it runs meanwhile do not take it again.
void BeginHardwareRun();
void EndHardwareRun();
bool InHardwareRun(); // this thread holds HardwareLock for its run

// Register access; the caller holds HardwareLock.
uint8_t UartRead(int com, int offset);
void UartWrite(int com, int offset, uint8_t value);

// Derives every UART's interrupt state and readiness for a byte; must be called after
// every change of the 8259 or a vector, and of a register (UpdateUartState, when the
// change touches that UART alone). Wakes a line thread that may now hand over a byte.
// The caller holds HardwareLock.
void UpdateInterruptState();
void UpdateUartState(int com);

// The line side during a run (interrupt flag and HardwareLock held, BeginHardwareRun):
// latch a received byte into RBR and raise the IRQ. Gives the handler to run, or nullptr
// when the UART cannot take the byte now (hold-off, interrupt disabled or masked,
// previous not taken).
InterruptHandler LatchReceivedByte(int com, uint8_t byte);

void ResetUarts(); // caller holds HardwareLock
