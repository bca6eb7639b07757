// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated 8259: only what a PC program touches after the BIOS has initialised it.
// IRQ 0 has the highest priority; a non-specific EOI ends the highest one in service.
#include "platform/pc_serial/pic8259.h"

PicState Pic;

uint8_t PicRead(uint16_t port) {
  return port == PicMaskPort ? Pic.Mask : Pic.InService;
}

void PicWrite(uint16_t port, uint8_t value) {
  if (port == PicMaskPort) {
    Pic.Mask = value;
  } else if (value == PicNonSpecificEoi) {
    Pic.InService &= static_cast<uint8_t>(Pic.InService - 1); // clears the lowest set bit
  } else if ((value & 0xF8) == PicSpecificEoi) {
    Pic.InService &= static_cast<uint8_t>(~(1u << (value & 7)));
  }
  // Initialisation words and the other OCW2/OCW3 commands do not concern the program.
}

bool PicAccepts(int irq) {
  const unsigned bit = 1u << irq;
  const unsigned sameOrHigher = (bit << 1) - 1;
  return (Pic.Mask & bit) == 0 && (Pic.InService & sameOrHigher) == 0;
}

void PicAcknowledge(int irq) {
  Pic.InService |= static_cast<uint8_t>(1u << irq);
}

void ResetPic() {
  Pic = {};
}
