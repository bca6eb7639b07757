// A tty as the line side of an emulated UART: a serial adapter or a pseudo-terminal in
// raw mode, its framing and speed from the UART's LCR and divisor, DTR and RTS as its
// modem lines, and its own settings put back at the end.
#pragma once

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
