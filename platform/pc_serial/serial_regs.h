// SPDX-License-Identifier: GPL-3.0-or-later
// The registers of the 8250 UART and of the 8259 interrupt controller: offsets and bits,
// each with its datasheet mnemonic. Registers only; where the parts sit on the PC's bus
// is com_wiring.h's.
#pragma once

#include <cstdint>

// --- 8250: register offsets from the UART's base port ---
// DLAB = 0
constexpr int UartRbr = 0; // RBR receiver buffer (read)
constexpr int UartThr = 0; // THR transmitter holding (write)
constexpr int UartIer = 1; // IER interrupt enable
constexpr int UartIir = 2; // IIR interrupt identification (read)
constexpr int UartLcr = 3; // LCR line control
constexpr int UartMcr = 4; // MCR modem control
constexpr int UartLsr = 5; // LSR line status
constexpr int UartMsr = 6; // MSR modem status
constexpr int UartScr = 7; // SCR scratch
// DLAB = 1
constexpr int UartDll = 0; // DLL divisor latch, low byte
constexpr int UartDlm = 1; // DLM divisor latch, high byte
constexpr int UartRegisterCount = 8;

// IER
constexpr uint8_t IerReceivedData = 0x01; // ERBFI: received data available
constexpr uint8_t IerMask = 0x0F;         // bits 4-7 read as 0

// IIR
constexpr uint8_t IirNoInterrupt = 0x01;  // no interrupt pending
constexpr uint8_t IirReceivedData = 0x04; // ID: received data available
constexpr uint8_t IirFifoOrAbsent = 0xF8; // bits 3-7: 0 on an 8250 without FIFO

// LCR
constexpr uint8_t LcrWordLength = 0x03;   // WLS1-WLS0: 0..3 = 5..8 data bits
constexpr uint8_t LcrTwoStopBits = 0x04;  // STB
constexpr uint8_t LcrParityEnable = 0x08; // PEN
constexpr uint8_t LcrEvenParity = 0x10;   // EPS
constexpr uint8_t LcrStickParity = 0x20;  // stick parity: with EPS space, without it mark
constexpr uint8_t LcrDlab = 0x80;         // DLAB divisor latch access

// MCR
constexpr uint8_t McrDtr = 0x01;  // DTR
constexpr uint8_t McrRts = 0x02;  // RTS
constexpr uint8_t McrOut2 = 0x08; // OUT2: gates the UART's interrupt onto the bus
constexpr uint8_t McrMask = 0x1F; // bits 5-7 read as 0

// LSR
constexpr uint8_t LsrDataReady = 0x01;        // DR
constexpr uint8_t LsrThrEmpty = 0x20;         // THRE
constexpr uint8_t LsrTransmitterEmpty = 0x40; // TEMT

// MSR
constexpr uint8_t MsrCts = 0x10; // CTS
constexpr uint8_t MsrDsr = 0x20; // DSR
constexpr uint8_t MsrRi = 0x40;  // RI
constexpr uint8_t MsrDcd = 0x80; // DCD

constexpr uint32_t UartClock = 115200; // bit/s at divisor 1 (1.8432 MHz / 16)

// --- 8259: the two ports after initialisation, and the commands sent to them ---
constexpr int PicCommandOffset = 0;         // OCW2, OCW3; reads give the IRR or the ISR
constexpr int PicMaskOffset = 1;            // OCW1: the interrupt mask register (IMR)
constexpr uint8_t PicNonSpecificEoi = 0x20; // OCW2: end the highest interrupt in service
constexpr uint8_t PicSpecificEoi = 0x60;    // OCW2: end IRQ (value & 7)
