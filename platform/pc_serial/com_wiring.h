// SPDX-License-Identifier: GPL-3.0-or-later
// How the PC wires its serial ports: the base port and the IRQ line of COM1..COM4, the
// 8259's base port, and the vector an IRQ raises. The driver and the emulated hardware
// both read it here.
#pragma once

#include <cstdint>

#include "platform/pc_serial/serial_regs.h"

constexpr int ComPortCount = 4;

struct ComWiring {
  uint16_t Base; // the UART's first register
  uint8_t Irq;   // its interrupt line on the 8259
};
// [1..4]; index 0 is no port.
constexpr ComWiring ComPorts[ComPortCount + 1] = {
    {0, 0}, {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 2}, {0x2E8, 7}};

constexpr uint16_t PicBase = 0x20; // the master 8259
constexpr uint16_t PicCommandPort = PicBase + PicCommandOffset;
constexpr uint16_t PicMaskPort = PicBase + PicMaskOffset;
constexpr uint8_t PicFirstVector = 8; // IRQ 0..7 raise vectors 8..15

constexpr uint8_t IrqVector(uint8_t irq) {
  return static_cast<uint8_t>(PicFirstVector + irq);
}
