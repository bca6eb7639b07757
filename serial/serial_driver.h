// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port driver: 8250 UARTs on COM1..COM4 served through the 8259, received
// bytes taken by interrupt into one ring per port, the DTR/RTS hold-off around each lap
// of the ring, polled sending of the TNC control texts, and the hardware put back as it
// was found at every end of the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/dos/dos_services.h"
#include "platform/text/text.h"

constexpr int RingSize = 4000; // positions 1..3999 are used, 4000 never

// Bytes that found the ring full, dropped after the ring had taken AfterWrites bytes: every
// byte written after them stands that many further along the line.
struct RingGap {
  uint64_t AfterWrites = 0;
  uint64_t Dropped = 0;
};
constexpr int RingGapCapacity = 8; // more gaps waiting at once join the newest

struct SerialPortState {
  uint8_t ReceiveRing[RingSize + 1];  // [1..3999]; [0] and [4000] unused
  uint16_t RingHead = 1;              // next position to write, 1..3999 (handler side)
  uint16_t RingTail = 1;              // next position to read, 1..3999 (main flow)
  std::atomic<uint16_t> RingCount{0}; // written and not yet read, 0..3999
  bool PortOpen = false;              // opened and not closed
  uint32_t RingDrops = 0;             // bytes that found the ring full and were dropped
  // Where a byte stands on the line, counted as the handler takes bytes off the UART:
  // bytes written into the ring (handler side), bytes read from it or let go when it was
  // emptied (main flow), and the drops between them (under the interrupt flag). Counted
  // per byte; the line's number of a byte is worked out only when its moment is asked.
  uint64_t RingWrites = 0;
  uint64_t RingReads = 0;
  uint64_t DropsPassed = 0;      // dropped before the last byte asked for
  RingGap Gaps[RingGapCapacity]; // drops after it, oldest first
  int GapCount = 0;
};
extern SerialPortState SerialPorts[5]; // [1..4]

// How long SendText waits for CTS and an empty transmitter for one text before it gives
// it up (milliseconds; tests shorten it).
extern uint32_t SendWaitMilliseconds;
// The words said the first time a text was given up; empty while every text went out.
extern std::string_view TncNotReadyText;

void SerialInit();
void SerialExitHandler();
void OpenPort(uint8_t port, int32_t rate, char parity, uint8_t dataBits, uint8_t stopBits);
void ClosePort(uint8_t port);
bool ByteAvailable(uint8_t port);
void ReceiveByte(uint8_t port, uint8_t& byte);
// When the line read the last byte ReceiveByte gave (or opening or closing the port let
// go): the real-time clock's moment then, however long the byte waited in the line's
// buffer, the hold-off and the ring. False before the first byte, or when the line no
// longer knows it. Once a frame, not per byte; asked in the order of the bytes.
bool LastReceivedByteMoment(uint8_t port, Moment& at);
void SendText(uint8_t port, const Text& text);
// The three texts that put the TNC into KISS mode: Ctrl-C KISS ON, RESTART, Esc @K.
void SendKissModeTexts(uint8_t port);
// Whether the rate has a divisor of its own in the table (any other is programmed as
// a listed one).
bool BaudRateListed(int32_t rate);
