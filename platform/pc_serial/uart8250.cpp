// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated 8250: registers as the datasheet has them, the line opened at the first
// probe of the IIR, and the interrupt state derived in one place after every change.
#include "platform/pc_serial/uart8250.h"

#include "platform/pc_serial/pic8259.h"
#include "platform/pc_serial/uart_line.h"

UartState Uarts[5];
std::mutex HardwareLock;

namespace {

thread_local bool HoldsHardwareRun = false;

constexpr uint8_t FloatingBus = 0xFF; // what a read of a UART that is not there gives

uint8_t LineStatus(int com) {
  uint8_t lsr = Uarts[com].DataReady ? LsrDataReady : 0;
  if (LineCanTakeByte(com)) lsr |= LsrThrEmpty | LsrTransmitterEmpty;
  return lsr;
}

} // namespace

void BeginHardwareRun() {
  HardwareLock.lock();
  HoldsHardwareRun = true;
}

void EndHardwareRun() {
  HoldsHardwareRun = false;
  HardwareLock.unlock();
}

bool InHardwareRun() {
  return HoldsHardwareRun;
}

uint8_t UartRead(int com, int offset) {
  UartState& uart = Uarts[com];
  // The first probe of the IIR opens the line; other registers never do.
  LinePresence presence = offset == UartIir ? ProbeSerialLine(com) : SerialLinePresence(com);
  if (presence == LinePresence::Absent) return FloatingBus;
  const bool dlab = (uart.Lcr & LcrDlab) != 0;
  switch (offset) {
  case UartRbr:
    if (dlab) return static_cast<uint8_t>(uart.Divisor & 0xFF);
    uart.DataReady = false;
    UpdateUartState(com); // the others do not depend on this UART's data
    return uart.Rbr;
  case UartIer:
    return dlab ? static_cast<uint8_t>(uart.Divisor >> 8) : uart.Ier;
  case UartIir:
    return uart.InterruptPending ? IirReceivedData : IirNoInterrupt;
  case UartLcr:
    return uart.Lcr;
  case UartMcr:
    return uart.Mcr;
  case UartLsr:
    return presence == LinePresence::Present ? LineStatus(com) : LsrThrEmpty | LsrTransmitterEmpty;
  case UartMsr:
    return presence == LinePresence::Present ? LineModemStatus(com) : 0;
  default:
    return uart.Scr;
  }
}

void UartWrite(int com, int offset, uint8_t value) {
  UartState& uart = Uarts[com];
  const LinePresence presence = SerialLinePresence(com);
  if (presence == LinePresence::Absent) return;
  const bool present = presence == LinePresence::Present;
  const bool dlab = (uart.Lcr & LcrDlab) != 0;
  switch (offset) {
  case UartThr:
    if (dlab)
      uart.Divisor = static_cast<uint16_t>((uart.Divisor & 0xFF00) | value);
    else if (present)
      WriteLineByte(com, value);
    break;
  case UartIer:
    if (dlab)
      uart.Divisor = static_cast<uint16_t>((uart.Divisor & 0x00FF) | (value << 8));
    else
      uart.Ier = value & IerMask;
    break;
  case UartLcr:
    uart.Lcr = value;
    // The line takes the framing and the rate once the divisor latch is closed again.
    if (present && (value & LcrDlab) == 0) SetLineFraming(com, value, uart.Divisor);
    break;
  case UartMcr:
    uart.Mcr = value & McrMask;
    if (present) SetLineModemControl(com, uart.Mcr);
    break;
  case UartScr:
    uart.Scr = value;
    break;
  default:
    break; // IIR (no FIFO to control), LSR and MSR (factory test) take no writes
  }
  UpdateInterruptState();
}

void UpdateUartState(int com) {
  UartState& uart = Uarts[com];
  const uint8_t irq = ComPorts[com].Irq;
  const bool enabled = (uart.Ier & IerReceivedData) != 0;
  uart.InterruptPending = enabled && uart.DataReady;
  // The line hands over a byte only while the TNC is let send (RTS), the interrupt can
  // reach the processor (IER, OUT2, 8259, a handler in the vector) and RBR is free. The
  // UART's own registers first: a port nobody opened stops there.
  const bool ready = (uart.Mcr & McrRts) != 0 && (uart.Mcr & McrOut2) != 0 && enabled &&
                     !uart.DataReady && SerialLinePresence(com) == LinePresence::Present &&
                     PicAccepts(irq) && GetInterruptVector(IrqVector(irq)) != nullptr;
  const bool kick = ready && !uart.ReadyForByte && !uart.Delivering;
  uart.ReadyForByte = ready;
  if (kick) KickSerialLine(com);
}

void UpdateInterruptState() {
  for (int com = 1; com <= ComPortCount; ++com) UpdateUartState(com);
}

InterruptHandler LatchReceivedByte(int com, uint8_t byte) {
  UartState& uart = Uarts[com];
  if (!uart.ReadyForByte) return nullptr;
  uart.Rbr = byte;
  uart.DataReady = true;
  PicAcknowledge(ComPorts[com].Irq);
  UpdateInterruptState(); // the IRQ in service holds off those of lower priority
  return GetInterruptVector(IrqVector(ComPorts[com].Irq));
}

void ResetUarts() {
  for (UartState& uart : Uarts) uart = {};
}
