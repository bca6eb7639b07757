// STUB (replaced by the driver)
#include "serial/serial_driver.h"
SerialPortState SerialPorts[5];
void SerialInit() {}
void SerialExitHandler() {}
void OpenPort(uint8_t, int32_t, char, uint8_t, uint8_t) {}
void ClosePort(uint8_t) {}
bool ByteAvailable(uint8_t) { return false; }
void ReceiveByte(uint8_t, uint8_t& byte) { byte = 0; }
void SendText(uint8_t, const Text&) {}
