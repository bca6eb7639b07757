// The processor's side of the emulated PC: port reads and writes routed to the 8259 and
// the UARTs, the interrupt flag, and the interrupt vector table.
#include "platform/pc_serial/io_ports.h"

#include <atomic>
#include <mutex>

#include "platform/pc_serial/pic8259.h"
#include "platform/pc_serial/serial_line.h"
#include "platform/pc_serial/uart8250.h"

namespace {

// Interrupts are disabled by whichever thread holds this; CLI and STI are idempotent,
// so a thread remembers whether it holds it.
std::mutex InterruptFlag;
thread_local bool HoldsInterruptFlag = false;

std::atomic<InterruptHandler> Vectors[256];
PortTraceRecord PortTrace; // under HardwareLock

constexpr uint8_t FloatingBus = 0xFF; // a read of a port where nothing answers

int ComOfPort(uint16_t port) {
  for (int com = 1; com <= ComPortCount; ++com)
    if (port >= ComPorts[com].Base && port < ComPorts[com].Base + UartRegisterCount) return com;
  return 0;
}

bool IsPicPort(uint16_t port) {
  return port == PicCommandPort || port == PicMaskPort;
}

} // namespace

uint8_t PortIn(uint16_t port) {
  std::lock_guard<std::mutex> lock(HardwareLock);
  if (IsPicPort(port)) return PicRead(port);
  const int com = ComOfPort(port);
  return com != 0 ? UartRead(com, port - ComPorts[com].Base) : FloatingBus;
}

void PortOut(uint16_t port, uint8_t value) {
  std::lock_guard<std::mutex> lock(HardwareLock);
  if (PortTrace.On && PortTrace.Count < PortTraceCapacity)
    PortTrace.Writes[PortTrace.Count++] = {port, value};
  if (IsPicPort(port)) {
    PicWrite(port, value);
    UpdateInterruptState();
  } else if (const int com = ComOfPort(port); com != 0) {
    UartWrite(com, port - ComPorts[com].Base, value);
  }
}

void DisableInterrupts() {
  if (HoldsInterruptFlag) return;
  InterruptFlag.lock();
  HoldsInterruptFlag = true;
}

void EnableInterrupts() {
  if (!HoldsInterruptFlag) return;
  HoldsInterruptFlag = false;
  InterruptFlag.unlock();
}

InterruptHandler GetInterruptVector(uint8_t vector) {
  return Vectors[vector].load(std::memory_order_acquire);
}

void SetInterruptVector(uint8_t vector, InterruptHandler handler) {
  Vectors[vector].store(handler, std::memory_order_release);
  std::lock_guard<std::mutex> lock(HardwareLock);
  UpdateInterruptState();
}

void StartPortTrace() {
  std::lock_guard<std::mutex> lock(HardwareLock);
  PortTrace.Count = 0;
  PortTrace.On = true;
}

PortTraceRecord StopPortTrace() {
  std::lock_guard<std::mutex> lock(HardwareLock);
  PortTrace.On = false;
  return PortTrace;
}

void ResetEmulatedHardware() {
  CloseSerialLines();
  for (std::atomic<InterruptHandler>& vector : Vectors) vector.store(nullptr);
  std::lock_guard<std::mutex> lock(HardwareLock);
  ResetUarts();
  ResetPic();
  PortTrace = {};
}
