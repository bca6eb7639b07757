// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port driver: programs the UARTs and the 8259 through port reads and writes,
// takes received bytes by interrupt into the port's ring, holds the TNC off with DTR and
// RTS while the ring is a lap ahead, and sends the control texts by polling.
#include "serial/serial_driver.h"

#include <cassert>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/console/console.h"
#include "platform/dos/system.h"
#include "platform/pc_serial/com_wiring.h"
#include "platform/pc_serial/io_ports.h"
#include "platform/pc_serial/serial_regs.h"

SerialPortState SerialPorts[5];
uint32_t SendWaitMilliseconds = 3000;
std::string_view TncNotReadyText;

namespace {

struct BaudEntry {
  int32_t Rate;         // bits per second
  uint16_t DivisorHigh; // 115200 / Rate, high and low parts; only the low bytes are written
  uint16_t DivisorLow;
};
constexpr BaudEntry BaudTable[17] = {{50, 0x09, 0x00},    {75, 0x06, 0x00},    {110, 0x04, 0x17},
                                     {150, 0x03, 0x00},   {300, 0x01, 0x80},   {600, 0x00, 0xC0},
                                     {1200, 0x00, 0x60},  {1800, 0x00, 0x40},  {2400, 0x00, 0x30},
                                     {3600, 0x00, 0x20},  {4800, 0x00, 0x18},  {7200, 0x00, 0x10},
                                     {9600, 0x00, 0x0C},  {19200, 0x00, 0x06}, {38400, 0x00, 0x03},
                                     {57600, 0x00, 0x02}, {115200, 0x00, 0x01}};
constexpr bool DivisorsMatchRates() {
  for (const BaudEntry& entry : BaudTable)
    if (entry.DivisorHigh * 256 + entry.DivisorLow != 115200 / entry.Rate) return false;
  return true;
}
static_assert(DivisorsMatchRates(), "every divisor is 115200 / rate, rounded down");

// ANDed into the 8259 mask to enable the port's IRQ line.
constexpr uint8_t PicEnableMask(uint8_t port) {
  return static_cast<uint8_t>(~(1u << ComPorts[port].Irq));
}

struct ParityEntry {
  char Letter; // upper case; the lower case letter means the same
  uint8_t LcrBits;
};
constexpr ParityEntry ParityTable[] = {{'O', LcrParityEnable},
                                       {'E', LcrParityEnable | LcrEvenParity},
                                       {'M', LcrParityEnable | LcrStickParity},
                                       {'S', LcrParityEnable | LcrEvenParity | LcrStickParity}};

constexpr uint8_t ModemControlOn = McrDtr | McrRts | McrOut2;

// Said once per run when a control text is given up for want of the TNC.
constexpr std::string_view NoCtsText = "TNC not ready (no CTS): control text not sent.";
constexpr std::string_view TransmitterBusyText =
    "TNC not ready (transmitter busy): control text not sent.";

uint16_t ServicedPort = 0;        // the port whose handler is running
InterruptHandler SavedVectors[5]; // [1..4]: the vector found when the handler went in
uint8_t SavedPicMask = 0;         // the 8259 mask as found at start
ExitHandler SavedExitProc = nullptr;

void ReceiveInterrupt();
// One handler per port, each telling the shared one which port it serves.
template <uint8_t Port> void ComInterrupt() {
  ServicedPort = Port;
  ReceiveInterrupt();
}
constexpr InterruptHandler PortHandlers[ComPortCount + 1] = {
    nullptr, ComInterrupt<1>, ComInterrupt<2>, ComInterrupt<3>, ComInterrupt<4>};

uint8_t PortVector(uint8_t port) {
  return IrqVector(ComPorts[port].Irq);
}

// MCR read-modify-write; the caller has interrupts disabled.
void SetModemControlBits(uint8_t port, uint8_t bits) {
  const uint16_t mcr = ComPorts[port].Base + UartMcr;
  PortOut(mcr, PortIn(mcr) | bits);
}
void ClearModemControlBits(uint8_t port, uint8_t bits) {
  const uint16_t mcr = ComPorts[port].Base + UartMcr;
  PortOut(mcr, PortIn(mcr) & static_cast<uint8_t>(~bits));
}

void RaiseModemLine(uint8_t port, uint8_t bit) {
  DisableInterrupts();
  SetModemControlBits(port, bit);
  EnableInterrupts();
}
void DropModemLine(uint8_t port, uint8_t bit) {
  DisableInterrupts();
  ClearModemControlBits(port, bit);
  EnableInterrupts();
}
void RaiseDtr(uint8_t port) {
  RaiseModemLine(port, McrDtr);
}
void RaiseRts(uint8_t port) {
  RaiseModemLine(port, McrRts);
}
void DropDtr(uint8_t port) {
  DropModemLine(port, McrDtr);
}
void DropRts(uint8_t port) {
  DropModemLine(port, McrRts);
}

bool ClearToSend(uint8_t port) {
  return (PortIn(ComPorts[port].Base + UartMsr) & MsrCts) != 0;
}
bool TransmitterEmpty(uint8_t port) {
  return (PortIn(ComPorts[port].Base + UartLsr) & LsrThrEmpty) != 0;
}

// A UART answers its IIR with bits 3-7 clear; nothing there (or FIFOs left on) sets them.
bool UartPresent(uint8_t port) {
  return (PortIn(ComPorts[port].Base + UartIir) & IirFifoOrAbsent) == 0;
}

uint8_t LineControlValue(char parity, uint8_t dataBits, uint8_t stopBits) {
  uint8_t lcr = (dataBits >= 5 && dataBits <= 8) ? static_cast<uint8_t>(dataBits - 5) : 3;
  if (stopBits == 2) lcr |= LcrTwoStopBits;
  const char letter = (parity >= 'a' && parity <= 'z') ? static_cast<char>(parity - 32) : parity;
  for (const ParityEntry& entry : ParityTable)
    if (entry.Letter == letter) lcr |= entry.LcrBits;
  return lcr;
}

void SetLineParameters(uint8_t port, int32_t rate, char parity, uint8_t dataBits,
                       uint8_t stopBits) {
  const uint16_t base = ComPorts[port].Base;
  if (rate > 115200)
    rate = 9600;
  else if (rate <= 50)
    rate = 50;
  // A rate the table does not list is programmed as its last entry, 115200.
  const BaudEntry* entry = &BaudTable[16];
  for (int i = 0; i < 16; ++i)
    if (BaudTable[i].Rate == rate) {
      entry = &BaudTable[i];
      break;
    }
  PortOut(base + UartLcr, LcrDlab);
  PortOut(base + UartDll, static_cast<uint8_t>(entry->DivisorLow));
  PortOut(base + UartDlm, static_cast<uint8_t>(entry->DivisorHigh));
  const uint8_t lcr = LineControlValue(parity, dataBits, stopBits);
  DisableInterrupts();
  PortOut(base + UartLcr, lcr);
  EnableInterrupts();
}

void InstallHandler(uint8_t port) {
  SavedVectors[port] = GetInterruptVector(PortVector(port));
  SetInterruptVector(PortVector(port), PortHandlers[port]);
}

// Only a vector that holds our handler is put back: a port closed without having been
// opened has no saved vector, and writing one would wipe the vector found.
void RestoreHandler(uint8_t port) {
  if (GetInterruptVector(PortVector(port)) == PortHandlers[port])
    SetInterruptVector(PortVector(port), SavedVectors[port]);
}

void ResetRings() {
  DisableInterrupts();
  for (uint8_t port = 1; port <= 4; ++port) {
    SerialPortState& state = SerialPorts[port];
    state.RingReads += state.RingCount.load(); // let go: the bytes after them count on
    std::memset(state.ReceiveRing, 0, sizeof state.ReceiveRing);
    state.RingHead = 1;
    state.RingTail = 1;
    state.RingCount.store(0);
    PortIn(ComPorts[port].Base + UartRbr);
    PortIn(ComPorts[port].Base + UartLsr);
  }
  EnableInterrupts();
}

void EnableUartInterrupts(uint8_t port) {
  const uint16_t base = ComPorts[port].Base;
  DisableInterrupts();
  PortOut(base + UartIer, IerReceivedData);
  PortIn(base + UartRbr);
  PortIn(base + UartLsr);
  PortOut(base + UartMcr, ModemControlOn);
  PortOut(PicMaskPort, PortIn(PicMaskPort) & PicEnableMask(port));
  PortOut(PicCommandPort, PicNonSpecificEoi);
  EnableInterrupts();
}

void DisableUartInterrupts(uint8_t port) {
  const uint16_t base = ComPorts[port].Base;
  DisableInterrupts();
  PortOut(base + UartLcr, PortIn(base + UartLcr) & static_cast<uint8_t>(~LcrDlab));
  PortOut(base + UartIer, 0);
  PortOut(base + UartMcr, 0);
  EnableInterrupts();
}

// A byte dropped at a full ring: the bytes written after it are one further along the line.
void NoteDrop(SerialPortState& state) {
  RingGap* newest = state.GapCount > 0 ? &state.Gaps[state.GapCount - 1] : nullptr;
  if (newest == nullptr ||
      (newest->AfterWrites != state.RingWrites && state.GapCount < RingGapCapacity)) {
    state.Gaps[state.GapCount++] = {state.RingWrites, 1};
    return;
  }
  ++newest->Dropped;
}

// The common body of the four handlers; runs with interrupts disabled.
void ReceiveInterrupt() {
  const uint8_t port = static_cast<uint8_t>(ServicedPort);
  SerialPortState& state = SerialPorts[port];
  const uint16_t base = ComPorts[port].Base;
  if (PortIn(base + UartIir) & IirNoInterrupt) return; // not ours: no byte, no EOI
  const uint8_t byte = PortIn(base + UartRbr);
  if (state.RingCount.load(std::memory_order_acquire) >= RingSize - 1) {
    // Every position holds an unread byte: the new one is dropped, the unread kept.
    ++state.RingDrops;
    NoteDrop(state);
  } else {
    state.ReceiveRing[state.RingHead] = byte;
    ++state.RingHead;
    ++state.RingWrites;
    // Publishes the byte; sequentially consistent against the wait's announcement.
    state.RingCount.fetch_add(1);
    if (state.RingHead == RingSize) {
      // A lap is complete: hold the TNC off until the reader has finished that lap.
      state.RingHead = 1;
      ClearModemControlBits(port, McrRts);
      ClearModemControlBits(port, McrDtr);
    }
  }
  PortOut(PicCommandPort, PicNonSpecificEoi);
}

void ReportNotReady(bool clearToSend) {
  if (!TncNotReadyText.empty()) return;
  TncNotReadyText = clearToSend ? TransmitterBusyText : NoCtsText;
  WriteText(TncNotReadyText);
  WriteLineEnd();
}

} // namespace

