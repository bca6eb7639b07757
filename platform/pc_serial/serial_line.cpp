// The line threads. Each reads its line into a buffer of its own and hands the UART one
// byte per interrupt, in runs under one taking of the interrupt flag; while the UART
// cannot take bytes (RTS low in the hold-off) the bytes wait in the buffer, and the line
// is read on until the buffer is full, so a peer that ignores flow control loses nothing.
#include "platform/pc_serial/serial_line.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/dos/system.h"
#include "platform/pc_serial/io_ports.h"
#include "platform/pc_serial/tcp_line.h"
#include "platform/pc_serial/tty_line.h"
#include "platform/pc_serial/uart8250.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class LineKind : uint8_t { Tty, Tcp };

// Fields under HardwareLock, except that the line thread reads Fd (which only it changes
// once the line is open) without it.
struct SerialLineState {
  LinePresence Presence = LinePresence::NotProbed;
  LineKind Kind = LineKind::Tty;
  int Fd = -1;             // the tty, or the TCP socket (connecting or connected); -1 none
  bool Connected = false;  // TCP: the connection is up, which is CTS
  termios SavedTermios{};  // tty: its own settings found at open, put back at the end
  TcpTarget Target{};      // TCP: where the server is
  int KickFd = -1;         // eventfd: the UART may take bytes again, or the thread stops
  bool FramingSet = false; // tty: FramingLcr and FramingDivisor are what it has
  uint8_t FramingLcr = 0;
  uint16_t FramingDivisor = 0;
  bool ModemSet = false; // tty: ModemMcr's DTR and RTS are what it has
  uint8_t ModemMcr = 0;
  char FailureText[TcpHostCapacity + 64] = ""; // why the line could not be opened
};

// The line thread's own; nobody else touches it.
struct LineBuffer {
  uint8_t Bytes[LineBufferSize];
  int Start = 0; // index of the oldest byte held
  int Held = 0;  // bytes held, 0..LineBufferSize
};

SerialLineState Lines[5]; // [1..4]
LineBuffer Buffers[5];
std::thread LineThreads[5];
std::atomic<bool> StopRequested[5];
std::atomic<uint32_t> LinkState[5]; // bit 0: the link is up; above it: how often it changed
bool CleanupRegistered = false;

std::atomic<bool> WaitAnnounced{false}; // the main flow is about to sleep; wake it once
std::atomic<int> LinesHolding{0};       // lines whose buffer holds bytes not handed over
const int WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

// Ctrl-Break and the other keyboard signals belong to the main thread.
constexpr int LineThreadBlockedSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};

