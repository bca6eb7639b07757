// SPDX-License-Identifier: GPL-3.0-or-later
// The tty side of a UART. Failures of the settings calls are not the program's concern:
// a PC program writing a UART register never hears of one.
#include "platform/pc_serial/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/pc_serial/line_kind.h"
#include "platform/pc_serial/serial_regs.h"

namespace {

struct TermiosSpeed {
  uint32_t Rate; // bits per second
  speed_t Code;
};
// 3600 and 7200, which the UART can do, are not among them: they get the nearest below.
constexpr TermiosSpeed TermiosSpeeds[] = {
    {50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}};

constexpr tcflag_t WordLengthFlags[] = {CS5, CS6, CS7, CS8}; // by LCR bits 0-1

speed_t NearestSpeed(uint16_t divisor) {
  // A divisor of 0 is the slowest the latch can hold.
  const uint32_t rate = UartClock / (divisor == 0 ? 0x10000u : divisor);
  const TermiosSpeed* best = &TermiosSpeeds[0];
  for (const TermiosSpeed& speed : TermiosSpeeds) {
    const uint32_t distance = speed.Rate > rate ? speed.Rate - rate : rate - speed.Rate;
    const uint32_t bestDistance = best->Rate > rate ? best->Rate - rate : rate - best->Rate;
    if (distance < bestDistance) best = &speed;
  }
  return best->Code;
}

} // namespace

int OpenTtyLine(const char* path, termios& saved) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (tcgetattr(fd, &saved) != 0) {
    const int error = errno; // not a tty: the reason the operator is told
    close(fd);
    errno = error;
    return -1;
  }
  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cflag &= ~CRTSCTS; // the driver does its own flow control with RTS
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw);
  return fd;
}

tcflag_t TtyFramingFlags(uint8_t lcr) {
  tcflag_t flags = WordLengthFlags[lcr & LcrWordLength];
  if (lcr & LcrTwoStopBits) flags |= CSTOPB;
  if (lcr & LcrParityEnable) {
    flags |= PARENB;
    // Odd, and with stick parity mark, when the even bit is clear.
    if ((lcr & LcrEvenParity) == 0) flags |= PARODD;
    if (lcr & LcrStickParity) flags |= CMSPAR;
  }
  return flags;
}

void SetTtyFraming(int fd, uint8_t lcr, uint16_t divisor) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return;
  settings.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  settings.c_cflag |= TtyFramingFlags(lcr);
  const speed_t speed = NearestSpeed(divisor);
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  tcsetattr(fd, TCSANOW, &settings);
}

void SetTtyModemLines(int fd, bool dtr, bool rts) {
  const int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  const int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  // A pseudo-terminal has no modem lines; the calls fail there and that is fine.
  if (on != 0) ioctl(fd, TIOCMBIS, &on);
  if (off != 0) ioctl(fd, TIOCMBIC, &off);
}

uint8_t TtyModemStatus(int fd) {
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) != 0) return MsrCts | MsrDsr | MsrDcd;
  uint8_t msr = 0;
  if (lines & TIOCM_CTS) msr |= MsrCts;
  if (lines & TIOCM_DSR) msr |= MsrDsr;
  if (lines & TIOCM_RI) msr |= MsrRi;
  if (lines & TIOCM_CD) msr |= MsrDcd;
  return msr;
}

void RestoreTtyLine(int fd, const termios& saved) {
  tcsetattr(fd, TCSANOW, &saved);
}

TtyIdentity IdentityOf(const char* path) {
  TtyIdentity identity;
  struct stat named {};
  if (stat(path, &named) != 0) return identity;
  identity.Device = named.st_rdev;
  struct stat own {};
  if (lstat(path, &own) == 0 && S_ISLNK(own.st_mode)) {
    identity.Linked = true;
    identity.LinkInode = own.st_ino;
    identity.LinkChanged = own.st_ctim;
  }
  return identity;
}