void SerialInit() {
  SavedPicMask = PortIn(PicMaskPort);
  SavedExitProc = ExitProc;
  ExitProc = SerialExitHandler;
}

void SerialExitHandler() {
  ExitProc = SavedExitProc;
  for (uint8_t port = 1; port <= 4; ++port)
    if (SerialPorts[port].PortOpen) ClosePort(port);
  DisableInterrupts();
  PortOut(PicMaskPort, SavedPicMask);
  PortOut(PicCommandPort, PicNonSpecificEoi);
  EnableInterrupts();
}

void OpenPort(uint8_t port, int32_t rate, char parity, uint8_t dataBits, uint8_t stopBits) {
  assert(port >= 1 && port <= 4 && "the driver serves COM1..COM4");
  if (!UartPresent(port)) return;
  DisableInterrupts();
  if (SerialPorts[port].PortOpen) ClosePort(port);
  SetLineParameters(port, rate, parity, dataBits, stopBits);
  InstallHandler(port);
  ResetRings();
  EnableUartInterrupts(port);
  RaiseDtr(port);
  RaiseRts(port);
  SerialPorts[port].PortOpen = true;
  EnableInterrupts();
}

void ClosePort(uint8_t port) {
  assert(port >= 1 && port <= 4 && "the driver serves COM1..COM4");
  DisableInterrupts();
  DropRts(port);
  DropDtr(port);
  DisableUartInterrupts(port);
  SerialPorts[port].PortOpen = false;
  ResetRings();
  RestoreHandler(port);
  EnableInterrupts();
}

