// SPDX-License-Identifier: GPL-3.0-or-later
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

// The COM port of every I/O port below 400h by its eight-register block (port / 8); 0 none.
struct ComByBlock {
  uint8_t Com[0x400 / UartRegisterCount];
};

constexpr ComByBlock FormComByBlock() {
  ComByBlock table{};
  for (int com = 1; com <= ComPortCount; ++com)
    table.Com[ComPorts[com].Base / UartRegisterCount] = static_cast<uint8_t>(com);
  return table;
}

constexpr ComByBlock ComBlocks = FormComByBlock();

int ComOfPort(uint16_t port) {
  return port < 0x400 ? ComBlocks.Com[port / UartRegisterCount] : 0;
}

bool IsPicPort(uint16_t port) {
  return port == PicCommandPort || port == PicMaskPort;
}

uint8_t ReadPort(uint16_t port) {
  if (IsPicPort(port)) return PicRead(port);
  const int com = ComOfPort(port);
  return com != 0 ? UartRead(com, port - ComPorts[com].Base) : FloatingBus;
}

void WritePort(uint16_t port, uint8_t value) {
  if (PortTrace.On && PortTrace.Count < PortTraceCapacity)
    PortTrace.Writes[PortTrace.Count++] = {port, value};
  if (IsPicPort(port)) {
    PicWrite(port, value);
    UpdateInterruptState();
  } else if (const int com = ComOfPort(port); com != 0) {
    UartWrite(com, port - ComPorts[com].Base, value);
  }
}

[[gnu::noinline]] uint8_t LockedPortIn(uint16_t port) {
  const std::lock_guard<std::mutex> lock(HardwareLock);
  return ReadPort(port);
}

[[gnu::noinline]] void LockedPortOut(uint16_t port, uint8_t value) {
  const std::lock_guard<std::mutex> lock(HardwareLock);
  WritePort(port, value);
}

} // namespace

// The handlers that a run of deliveries calls find the lock held for them; any other
// access takes it, out of their way.
uint8_t PortIn(uint16_t port) {
  return InHardwareRun() ? ReadPort(port) : LockedPortIn(port);
}

void PortOut(uint16_t port, uint8_t value) {
  if (InHardwareRun())
    WritePort(port, value);
  else
    LockedPortOut(port, value);
}

void DisableInterrupts() {
  if (HoldsInterruptFlag) return;
  InterruptFlag.lock();
  HoldsInterruptFlag = true;
}

bool InterruptsDisabledHere() {
  return HoldsInterruptFlag;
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
  std::unique_lock<std::mutex> lock(HardwareLock, std::defer_lock);
  if (!InHardwareRun()) lock.lock();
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
