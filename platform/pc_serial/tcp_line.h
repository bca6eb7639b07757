// A KISS TCP server as the line side of an emulated UART: the target from tcp:HOST:PORT
// and a connection attempt that does not block the line thread.
#pragma once

#include <cstddef>

constexpr int TcpHostCapacity = 256;
constexpr int TcpServiceCapacity = 32;

struct TcpTarget {
  char Host[TcpHostCapacity];       // name or address; an IPv6 address without brackets
  char Service[TcpServiceCapacity]; // port number or service name
};

// True when setting has the form tcp:HOST:PORT (HOST may be [v6-address]).
bool ParseTcpTarget(const char* setting, TcpTarget& target);
// A non-blocking socket whose connection is under way (or made); -1 when no attempt
// could be started (the name does not resolve, no socket).
int StartTcpConnect(const TcpTarget& target);
// After the socket became writable: true when the connection was made.
bool TcpConnectSucceeded(int fd);
