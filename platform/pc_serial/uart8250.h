// The 8250 UARTs of COM1..COM4: their register file with the DLAB bank, their interrupt
// output to the 8259, and the link of the registers to the line side (line settings,
// modem lines, received bytes). One lock guards all of the emulated hardware.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/pc_serial/io_ports.h"

// The emulated machine's wiring of COM1..COM4 (index 0 unused).
constexpr uint16_t ComBase[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int ComIrq[5] = {0, 4, 3, 2, 7};

// Register offsets from the base, DLAB = 0.
constexpr int UartRbr = 0; // receive buffer (read)
constexpr int UartThr = 0; // transmit holding (write)
constexpr int UartIer = 1; // interrupt enable
constexpr int UartIir = 2; // interrupt identification (read)
constexpr int UartLcr = 3; // line control
constexpr int UartMcr = 4; // modem control
constexpr int UartLsr = 5; // line status
constexpr int UartMsr = 6; // modem status
constexpr int UartScr = 7; // scratch
// DLAB = 1.
constexpr int UartDll = 0; // divisor latch, low byte
constexpr int UartDlm = 1; // divisor latch, high byte

constexpr uint8_t IerReceivedData = 0x01; // ERBFI
constexpr uint8_t IerMask = 0x0F;         // bits 4-7 read as 0

constexpr uint8_t IirNoInterrupt = 0x01;  // nothing pending
constexpr uint8_t IirReceivedData = 0x04; // received data available
constexpr uint8_t IirFifoOrAbsent = 0xF8; // bits 3-7: 0 on an 8250 without FIFO

constexpr uint8_t LcrWordLength = 0x03; // 0..3 = 5..8 data bits
constexpr uint8_t LcrTwoStopBits = 0x04;
constexpr uint8_t LcrParityEnable = 0x08;
constexpr uint8_t LcrEvenParity = 0x10;
constexpr uint8_t LcrStickParity = 0x20; // with parity: even = space, odd = mark
constexpr uint8_t LcrDlab = 0x80;        // divisor latch access

constexpr uint8_t McrDtr = 0x01;
constexpr uint8_t McrRts = 0x02;
constexpr uint8_t McrOut2 = 0x08; // gates the UART's interrupt onto the bus
constexpr uint8_t McrMask = 0x1F;

constexpr uint8_t LsrDataReady = 0x01;
constexpr uint8_t LsrThrEmpty = 0x20;
constexpr uint8_t LsrTransmitterEmpty = 0x40;

constexpr uint8_t MsrCts = 0x10;
constexpr uint8_t MsrDsr = 0x20;
constexpr uint8_t MsrRi = 0x40;
constexpr uint8_t MsrDcd = 0x80;

constexpr uint32_t UartClock = 115200; // the rate at divisor 1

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

// Register access; the caller holds HardwareLock.
uint8_t UartRead(int com, int offset);
void UartWrite(int com, int offset, uint8_t value);

// Derives every UART's interrupt state and readiness for a byte; must be called after
// every change of a register, the 8259 or a vector. Wakes a line thread that may now
// hand over a byte. The caller holds HardwareLock.
void UpdateInterruptState();

// The line side during a run (interrupt flag held, HardwareLock not): latch a received
// byte into RBR and raise the IRQ. Gives the handler to run, or nullptr when the UART
// cannot take the byte now (hold-off, interrupt disabled or masked, previous not taken).
InterruptHandler LatchReceivedByte(int com, uint8_t byte);
// Marks a run of the line thread; the end gives whether the UART would take more.
void BeginDelivery(int com);
bool EndDelivery(int com);

void ResetUarts(); // caller holds HardwareLock