constexpr const char* DefaultLinePaths[5] = {nullptr, "/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                             "/dev/ttyS3"};

void Signal(int fd) {
  const uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

void Drain(int fd) {
  uint64_t count = 0;
  (void)!read(fd, &count, sizeof count);
}

void ScheduleRetry(Clock::time_point& retryAt, int& retryMs) {
  retryAt = Clock::now() + std::chrono::milliseconds(retryMs);
  retryMs = std::min(retryMs * 2, LastRetryMs);
}

int MillisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void WakeMainFlow() {
  if (WaitAnnounced.exchange(false)) Signal(WakeFd);
}

void SetLinkUp(int com, bool up) {
  const uint32_t state = LinkState[com].load();
  if (((state & 1) != 0) == up) return;
  LinkState[com].store(((state >> 1) + 1) << 1 | (up ? 1 : 0));
  WakeMainFlow();
}

void DropTcpConnection(SerialLineState& line) {
  std::lock_guard<std::mutex> lock(HardwareLock);
  close(line.Fd);
  line.Fd = -1;
  line.Connected = false;
}

void RunSerialLine(int com) {
  SerialLineState& line = Lines[com];
  LineBuffer& buffer = Buffers[com];
  const bool tcp = line.Kind == LineKind::Tcp;
  bool connecting = false; // TCP: a connection to one of the attempt's addresses is under way
  TcpAttempt attempt;      // TCP: the addresses of the name, tried in turn
  bool lineUp = !tcp;      // the line can be read: a tty not hung up, a TCP connection
  int retryMs = FirstRetryMs;
  Clock::time_point retryAt = Clock::now();
  bool moreWelcome = true; // the UART may take a byte (a kick sets it again)
  if (!tcp) SetLinkUp(com, true);
  while (!StopRequested[com].load(std::memory_order_acquire)) {
    if (tcp && line.Fd < 0 && Clock::now() >= retryAt) {
      const int fd = ConnectNextAddress(line.Target, attempt);
      if (fd >= 0) {
        std::lock_guard<std::mutex> lock(HardwareLock);
        line.Fd = fd;
        connecting = true;
      } else {
        ScheduleRetry(retryAt, retryMs);
      }
    }
    if (!tcp && !lineUp && Clock::now() >= retryAt) lineUp = true; // look at the tty again

    if (buffer.Held > 0 && moreWelcome) {
      const int run = std::min(buffer.Held, LineBufferSize - buffer.Start);
      const int taken = DeliverReceivedBytes(com, buffer.Bytes + buffer.Start, run, moreWelcome);
      buffer.Start = (buffer.Start + taken) % LineBufferSize;
      buffer.Held -= taken;
      // The last bytes are over: a wait that left the drawing for later draws now.
      if (buffer.Held == 0) {
        LinesHolding.fetch_sub(1);
        if (WaitAnnounced.exchange(false)) Signal(WakeFd);
      }
    }

    pollfd fds[2] = {{line.KickFd, POLLIN, 0}, {-1, 0, 0}};
    if (connecting)
      fds[1] = {line.Fd, POLLOUT, 0};
    else if (lineUp && buffer.Held < LineBufferSize)
      fds[1] = {line.Fd, POLLIN, 0};
    int timeout = -1;
    if (buffer.Held > 0 && moreWelcome)
      timeout = 0;
    else if (tcp ? line.Fd < 0 : !lineUp)
      timeout = MillisecondsUntil(retryAt);
    if (poll(fds, 2, timeout) < 0) continue;
    if (fds[0].revents & POLLIN) {
      Drain(line.KickFd);
      moreWelcome = true;
    }
    if (fds[1].revents == 0) continue;

    if (connecting) {
      connecting = false;
      if (TcpConnectSucceeded(line.Fd)) {
        EndTcpAttempt(attempt);
        {
          std::lock_guard<std::mutex> lock(HardwareLock);
          line.Connected = true;
        }
        lineUp = true;
        SetLinkUp(com, true);
      } else {
        DropTcpConnection(line); // the next address is tried at once; after the last, a pause
      }
      continue;
    }
    const int end = (buffer.Start + buffer.Held) % LineBufferSize;
    const int room = std::min(LineBufferSize - buffer.Held, LineBufferSize - end);
    const ssize_t got = read(line.Fd, buffer.Bytes + end, static_cast<size_t>(room));
    if (got > 0) {
      if (buffer.Held == 0) LinesHolding.fetch_add(1);
      buffer.Held += static_cast<int>(got);
      retryMs = FirstRetryMs;
      if (!tcp) SetLinkUp(com, true); // a tty that hung up is back when it gives bytes
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      // Hung up or gone: what the buffer holds is still handed over; the line is tried
      // again after a growing pause (a TCP server is connected anew).
      lineUp = false;
      if (tcp) DropTcpConnection(line);
      SetLinkUp(com, false);
      ScheduleRetry(retryAt, retryMs);
    }
  }
  EndTcpAttempt(attempt);
}

void StartLineThread(int com) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int signal : LineThreadBlockedSignals) sigaddset(&blocked, signal);
  // The thread inherits the mask, so no signal can reach it before it runs.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  StopRequested[com].store(false);
  LinkState[com].store(0);
  LineThreads[com] = std::thread(RunSerialLine, com);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void NoteOpenFailure(SerialLineState& line, int com, const char* setting, const char* reason) {
  std::snprintf(line.FailureText, sizeof line.FailureText, "COM%d line %.*s: %s", com,
                static_cast<int>(TcpHostCapacity), setting, reason);
}

bool OpenSerialLine(int com) {
  SerialLineState& line = Lines[com];
  char name[] = "ORVANEX_COMn";
  name[sizeof name - 2] = static_cast<char>('0' + com);
  const char* setting = std::getenv(name);
  if (setting == nullptr || *setting == '\0') setting = DefaultLinePaths[com];
  if (std::string_view(setting).starts_with("tcp:")) {
    if (!ParseTcpTarget(setting, line.Target)) {
      NoteOpenFailure(line, com, setting, "not of the form tcp:HOST:PORT");
      return false;
    }
    line.Kind = LineKind::Tcp;
  } else {
    line.Fd = OpenTtyLine(setting, line.SavedTermios);
    if (line.Fd < 0) {
      NoteOpenFailure(line, com, setting, std::strerror(errno));
      return false;
    }
    line.Kind = LineKind::Tty;
  }
  line.KickFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (line.KickFd < 0) {
    if (line.Fd >= 0) {
      RestoreTtyLine(line.Fd, line.SavedTermios);
      close(line.Fd);
    }
    line = {};
    return false;
  }
  if (!CleanupRegistered) {
    AddPlatformCleanup(CloseSerialLines);
    CleanupRegistered = true;
  }
  StartLineThread(com);
  return true;
}

} // namespace