bool NamesTheGonePseudoTerminal(const char* path, const TtyIdentity& gone) {
  constexpr unsigned FirstPtySlaveMajor = 136, PtySlaveMajors = 8; // Unix 98 pty slaves
  const TtyIdentity now = IdentityOf(path);
  if (now.Device != gone.Device || major(now.Device) - FirstPtySlaveMajor >= PtySlaveMajors)
    return false;
  return now.Linked == gone.Linked && now.LinkInode == gone.LinkInode &&
         now.LinkChanged.tv_sec == gone.LinkChanged.tv_sec &&
         now.LinkChanged.tv_nsec == gone.LinkChanged.tv_nsec;
}

namespace {

bool OpenTty(SerialLineState& line, const char* setting, const char*&) {
  // The path is opened again by it when the device comes back.
  if (std::strlen(setting) >= sizeof line.Setting) {
    errno = ENAMETOOLONG;
    return false;
  }
  line.Fd = OpenTtyLine(setting, line.SavedTermios);
  line.Opened = IdentityOf(setting);
  return line.Fd >= 0;
}

// A device that went away (an adapter unplugged, a software TNC restarted behind its link
// to a new pseudo-terminal) is opened again by its path, which names the new one.
int ReopenTty(SerialLineState& line) {
  if (NamesTheGonePseudoTerminal(line.Setting, line.Opened)) {
    line.AttemptCause = "its pseudo-terminal is gone";
    return -1;
  }
  const int fd = OpenTtyLine(line.Setting, line.SavedTermios);
  if (fd < 0) {
    line.AttemptCause = std::strerror(errno);
    return -1;
  }
  line.Opened = IdentityOf(line.Setting);
  return fd;
}

// The device opened again gets what the UART last asked of its line.
bool TtyFinishConnect(SerialLineState& line) {
  if (line.FramingSet) SetTtyFraming(line.Fd, line.FramingLcr, line.FramingDivisor);
  if (line.ModemSet)
    SetTtyModemLines(line.Fd, (line.ModemMcr & McrDtr) != 0, (line.ModemMcr & McrRts) != 0);
  return true;
}

void TtyHangUp(SerialLineState& line) {
  RestoreTtyLine(line.Fd, line.SavedTermios);
  close(line.Fd);
  line.Fd = -1;
}

// Only a change reaches the tty: the driver writes LCR and MCR far more often than it
// changes them. While the device is away the settings are kept for its return.
void SetTtyLineFraming(SerialLineState& line, uint8_t lcr, uint16_t divisor) {
  if (line.FramingSet && line.FramingLcr == lcr && line.FramingDivisor == divisor) return;
  if (line.Fd >= 0) SetTtyFraming(line.Fd, lcr, divisor);
  line.FramingSet = true;
  line.FramingLcr = lcr;
  line.FramingDivisor = divisor;
}

void SetTtyLineModemControl(SerialLineState& line, uint8_t mcr) {
  constexpr uint8_t modemBits = McrDtr | McrRts;
  if (line.ModemSet && ((line.ModemMcr ^ mcr) & modemBits) == 0) return;
  if (line.Fd >= 0) SetTtyModemLines(line.Fd, (mcr & McrDtr) != 0, (mcr & McrRts) != 0);
  line.ModemSet = true;
  line.ModemMcr = mcr;
}

// A device that is away has nobody at the other end: no CTS.
uint8_t TtyLineModemStatus(const SerialLineState& line) {
  return line.Fd >= 0 ? TtyModemStatus(line.Fd) : 0;
}

bool TtyCanSend(const SerialLineState& line) {
  return line.Fd >= 0;
}

void TtySendByte(const SerialLineState& line, uint8_t byte) {
  if (line.Fd >= 0) (void)!write(line.Fd, &byte, 1);
}

void CloseTty(SerialLineState& line) {
  if (line.Fd < 0) return;
  RestoreTtyLine(line.Fd, line.SavedTermios);
  close(line.Fd);
}

} // namespace

const LineKind TtyLine = {
    .UpWhenOpened = true,
    .KissFromStart = false,
    .HangUpCause = "hung up",
    .BackText = "open again",
    .Open = OpenTty,
    .StartConnect = ReopenTty,
    .FinishConnect = TtyFinishConnect,
    .HangUp = TtyHangUp,
    .SetFraming = SetTtyLineFraming,
    .SetModemControl = SetTtyLineModemControl,
    .ModemStatus = TtyLineModemStatus,
    .CanSend = TtyCanSend,
    .SendByte = TtySendByte,
    .Close = CloseTty,
};