// The main loop's per-byte test: no lock. Sequentially consistent, so that after
// PrepareSerialWait a byte is either seen here or wakes the wait.
bool ByteAvailable(uint8_t port) {
  return SerialPorts[port].RingCount.load() != 0;
}

void ReceiveByte(uint8_t port, uint8_t& byte) {
  SerialPortState& state = SerialPorts[port];
  byte = 0;
  if (state.RingCount.load(std::memory_order_acquire) == 0) return;
  byte = state.ReceiveRing[state.RingTail];
  ++state.RingTail;
  ++state.RingReads;
  state.RingCount.fetch_sub(1, std::memory_order_acq_rel); // frees the position
  if (state.RingTail == RingSize) {
    // The reader has finished the lap the handler completed: the TNC may send again.
    state.RingTail = 1;
    RaiseDtr(port);
    RaiseRts(port);
  }
}

bool LastReceivedByteMoment(uint8_t port, Moment& at) {
  SerialPortState& state = SerialPorts[port];
  if (state.RingReads == 0) return false;
  const uint64_t read = state.RingReads - 1; // the byte's place among those the ring took
  DisableInterrupts();
  // Gaps before the byte are behind every byte asked for from now on.
  int passed = 0;
  while (passed < state.GapCount && state.Gaps[passed].AfterWrites <= read)
    state.DropsPassed += state.Gaps[passed++].Dropped;
  state.GapCount -= passed;
  std::memmove(state.Gaps, state.Gaps + passed, sizeof(RingGap) * state.GapCount);
  const uint64_t number = read + state.DropsPassed;
  EnableInterrupts();
  return ReceivedByteMoment(port, number, at);
}

// Waits for CTS and the empty transmitter before each byte, within one bound for the
// whole text; a TNC that never gets ready costs the text, not the program.
void SendText(uint8_t port, const Text& text) {
  const uint16_t base = ComPorts[port].Base;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(SendWaitMilliseconds);
  for (int i = 0; i < text.Length; ++i) {
    for (;;) {
      const bool clearToSend = ClearToSend(port);
      if (clearToSend && TransmitterEmpty(port)) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        ReportNotReady(clearToSend);
        return;
      }
      const timespec pause = {0, 1000000}; // 1 ms between looks
      nanosleep(&pause, nullptr);
    }
    PortOut(base + UartThr, static_cast<uint8_t>(text.Chars[i]));
  }
}

bool BaudRateListed(int32_t rate) {
  for (const BaudEntry& entry : BaudTable)
    if (entry.Rate == rate) return true;
  return false;
}

void SendKissModeTexts(uint8_t port) {
  for (std::string_view text : {"\x03KISS ON\r", "RESTART\r", "\x1b@K\r"})
    SendText(port, MakeText(text));
}
