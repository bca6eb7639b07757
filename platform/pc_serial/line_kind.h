// SPDX-License-Identifier: GPL-3.0-or-later
// The kinds of line behind an emulated UART, each a const record of operations (as line
// disciplines are): a tty (a serial adapter or a pseudo-terminal) and a KISS TCP server.
// The line threads in serial_line.cpp run every kind through these and nothing else.
#pragma once

#include <limits.h>
#include <termios.h>

#include <cstdint>

#include "platform/pc_serial/serial_line.h"
#include "platform/pc_serial/tcp_line.h"
#include "platform/pc_serial/tty_line.h"

struct LineKind;

// One line. Fields under HardwareLock, except that the line thread reads Fd (which only
// it changes once the line is open) without it.
struct SerialLineState {
  LinePresence Presence = LinePresence::NotProbed;
  const LineKind* Kind = nullptr; // set when the line is opened
  int Fd = -1;                    // the tty, or the TCP socket (connecting or connected); -1 none
  bool Connected = false;         // TCP: the connection is up, which is CTS
  termios SavedTermios{};         // tty: its own settings found at open, put back at the end
  TcpTarget Target{};             // TCP: where the server is
  int KickFd = -1;                // eventfd: the UART may take bytes again, or the thread stops
  bool FramingSet = false;        // tty: FramingLcr and FramingDivisor are what it has
  uint8_t FramingLcr = 0;
  uint16_t FramingDivisor = 0;
  bool ModemSet = false; // tty: ModemMcr's DTR and RTS are what it has
  uint8_t ModemMcr = 0;
  TtyIdentity Opened{}; // tty: what its path named when it was last opened; the thread's
  TcpAttempt Attempt{}; // TCP: the addresses of the name, tried in turn; the thread's own
  char FailureText[TcpHostCapacity + 64] = ""; // why the line could not be opened
  char Setting[PATH_MAX] = "";                 // ORVANEX_COMn as it was when opened
  // Why the last attempt to bring the line up failed, in the system's words; the thread's.
  const char* AttemptCause = "";
};

struct LineKind {
  bool UpWhenOpened;  // a tty can be read at once; a TCP server is connected by the thread
  bool KissFromStart; // a KISS TCP server (a software TNC) is in KISS mode from the start
  // Told at once when the line hangs up (a tty: its device went away); null when only an
  // attempt that fails is told (a TCP server that closes is connected anew, mostly at once).
  const char* HangUpCause;
  const char* BackText; // told when the line is up again after a told outage
  // Opens the line from its setting; false when it cannot be (the UART is not there),
  // with the reason in errno, or in reason when errno has none.
  bool (*Open)(SerialLineState& line, const char* setting, const char*& reason);
  // A line that is down and due to be tried again (a server connected anew, a tty's path
  // opened again): a descriptor whose connection is under way, or -1 with AttemptCause set
  // (this attempt is over: pause). The line thread's own; HardwareLock not held.
  int (*StartConnect)(SerialLineState& line);
  // The descriptor from StartConnect became writable: true when the line is up; when not,
  // AttemptCause is set, HangUp follows and StartConnect is asked again at once. Under
  // HardwareLock.
  bool (*FinishConnect)(SerialLineState& line);
  // The line hung up or failed: what the kind lets go of until it is tried again. Under
  // HardwareLock.
  void (*HangUp)(SerialLineState& line);
  // The UART's registers reach the line; under HardwareLock.
  void (*SetFraming)(SerialLineState& line, uint8_t lcr, uint16_t divisor);
  void (*SetModemControl)(SerialLineState& line, uint8_t mcr);
  uint8_t (*ModemStatus)(const SerialLineState& line);         // MSR bits
  bool (*CanSend)(const SerialLineState& line);                // there is a peer to send to
  void (*SendByte)(const SerialLineState& line, uint8_t byte); // a byte not taken is lost
  // Puts back what opening changed and closes the descriptor.
  void (*Close)(SerialLineState& line);
};

extern const LineKind TtyLine; // tty_line.cpp
extern const LineKind TcpLine; // tcp_line.cpp
