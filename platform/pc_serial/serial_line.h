// SPDX-License-Identifier: GPL-3.0-or-later
// The line side of the emulated UARTs: for each COM port a tty or a KISS TCP server, a
// line thread that reads it into a buffer of its own and hands the UART the bytes as
// interrupts, in runs, and the wake-up of the main flow's idle wait.
#pragma once

#include <cstdint>

#include "platform/pc_serial/uart_line.h"
#include "platform/text/text.h"

constexpr int LineBufferSize = 1 << 20; // bytes a line holds while the hold-off lasts
constexpr int MaxRunBytes = 4096;       // bytes handed over under one taking of the flag
constexpr int FirstRetryMs = 100;       // a lost line is tried again after this, doubling
constexpr int LastRetryMs = 2000;       // up to this

// A KISS TCP server (a software TNC) speaks KISS from the start: the texts that put a
// TNC into KISS mode are not for it.
bool LineIsKissServer(int com);
// Why the line could not be opened, in the operator's words, naming the setting and the
// system's reason ("COM1 line /dev/ttyUSB9: No such file or directory"); else empty.
const char* LineOpenFailureText(int com);

// One run: takes the interrupt flag once and hands over bytes while the UART takes them,
// at most MaxRunBytes; gives the count taken, and in moreWelcome whether it would take
// more. Wakes the main flow's announced wait. The line thread's way in, and a test's.
int DeliverReceivedBytes(int com, const uint8_t* bytes, int count, bool& moreWelcome);

// Whether the line is up (a tty open and not hung up, a TCP connection made) and how often
// that has changed since the line was opened, and the outages told since then: a TCP line
// that cannot connect (refused, unreachable, a name not known), a tty that hung up (its
// device gone). An outage is told once, with its first cause in the system's words, however
// often the line is tried again meanwhile. Each change wakes the main flow's wait.
struct LineLink {
  bool Up = false;
  uint32_t Changes = 0;
  uint32_t Outages = 0;
  const char* Cause = ""; // the latest outage's
};
LineLink SerialLineLink(int com);
// The operator's words for an outage of an open line, "COM1 line tcp:tnc:8001: Connection
// refused", and for its end, "COM1 line tcp:tnc:8001: connected" (a tty: "open again").
Text LineOutageText(int com, const char* cause);
Text LineBackText(int com);

// The main flow's side of the line threads.
// Readable when a line thread delivered bytes while the main flow was waiting.
int SerialWakeDescriptor();
// Announce the main flow's idle wait; a line thread then wakes it after its next delivery.
void PrepareSerialWait();
// Whether the main flow delivers in its turns (DeliverLineBytes). While it is present the
// line threads leave the bytes to it and only wake it; before anything that may hold it
// (a key's work: a prompt, the shell, a replay's page pause) it goes away, and they
// deliver by themselves. Away from the start, and again once the lines are closed.
void SetMainFlowPresent(bool present);
// The main flow's turn at the emulated interrupts: the bytes the line threads have read
// go to their UARTs (each raising its interrupt) as far as the UARTs take them. The main
// loop calls it when its ring is empty.
void DeliverLineBytes();
// A line thread holds bytes that the UART has not taken yet (the hold-off, or a run under
// way): more are coming, so the idle wait need not draw at once.
bool SerialLinesHoldBytes();

// Stops the line threads, puts every tty's own settings back and closes the lines; the
// ports are then not probed. The platform's exit handler runs it at every end.
void CloseSerialLines();
