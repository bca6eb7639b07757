// SPDX-License-Identifier: GPL-3.0-or-later
// A KISS TCP server as the line side of an emulated UART: the target from tcp:HOST:PORT
// and a connection attempt that does not block the line thread.
#pragma once

#include <netdb.h>

#include <cstddef>

constexpr int TcpHostCapacity = 256;
constexpr int TcpServiceCapacity = 32;

struct TcpTarget {
  char Host[TcpHostCapacity];       // name or address; an IPv6 address without brackets
  char Service[TcpServiceCapacity]; // port number or service name
};

// True when setting has the form tcp:HOST:PORT (HOST may be [v6-address]).
bool ParseTcpTarget(const char* setting, TcpTarget& target);
// One attempt to reach the server: every address the name resolves to, in turn (a name
// may give ::1 first while the server listens on 127.0.0.1 only).
struct TcpAttempt {
  addrinfo* Addresses = nullptr; // resolved afresh for every attempt
  addrinfo* Next = nullptr;      // the address to try next
};
// A non-blocking socket whose connection to the attempt's next address is under way (or
// made), resolving the name first when the attempt has no addresses; -1 when every address
// has been tried (the attempt is over and its addresses freed) or the name does not resolve.
// An address that fails at once, or a name that does not resolve, sets cause to the
// system's words for it.
int ConnectNextAddress(const TcpTarget& target, TcpAttempt& attempt, const char*& cause);
void EndTcpAttempt(TcpAttempt& attempt);
// After the socket became writable: 0 when the connection was made, else why not (errno).
int TcpConnectError(int fd);
