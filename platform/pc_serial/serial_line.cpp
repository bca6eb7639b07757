// SPDX-License-Identifier: GPL-3.0-or-later
// The line threads. Each reads its line into a buffer of its own and hands the UART one
// byte per interrupt, in runs under one taking of the interrupt flag; while the UART
// cannot take bytes (RTS low in the hold-off) the bytes wait in the buffer, and the line
// is read on until the buffer is full, so a peer that ignores flow control loses nothing.
#include "platform/pc_serial/serial_line.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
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
#include "platform/pc_serial/line_kind.h"
#include "platform/pc_serial/receive_moments.h"
#include "platform/pc_serial/uart8250.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a line has read and not yet handed to its UART. The line thread reads into it;
// whoever holds Delivery hands its bytes over: the main flow in its turns, or the line
// thread while the main flow is away (a prompt, the shell, a page pause).
struct LineBuffer {
  uint8_t Bytes[LineBufferSize];
  int Start = 0;            // the deliverer's: index of the oldest byte held
  int WriteAt = 0;          // the line thread's: where the next byte read goes
  std::atomic<int> Held{0}; // bytes held, 0..LineBufferSize: the reader adds, the deliverer takes
  std::mutex Delivery;
};

SerialLineState Lines[5]; // [1..4]
LineBuffer Buffers[5];
std::thread LineThreads[5];
std::atomic<bool> StopRequested[5];
std::atomic<uint32_t> LinkState[5];       // bit 0: the link is up; above it: how often it changed
std::atomic<uint32_t> Outages[5];         // outages told, each with its cause
std::atomic<const char*> OutageCauses[5]; // the latest one's
bool CleanupRegistered = false;

std::atomic<bool> WaitAnnounced{false}; // the main flow is about to sleep; wake it once
std::atomic<int> LinesHolding{0};       // lines whose buffer holds bytes not handed over
// The main flow delivers in its turns; a line thread then only wakes it. It goes away
// (with a kick to every line) before anything that may hold it.
std::atomic<bool> MainFlowPresent{false};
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

// Where a line thread is between its steps; the thread's own.
struct LineRunRecord {
  bool Up = false;         // the line can be read: a tty not hung up, a TCP connection
  bool Connecting = false; // a connection is under way on the line's Fd
  bool OutageTold = false; // the line is down and has said why, once for this outage
  int RetryMs = FirstRetryMs;
  Clock::time_point RetryAt = Clock::now(); // a line that is down is tried from then on
  bool MoreWelcome = true;                  // the UART may take a byte (a kick sets it again)
};

// The first cause of an outage is told, not those of the attempts after it.
void TellOutage(int com, LineRunRecord& run, const char* cause) {
  if (run.OutageTold) return;
  run.OutageTold = true;
  OutageCauses[com].store(cause);
  Outages[com].fetch_add(1);
  WakeMainFlow();
}

void HangUpLine(SerialLineState& line) {
  std::lock_guard<std::mutex> lock(HardwareLock);
  line.Kind->HangUp(line);
}

// A line that is down is tried again once its pause is over.
void ConnectStep(int com, LineRunRecord& run) {
  SerialLineState& line = Lines[com];
  if (run.Up || run.Connecting || Clock::now() < run.RetryAt) return;
  const int fd = line.Kind->StartConnect(line);
  if (fd < 0) {
    TellOutage(com, run, line.AttemptCause);
    ScheduleRetry(run.RetryAt, run.RetryMs);
    return;
  }
  std::lock_guard<std::mutex> lock(HardwareLock);
  line.Fd = fd;
  run.Connecting = true;
}

void FinishConnectStep(int com, LineRunRecord& run) {
  SerialLineState& line = Lines[com];
  run.Connecting = false;
  bool up;
  {
    std::lock_guard<std::mutex> lock(HardwareLock);
    up = line.Kind->FinishConnect(line);
  }
  if (up) {
    run.Up = true;
    run.OutageTold = false;
    SetLinkUp(com, true);
  } else {
    HangUpLine(line); // the next address is tried at once; after the last, a pause
  }
}

// Hands the UART what the buffer holds, as far as it takes bytes; the caller holds the
// buffer's Delivery.
void DeliverHeld(int com, bool& moreWelcome) {
  LineBuffer& buffer = Buffers[com];
  const int held = buffer.Held.load();
  if (held == 0) return;
  const int count = std::min(held, LineBufferSize - buffer.Start);
  const int taken = DeliverReceivedBytes(com, buffer.Bytes + buffer.Start, count, moreWelcome);
  buffer.Start = (buffer.Start + taken) % LineBufferSize;
  // The last bytes are over: a wait that left the drawing for later draws now.
  if (taken > 0 && buffer.Held.fetch_sub(taken) == taken) {
    LinesHolding.fetch_sub(1);
    WakeMainFlow();
  }
}

