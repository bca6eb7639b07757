// SPDX-License-Identifier: GPL-3.0-or-later
// A tty as the line side of an emulated UART: a serial adapter or a pseudo-terminal in
// raw mode, its framing and speed from the UART's LCR and divisor, DTR and RTS as its
// modem lines, and its own settings put back at the end.
#pragma once

#include <sys/stat.h>
#include <termios.h>

#include <cstdint>

// Opens path as a raw tty and keeps its own settings in saved; -1 when it cannot be
// opened or is not a tty.
int OpenTtyLine(const char* path, termios& saved);
// The termios CSIZE, CSTOPB, PARENB, PARODD and CMSPAR bits of an LCR value.
tcflag_t TtyFramingFlags(uint8_t lcr);
// Framing from LCR (word length, stop bits, parity with mark and space) and the speed
// 115200 / divisor, as the nearest rate termios knows.
void SetTtyFraming(int fd, uint8_t lcr, uint16_t divisor);
void SetTtyModemLines(int fd, bool dtr, bool rts);
// MSR bits from the tty's modem lines; a tty without them (a pseudo-terminal) has CTS,
// DSR and DCD on.
uint8_t TtyModemStatus(int fd);
void RestoreTtyLine(int fd, const termios& saved);

// What a tty's path named when it was opened: the device, and, when the path is a link,
// the link itself (made anew, it names a new device whatever the device's number).
struct TtyIdentity {
  dev_t Device = 0;
  bool Linked = false;
  ino_t LinkInode = 0;
  timespec LinkChanged{};
};
TtyIdentity IdentityOf(const char* path); // zeros when the path names nothing
// A pseudo-terminal that hung up is gone for good, and the next one to take its number may
// be anybody's (a dangling link of a software TNC that stopped names it too): true while
// the path still names that number through the same link, or directly. A serial adapter
// that comes back under its name is another matter: never true for one.
bool NamesTheGonePseudoTerminal(const char* path, const TtyIdentity& gone);
