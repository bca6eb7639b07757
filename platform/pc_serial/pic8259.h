// SPDX-License-Identifier: GPL-3.0-or-later
// The 8259 interrupt controller at 20h/21h as the serial driver uses it: the interrupt
// mask register, the in-service register and the end-of-interrupt command. The caller
// holds HardwareLock (platform/pc_serial/uart8250.h).
#pragma once

#include <cstdint>

#include "platform/pc_serial/com_wiring.h"
#include "platform/pc_serial/serial_regs.h"

constexpr uint8_t PicFoundMask = 0xB8; // as the BIOS leaves it: IRQ 0, 1, 2, 6 enabled

struct PicState {
  uint8_t Mask = PicFoundMask; // IMR: bit n set = IRQ n masked
  uint8_t InService = 0;       // ISR: bit n set = IRQ n taken and not yet ended by an EOI
};
extern PicState Pic;

uint8_t PicRead(uint16_t port);
void PicWrite(uint16_t port, uint8_t value);
// IRQ irq may interrupt now: unmasked, and nothing of its own or higher priority in service.
bool PicAccepts(int irq);
// The processor took IRQ irq: it is in service until its end of interrupt.
void PicAcknowledge(int irq);
void ResetPic();