LinePresence ProbeSerialLine(int com) {
  SerialLineState& line = Lines[com];
  if (line.Presence == LinePresence::NotProbed)
    line.Presence = OpenSerialLine(com) ? LinePresence::Present : LinePresence::Absent;
  return line.Presence;
}

LinePresence SerialLinePresence(int com) {
  return Lines[com].Presence;
}

bool LineIsKissServer(int com) {
  return Lines[com].Presence == LinePresence::Present && Lines[com].Kind == LineKind::Tcp;
}

const char* LineOpenFailureText(int com) {
  return Lines[com].FailureText;
}

void SetLineFraming(int com, uint8_t lcr, uint16_t divisor) {
  SerialLineState& line = Lines[com];
  if (line.Kind != LineKind::Tty) return;
  if (line.FramingSet && line.FramingLcr == lcr && line.FramingDivisor == divisor) return;
  SetTtyFraming(line.Fd, lcr, divisor);
  line.FramingSet = true;
  line.FramingLcr = lcr;
  line.FramingDivisor = divisor;
}

void SetLineModemControl(int com, uint8_t mcr) {
  SerialLineState& line = Lines[com];
  if (line.Kind != LineKind::Tty) return;
  constexpr uint8_t modemBits = McrDtr | McrRts;
  if (line.ModemSet && ((line.ModemMcr ^ mcr) & modemBits) == 0) return;
  SetTtyModemLines(line.Fd, (mcr & McrDtr) != 0, (mcr & McrRts) != 0);
  line.ModemSet = true;
  line.ModemMcr = mcr;
}

uint8_t LineModemStatus(int com) {
  const SerialLineState& line = Lines[com];
  if (line.Kind == LineKind::Tty) return TtyModemStatus(line.Fd);
  return line.Connected ? MsrCts | MsrDsr | MsrDcd : 0;
}

bool LineCanTakeByte(int com) {
  const SerialLineState& line = Lines[com];
  if (line.Fd < 0 || (line.Kind == LineKind::Tcp && !line.Connected)) return false;
  pollfd fd = {line.Fd, POLLOUT, 0};
  return poll(&fd, 1, 0) == 1 && (fd.revents & POLLOUT) != 0;
}

void WriteLineByte(int com, uint8_t byte) {
  const SerialLineState& line = Lines[com];
  // A byte the line cannot take is lost, as on a wire with nobody at the other end.
  if (line.Kind == LineKind::Tty)
    (void)!write(line.Fd, &byte, 1);
  else if (line.Connected)
    (void)!send(line.Fd, &byte, 1, MSG_NOSIGNAL);
}

void KickSerialLine(int com) {
  if (Lines[com].KickFd >= 0) Signal(Lines[com].KickFd);
}

int DeliverReceivedBytes(int com, const uint8_t* bytes, int count, bool& moreWelcome) {
  const int limit = std::min(count, MaxRunBytes);
  int taken = 0;
  DisableInterrupts();
  BeginDelivery(com);
  while (taken < limit) {
    const InterruptHandler handler = LatchReceivedByte(com, bytes[taken]);
    if (handler == nullptr) break;
    ++taken;
    handler();
    DisableInterrupts(); // a handler that enabled interrupts gave the flag away
  }
  moreWelcome = EndDelivery(com);
  EnableInterrupts();
  // The handler adds to its ring's count in sequential consistency, the main flow
  // announces its wait before it looks at the count: one of the two sees the other.
  if (taken > 0) WakeMainFlow();
  return taken;
}

void CloseSerialLines() {
  EnableInterrupts(); // a line thread waiting for the flag must be able to end its run
  for (int com = 1; com <= 4; ++com) {
    if (!LineThreads[com].joinable()) continue;
    StopRequested[com].store(true, std::memory_order_release);
    Signal(Lines[com].KickFd);
    LineThreads[com].join();
  }
  std::lock_guard<std::mutex> lock(HardwareLock);
  for (int com = 1; com <= 4; ++com) {
    SerialLineState& line = Lines[com];
    if (line.Presence == LinePresence::Present) {
      if (line.Kind == LineKind::Tty) RestoreTtyLine(line.Fd, line.SavedTermios);
      if (line.Fd >= 0) close(line.Fd);
      close(line.KickFd);
    }
    line = {};
    if (Buffers[com].Held > 0) LinesHolding.fetch_sub(1);
    Buffers[com].Start = Buffers[com].Held = 0;
  }
}

LineLink SerialLineLink(int com) {
  const uint32_t state = LinkState[com].load();
  return {(state & 1) != 0, state >> 1};
}

int SerialWakeDescriptor() {
  return WakeFd;
}

bool SerialLinesHoldBytes() {
  return LinesHolding.load(std::memory_order_relaxed) > 0;
}

void PrepareSerialWait() {
  Drain(WakeFd);
  WaitAnnounced.store(true);
}
