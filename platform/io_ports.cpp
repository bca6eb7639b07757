// STUB (replaced by the hardware emulation)
#include "platform/io_ports.h"
// Acts as a machine with nothing attached: reads give FFh, vectors stay null, and writes and waits
// do nothing.
uint8_t PortIn(uint16_t) { return 0xFF; }
void PortOut(uint16_t, uint8_t) {}
void DisableInterrupts() {}
void EnableInterrupts() {}
InterruptHandler GetInterruptVector(uint8_t) { return nullptr; }
void SetInterruptVector(uint8_t, InterruptHandler) {}
int SerialWakeDescriptor() { return -1; }
void PrepareSerialWait() {}
