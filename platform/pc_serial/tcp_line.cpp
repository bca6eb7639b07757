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

int StartTcpConnect(const TcpTarget& target) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(target.Host, target.Service, &hints, &found) != 0) return -1;
  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // control texts go at once
    if (connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
      close(fd);
      freeaddrinfo(found);
      return -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

bool TcpConnectSucceeded(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}
