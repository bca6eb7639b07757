// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP side of a UART: the connection is started here and completed by the line
// thread's poll(), so a server that is slow to answer never holds the program up.
#include "platform/pc_serial/tcp_line.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/pc_serial/line_kind.h"
#include "platform/pc_serial/serial_regs.h"

namespace {

bool CopyPart(std::string_view part, char* to, size_t capacity) {
  if (part.empty() || part.size() >= capacity) return false;
  std::memcpy(to, part.data(), part.size());
  to[part.size()] = '\0';
  return true;
}

} // namespace

bool ParseTcpTarget(const char* setting, TcpTarget& target) {
  std::string_view rest(setting);
  if (!rest.starts_with("tcp:")) return false;
  rest.remove_prefix(4);
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = rest.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return CopyPart(host, target.Host, sizeof target.Host) &&
         CopyPart(rest.substr(colon + 1), target.Service, sizeof target.Service);
}

int ConnectNextAddress(const TcpTarget& target, TcpAttempt& attempt, const char*& cause) {
  if (attempt.Addresses == nullptr) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const int failure = getaddrinfo(target.Host, target.Service, &hints, &attempt.Addresses);
    if (failure != 0) {
      cause = failure == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(failure);
      attempt.Addresses = nullptr;
      return -1;
    }
    attempt.Next = attempt.Addresses;
  }
  // An address that fails at once (no route, refused on the spot) gives way to the next.
  while (attempt.Next != nullptr) {
    const addrinfo* address = attempt.Next;
    attempt.Next = address->ai_next;
    const int fd = socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      cause = std::strerror(errno);
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // control texts go at once
    if (connect(fd, address->ai_addr, address->ai_addrlen) == 0 || errno == EINPROGRESS) return fd;
    cause = std::strerror(errno);
    close(fd);
  }
  EndTcpAttempt(attempt);
  return -1;
}

void EndTcpAttempt(TcpAttempt& attempt) {
  if (attempt.Addresses != nullptr) freeaddrinfo(attempt.Addresses);
  attempt = {};
}

int TcpConnectError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

namespace {

bool OpenTcp(SerialLineState& line, const char* setting, const char*& reason) {
  if (ParseTcpTarget(setting, line.Target)) return true; // connected by the line thread
  reason = "not of the form tcp:HOST:PORT";
  return false;
}

int TcpStartConnect(SerialLineState& line) {
  return ConnectNextAddress(line.Target, line.Attempt, line.AttemptCause);
}

bool TcpFinishConnect(SerialLineState& line) {
  const int error = TcpConnectError(line.Fd);
  line.Connected = error == 0;
  if (line.Connected)
    EndTcpAttempt(line.Attempt);
  else
    line.AttemptCause = std::strerror(error);
  return line.Connected;
}

// A server that went away is connected anew, on a new socket.
void TcpHangUp(SerialLineState& line) {
  close(line.Fd);
  line.Fd = -1;
  line.Connected = false;
}

// A TCP stream has no framing, rate or modem lines of its own.
void TcpSetFraming(SerialLineState&, uint8_t, uint16_t) {}
void TcpSetModemControl(SerialLineState&, uint8_t) {}

uint8_t TcpModemStatus(const SerialLineState& line) {
  return line.Connected ? MsrCts | MsrDsr | MsrDcd : 0;
}

bool TcpCanSend(const SerialLineState& line) {
  return line.Connected;
}

void TcpSendByte(const SerialLineState& line, uint8_t byte) {
  if (line.Connected) (void)!send(line.Fd, &byte, 1, MSG_NOSIGNAL);
}

void CloseTcp(SerialLineState& line) {
  EndTcpAttempt(line.Attempt);
  if (line.Fd >= 0) close(line.Fd);
}

} // namespace

const LineKind TcpLine = {
    .UpWhenOpened = false,
    .KissFromStart = true,
    .HangUpCause = nullptr,
    .BackText = "connected",
    .Open = OpenTcp,
    .StartConnect = TcpStartConnect,
    .FinishConnect = TcpFinishConnect,
    .HangUp = TcpHangUp,
    .SetFraming = TcpSetFraming,
    .SetModemControl = TcpSetModemControl,
    .ModemStatus = TcpModemStatus,
    .CanSend = TcpCanSend,
    .SendByte = TcpSendByte,
    .Close = CloseTcp,
};