// Hands the UART what the buffer holds, unless the main flow does so in its turns: then
// it is only woken, should it be waiting.
void DeliverStep(int com, LineRunRecord& run) {
  LineBuffer& buffer = Buffers[com];
  if (buffer.Held.load() == 0 || !run.MoreWelcome) return;
  if (MainFlowPresent.load()) {
    WakeMainFlow();
    return;
  }
  std::lock_guard<std::mutex> lock(buffer.Delivery);
  DeliverHeld(com, run.MoreWelcome);
}

// An empty buffer starts again at its beginning, so that no more of it is ever touched
// than it held at once: otherwise its pages would come into use one by one over the
// first MiB of traffic. Only the reader adds bytes, so under Delivery an empty buffer
// stays empty while both positions are put back.
void RewindWhenEmpty(LineBuffer& buffer) {
  if (buffer.WriteAt == 0 || buffer.Held.load() != 0) return;
  std::unique_lock<std::mutex> lock(buffer.Delivery, std::try_to_lock);
  if (!lock.owns_lock() || buffer.Held.load() != 0) return;
  buffer.Start = buffer.WriteAt = 0;
}

// Reads what the line has into the free part of the buffer.
void ReadStep(int com, LineRunRecord& run) {
  SerialLineState& line = Lines[com];
  LineBuffer& buffer = Buffers[com];
  RewindWhenEmpty(buffer);
  const int room = std::min(LineBufferSize - buffer.Held.load(), LineBufferSize - buffer.WriteAt);
  const ssize_t got = read(line.Fd, buffer.Bytes + buffer.WriteAt, static_cast<size_t>(room));
  if (got > 0) {
    // The bytes' moment is noted before the deliverer can see them: a frame made of them
    // takes it however long they wait behind the hold-off or a prompt.
    NoteLineRead(com, static_cast<int>(got), RealTimeMilliseconds());
    buffer.WriteAt = (buffer.WriteAt + static_cast<int>(got)) % LineBufferSize;
    if (buffer.Held.fetch_add(static_cast<int>(got)) == 0) LinesHolding.fetch_add(1);
    run.RetryMs = FirstRetryMs;
  } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
    // Hung up or gone: what the buffer holds is still handed over; the line is tried
    // again after a growing pause (a TCP server connected anew, a tty's path opened again).
    run.Up = false;
    HangUpLine(line);
    SetLinkUp(com, false);
    if (line.Kind->HangUpCause != nullptr) TellOutage(com, run, line.Kind->HangUpCause);
    ScheduleRetry(run.RetryAt, run.RetryMs);
  }
}

// The line thread: connect, deliver, then one poll() for a kick, the connection or
// bytes to read, and the step that poll() calls for.
void RunSerialLine(int com) {
  SerialLineState& line = Lines[com];
  const LineBuffer& buffer = Buffers[com];
  LineRunRecord run;
  if (line.Kind->UpWhenOpened) {
    run.Up = true;
    SetLinkUp(com, true);
  }
  while (!StopRequested[com].load(std::memory_order_acquire)) {
    ConnectStep(com, run);
    DeliverStep(com, run);

    pollfd fds[2] = {{line.KickFd, POLLIN, 0}, {-1, 0, 0}};
    if (run.Connecting)
      fds[1] = {line.Fd, POLLOUT, 0};
    else if (run.Up && buffer.Held.load() < LineBufferSize)
      fds[1] = {line.Fd, POLLIN, 0};
    int timeout = -1;
    // Bytes to hand over: at once, unless the main flow takes them; should it go away
    // meanwhile, its kick ends the wait.
    if (buffer.Held.load() > 0 && run.MoreWelcome && !MainFlowPresent.load())
      timeout = 0;
    else if (!run.Up && !run.Connecting)
      timeout = MillisecondsUntil(run.RetryAt);
    if (poll(fds, 2, timeout) < 0) continue;
    if (fds[0].revents & POLLIN) {
      Drain(line.KickFd);
      run.MoreWelcome = true;
    }
    if (fds[1].revents == 0) continue;
    if (run.Connecting)
      FinishConnectStep(com, run);
    else
      ReadStep(com, run);
  }
}

void StartLineThread(int com) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int signal : LineThreadBlockedSignals) sigaddset(&blocked, signal);
  // The thread inherits the mask, so no signal can reach it before it runs.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  StopRequested[com].store(false);
  LinkState[com].store(0);
  Outages[com].store(0);
  OutageCauses[com].store("");
  ForgetReceiveMoments(com);
  LineThreads[com] = std::thread(RunSerialLine, com);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool OpenSerialLine(int com) {
  SerialLineState& line = Lines[com];
  char name[] = "ORVANEX_COMn";
  name[sizeof name - 2] = static_cast<char>('0' + com);
  const char* setting = std::getenv(name);
  if (setting == nullptr || *setting == '\0') setting = DefaultLinePaths[com];
  const LineKind& kind = std::string_view(setting).starts_with("tcp:") ? TcpLine : TtyLine;
  std::snprintf(line.Setting, sizeof line.Setting, "%s", setting);
  const char* reason = nullptr;
  if (!kind.Open(line, setting, reason)) {
    if (reason == nullptr) reason = std::strerror(errno);
    line = {};
    std::snprintf(line.FailureText, sizeof line.FailureText, "COM%d line %.*s: %s", com,
                  static_cast<int>(TcpHostCapacity), setting, reason);
    return false;
  }
  line.Kind = &kind;
  line.KickFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (line.KickFd < 0) {
    kind.Close(line);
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
  const SerialLineState& line = Lines[com];
  return line.Presence == LinePresence::Present && line.Kind->KissFromStart;
}

const char* LineOpenFailureText(int com) {
  return Lines[com].FailureText;
}

void SetLineFraming(int com, uint8_t lcr, uint16_t divisor) {
  SerialLineState& line = Lines[com];
  line.Kind->SetFraming(line, lcr, divisor);
}

void SetLineModemControl(int com, uint8_t mcr) {
  SerialLineState& line = Lines[com];
  line.Kind->SetModemControl(line, mcr);
}

uint8_t LineModemStatus(int com) {
  const SerialLineState& line = Lines[com];
  return line.Kind->ModemStatus(line);
}

bool LineCanTakeByte(int com) {
  const SerialLineState& line = Lines[com];
  if (!line.Kind->CanSend(line)) return false;
  pollfd fd = {line.Fd, POLLOUT, 0};
  return poll(&fd, 1, 0) == 1 && (fd.revents & POLLOUT) != 0;
}

void WriteLineByte(int com, uint8_t byte) {
  const SerialLineState& line = Lines[com];
  // A byte the line cannot take is lost, as on a wire with nobody at the other end.
  line.Kind->SendByte(line, byte);
}

// Out of line: the derivation of a UART's state, which calls it, stays without a frame.
[[gnu::noinline]] void KickSerialLine(int com) {
  if (Lines[com].KickFd >= 0) Signal(Lines[com].KickFd);
}

void SetMainFlowPresent(bool present) {
  MainFlowPresent.store(present);
  if (present) return;
  // Kicked after the store: a line thread that saw the main flow present and waits looks
  // again and delivers what it holds.
  for (int com = 1; com <= ComPortCount; ++com)
    if (LineThreads[com].joinable()) Signal(Lines[com].KickFd);
}

void DeliverLineBytes() {
  for (int com = 1; com <= ComPortCount; ++com) {
    LineBuffer& buffer = Buffers[com];
    if (!LineThreads[com].joinable() || buffer.Held.load() == 0) continue;
    // A line thread's run begun while the main flow was away ends first: skipped, its
    // remaining bytes would wait for a look that no timer makes any more.
    std::lock_guard<std::mutex> lock(buffer.Delivery);
    bool moreWelcome = true;
    DeliverHeld(com, moreWelcome);
  }
}

int DeliverReceivedBytes(int com, const uint8_t* bytes, int count, bool& moreWelcome) {
  const int limit = std::min(count, MaxRunBytes);
  int taken = 0;
  DisableInterrupts();
  // The hardware lock once for the whole run, not for each register the handler touches.
  BeginHardwareRun();
  UartState& uart = Uarts[com];
  uart.Delivering = true;
  while (taken < limit) {
    const InterruptHandler handler = LatchReceivedByte(com, bytes[taken]);
    if (handler == nullptr) break;
    ++taken;
    handler();
    if (!InterruptsDisabledHere()) {
      // The handler gave the flag away; the lock is a leaf, so it goes before the flag
      // is taken again.
      EndHardwareRun();
      DisableInterrupts();
      BeginHardwareRun();
    }
  }
  uart.Delivering = false;
  moreWelcome = uart.ReadyForByte;
  EndHardwareRun();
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
      line.Kind->Close(line);
      close(line.KickFd);
    }
    line = {};
    if (Buffers[com].Held.exchange(0) > 0) LinesHolding.fetch_sub(1);
    Buffers[com].Start = Buffers[com].WriteAt = 0;
  }
  MainFlowPresent.store(false); // lines opened anew deliver until the main flow comes
}

LineLink SerialLineLink(int com) {
  const uint32_t outages = Outages[com].load();
  const uint32_t state = LinkState[com].load();
  return {(state & 1) != 0, state >> 1, outages, OutageCauses[com].load()};
}

Text LineOutageText(int com, const char* cause) {
  Text text = MakeText("COM");
  AppendChar(text, static_cast<char>('0' + com));
  Append(text, " line ");
  Append(text, Lines[com].Setting);
  Append(text, ": ");
  Append(text, cause);
  return text;
}

Text LineBackText(int com) {
  return LineOutageText(com, Lines[com].Kind->BackText);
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
