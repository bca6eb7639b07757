// SPDX-License-Identifier: GPL-3.0-or-later
// The driver against the emulated hardware: register writes, the ring and its hold-off,
// and real lines behind the UART (pseudo-terminals and TCP on 127.0.0.1).
#include "serial/serial_driver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/console/console.h"
#include "platform/dos/system.h"
#include "platform/pc_serial/io_ports.h"
#include "platform/pc_serial/pic8259.h"
#include "platform/pc_serial/receive_moments.h"
#include "platform/pc_serial/serial_line.h"
#include "platform/pc_serial/tty_line.h"
#include "platform/pc_serial/uart8250.h"
#include "platform/platform.h"

namespace {

constexpr int PatientMs = 20000; // how long a test waits for a line before it fails

const std::string StartUpTexts[] = {"\x03KISS ON\r", "RESTART\r", "\x1B@K\r"};

struct PtyPair {
  int Master = -1;
  char SlaveName[128] = {};
};

PtyPair OpenPty() {
  PtyPair pty;
  pty.Master = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(pty.Master, 0);
  EXPECT_EQ(grantpt(pty.Master), 0);
  EXPECT_EQ(unlockpt(pty.Master), 0);
  EXPECT_EQ(ptsname_r(pty.Master, pty.SlaveName, sizeof pty.SlaveName), 0);
  return pty;
}

void PointComAt(int com, const std::string& line) {
  const std::string name = "ORVANEX_COM" + std::to_string(com);
  setenv(name.c_str(), line.c_str(), 1);
}

termios TermiosOf(const char* path) {
  termios settings{};
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(tcgetattr(fd, &settings), 0);
  close(fd);
  return settings;
}

bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b);
}

void Send(uint8_t port, const std::string& bytes) {
  SendText(port, MakeText(bytes));
}

// Reads count bytes from fd, or what came before the line went quiet for PatientMs.
std::string ReadFromFd(int fd, size_t count) {
  std::string got;
  while (got.size() < count) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, PatientMs) <= 0) break;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - got.size()));
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

// Takes count bytes from the port as the main loop does, sleeping in the idle wait. With
// mainDelivers it is present and runs the interrupts itself when the ring is empty, as
// the main loop does in its turns; without, it is a main flow held elsewhere (a prompt,
// say), away, and the line thread delivers.
std::string ReceiveFromPort(uint8_t port, size_t count, bool mainDelivers = false) {
  SetMainFlowPresent(mainDelivers);
  std::string got;
  while (got.size() < count) {
    if (mainDelivers && !ByteAvailable(port)) DeliverLineBytes();
    if (!ByteAvailable(port)) {
      PrepareSerialWait();
      if (mainDelivers) DeliverLineBytes();
      pollfd wake = {SerialWakeDescriptor(), POLLIN, 0};
      if (!ByteAvailable(port) && poll(&wake, 1, PatientMs) <= 0) break;
      continue;
    }
    uint8_t byte = 0;
    ReceiveByte(port, byte);
    got.push_back(static_cast<char>(byte));
  }
  SetMainFlowPresent(false);
  return got;
}

// Hands bytes to COMn's UART through the line side's own delivery; gives how many it took.
int Deliver(int com, const std::string& bytes) {
  int taken = 0;
  while (taken < static_cast<int>(bytes.size())) {
    bool moreWelcome = false;
    const int n = DeliverReceivedBytes(com, reinterpret_cast<const uint8_t*>(bytes.data()) + taken,
                                       static_cast<int>(bytes.size()) - taken, moreWelcome);
    if (n == 0) break;
    taken += n;
  }
  return taken;
}

std::string Pattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

uint8_t ModemControl(uint8_t port) {
  return PortIn(ComPorts[port].Base + UartMcr);
}
constexpr uint8_t DtrRts = McrDtr | McrRts;

int Listen(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(fd, 4), 0);
  return fd;
}

uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A port of 127.0.0.1 where nobody listens (just now).
uint16_t FreePort() {
  const int fd = Listen(0);
  const uint16_t port = LocalPort(fd);
  close(fd);
  return port;
}

int AcceptClient(int listener) {
  pollfd ready = {listener, POLLIN, 0};
  if (poll(&ready, 1, PatientMs) <= 0) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string TcpLine(uint16_t port) {
  return "tcp:127.0.0.1:" + std::to_string(port);
}

bool WaitForCts(uint8_t port) {
  for (int waited = 0; waited < PatientMs; waited += 5) {
    if (PortIn(ComPorts[port].Base + UartMsr) & MsrCts) return true;
    usleep(5000);
  }
  return false;
}

// Waits until COMn's link is up (or down) after the given number of changes.
bool WaitForLink(int com, bool up, uint32_t changes) {
  for (int waited = 0; waited < PatientMs; waited += 5) {
    const LineLink link = SerialLineLink(com);
    if (link.Up == up && link.Changes == changes) return true;
    usleep(5000);
  }
  return false;
}

// Waits until COMn has told the given number of outages.
bool WaitForOutages(int com, uint32_t outages) {
  for (int waited = 0; waited < PatientMs; waited += 5) {
    if (SerialLineLink(com).Outages == outages) return true;
    usleep(5000);
  }
  return false;
}

// Waits until COMn's ring holds count bytes.
bool WaitForRing(uint8_t port, int count) {
  for (int waited = 0; waited < PatientMs; waited += 5) {
    if (SerialPorts[port].RingCount.load() == count) return true;
    usleep(5000);
  }
  return false;
}

// The moment, in milliseconds of the real-time clock, when the line read the last byte the
// port gave; -1 when it is not known.
int64_t LastMomentMs(uint8_t port) {
  Moment at{};
  if (!LastReceivedByteMoment(port, at)) return -1;
  return at.Seconds * 1000 + at.Milliseconds;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

class SerialDriverTest : public ::testing::Test {
protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override {
    ResetAll();
    for (int fd : OpenFds) close(fd);
  }
  static void ResetAll() {
    ResetEmulatedHardware();
    for (int port = 1; port <= 4; ++port) {
      unsetenv(("ORVANEX_COM" + std::to_string(port)).c_str());
      SerialPortState& state = SerialPorts[port];
      state.PortOpen = false;
      state.RingDrops = 0;
      state.RingHead = state.RingTail = 1;
      state.RingCount.store(0);
      state.RingWrites = state.RingReads = state.DropsPassed = 0;
      state.GapCount = 0;
    }
    SendWaitMilliseconds = 3000;
  }
  // A pseudo-terminal as the line of COMn; the test holds the master.
  PtyPair PtyForCom(int com) {
    PtyPair pty = OpenPty();
    OpenFds.push_back(pty.Master);
    PointComAt(com, pty.SlaveName);
    return pty;
  }
  int Keep(int fd) {
    OpenFds.push_back(fd);
    return fd;
  }

  // COM1 opened at 115200 bit/s on a TCP line or a pseudo-terminal; the peer's end is returned.
  int OpenCom1WithPeer(bool tcp) {
    if (!tcp) {
      const int master = PtyForCom(1).Master;
      OpenPort(1, 115200, 'N', 8, 1);
      return master;
    }
    const int listener = Keep(Listen(0));
    PointComAt(1, TcpLine(LocalPort(listener)));
    OpenPort(1, 115200, 'N', 8, 1);
    return Keep(AcceptClient(listener));
  }
  std::vector<int> OpenFds;
};

TEST_F(SerialDriverTest, OpeningCom2WritesTheRegistersInOrder) {
  PtyForCom(2);
  const uint8_t foundMask = PortIn(PicMaskPort);
  ASSERT_NE(foundMask & 0x08, 0);
  StartPortTrace();
  OpenPort(2, 9600, 'N', 8, 1);
  const PortTraceRecord trace = StopPortTrace();
  const PortWrite expected[] = {{0x2FB, 0x80},
                                {0x2F8, 0x0C},
                                {0x2F9, 0x00},
                                {0x2FB, 0x03},
                                {0x2F9, 0x01},
                                {0x2FC, 0x0B},
                                {0x21, static_cast<uint8_t>(foundMask & ~0x08)},
                                {0x20, 0x20},
                                {0x2FC, 0x0B},
                                {0x2FC, 0x0B}};
  ASSERT_EQ(trace.Count, static_cast<int>(std::size(expected)));
  for (int i = 0; i < trace.Count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(trace.Writes[i].Port, expected[i].Port);
    EXPECT_EQ(trace.Writes[i].Value, expected[i].Value);
  }
  EXPECT_NE(GetInterruptVector(0x0B), nullptr);
  EXPECT_EQ(PortIn(0x2FC), 0x0B);
  EXPECT_EQ(PortIn(PicMaskPort), foundMask & ~0x08);
  EXPECT_TRUE(SerialPorts[2].PortOpen);
}

// The PC's wiring of each port, in literals: a byte written by the peer of each pty
// arrives through that port's own IRQ line and vector.
TEST_F(SerialDriverTest, EveryComPortReceivesThroughItsOwnIrq) {
  struct Case {
    uint8_t Port;
    uint16_t Base;
    uint8_t Irq;
  };
  const Case cases[] = {{1, 0x3F8, 4}, {2, 0x2F8, 3}, {3, 0x3E8, 2}, {4, 0x2E8, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Port);
    ResetAll();
    const PtyPair pty = PtyForCom(c.Port);
    const uint8_t foundMask = PortIn(0x21);
    OpenPort(c.Port, 9600, 'N', 8, 1);
    EXPECT_EQ(PortIn(c.Base + 4), 0x0B); // DTR, RTS and OUT2 at the port's own MCR
    EXPECT_EQ(PortIn(0x21), foundMask & ~(1 << c.Irq));
    EXPECT_NE(GetInterruptVector(static_cast<uint8_t>(8 + c.Irq)), nullptr);
    const std::string byte(1, static_cast<char>(0x40 + c.Port));
    WriteAll(pty.Master, byte);
    EXPECT_EQ(ReceiveFromPort(c.Port, 1), byte);
    ClosePort(c.Port);
  }
}

// Two open ports on IRQs of different priority: a byte latched on one holds off the UARTs
// of its IRQ and below until its EOI, while one of higher priority may still take a
// byte; the EOI makes both ready again, as does unmasking an IRQ that was masked. The
// handler's register accesses are made here one by one, to look between them.
TEST_F(SerialDriverTest, AnIrqInServiceHoldsOffLowerPrioritiesUntilItsEoi) {
  PtyForCom(1); // IRQ 4
  PtyForCom(2); // IRQ 3, the higher priority
  OpenPort(1, 115200, 'N', 8, 1);
  OpenPort(2, 115200, 'N', 8, 1);
  struct Case {
    const char* Name;
    int Latched;
    bool OtherReadyMeanwhile;
  };
  const Case cases[] = {{"COM2 holds off COM1", 2, false}, {"COM1 leaves COM2 ready", 1, true}};
  DisableInterrupts();
  BeginHardwareRun();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int other = 3 - c.Latched;
    const uint16_t base = c.Latched == 1 ? 0x3F8 : 0x2F8;
    ASSERT_TRUE(Uarts[1].ReadyForByte && Uarts[2].ReadyForByte);
    EXPECT_NE(LatchReceivedByte(c.Latched, 0x5A), nullptr);
    EXPECT_FALSE(Uarts[c.Latched].ReadyForByte) << "RBR holds the byte";
    EXPECT_EQ(Uarts[other].ReadyForByte, c.OtherReadyMeanwhile) << "latched";
    EXPECT_EQ(PortIn(base + 2), 0x04);
    EXPECT_EQ(PortIn(base), 0x5A);
    EXPECT_FALSE(Uarts[c.Latched].ReadyForByte) << "in service until the EOI";
    EXPECT_EQ(Uarts[other].ReadyForByte, c.OtherReadyMeanwhile) << "RBR read";
    EXPECT_EQ(PortIn(base + 2), 0x01);
    PortOut(0x20, 0x20);
    EXPECT_TRUE(Uarts[c.Latched].ReadyForByte) << "after the EOI";
    EXPECT_TRUE(Uarts[other].ReadyForByte) << "after the EOI";
  }
  const uint8_t mask = PortIn(0x21);
  PortOut(0x21, mask | 0x08);
  EXPECT_FALSE(Uarts[2].ReadyForByte) << "IRQ 3 masked";
  EXPECT_TRUE(Uarts[1].ReadyForByte) << "IRQ 4 untouched by IRQ 3's mask";
  PortOut(0x21, mask);
  EXPECT_TRUE(Uarts[2].ReadyForByte) << "IRQ 3 unmasked";
  EXPECT_TRUE(Uarts[1].ReadyForByte);
  EndHardwareRun();
  EnableInterrupts();
}

TEST_F(SerialDriverTest, LineSettingsReachLcrDivisorAndTheTty) {
  struct Case {
    const char* Name;
    int32_t Rate;
    char Parity;
    uint8_t DataBits, StopBits;
    uint8_t Lcr;
    uint16_t Divisor;
    speed_t Speed;    // of the tty behind the UART
    tcflag_t Framing; // its CSIZE, CSTOPB, PARENB, PARODD, CMSPAR
  };
  const Case cases[] = {
      {"9600 N 8 1", 9600, 'N', 8, 1, 0x03, 0x000C, B9600, CS8},
      {"E 7 1", 4800, 'E', 7, 1, 0x1A, 0x0018, B4800, CS7 | PARENB},
      {"O 8 2", 19200, 'O', 8, 2, 0x0F, 0x0006, B19200, CS8 | CSTOPB | PARENB | PARODD},
      {"m is mark", 1200, 'm', 8, 1, 0x2B, 0x0060, B1200, CS8 | PARENB | PARODD | CMSPAR},
      {"S 5 1 is space", 300, 'S', 5, 1, 0x38, 0x0180, B300, CS5 | PARENB | CMSPAR},
      {"unknown parity, 9 bits, 3 stops", 2400, 'X', 9, 3, 0x03, 0x0030, B2400, CS8},
      {"4000 as 115200", 4000, 'N', 8, 1, 0x03, 0x0001, B115200, CS8},
      {"above 115200 as 9600", 230400, 'N', 8, 1, 0x03, 0x000C, B9600, CS8},
      {"0 as 50", 0, 'N', 8, 1, 0x03, 0x0900, B50, CS8},
      {"50 as 50", 50, 'N', 8, 1, 0x03, 0x0900, B50, CS8},
      {"3600 on a tty that lacks it", 3600, 'N', 8, 1, 0x03, 0x0020, B2400, CS8},
  };
  const PtyPair pty = PtyForCom(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ClosePort(2);
    StartPortTrace();
    OpenPort(2, c.Rate, c.Parity, c.DataBits, c.StopBits);
    const PortTraceRecord trace = StopPortTrace();
    ASSERT_GE(trace.Count, 4);
    EXPECT_EQ(trace.Writes[0].Port, 0x2FB);
    EXPECT_EQ(trace.Writes[0].Value, 0x80);
    EXPECT_EQ(trace.Writes[1].Port, 0x2F8);
    EXPECT_EQ(trace.Writes[1].Value, c.Divisor & 0xFF);
    EXPECT_EQ(trace.Writes[2].Port, 0x2F9);
    EXPECT_EQ(trace.Writes[2].Value, c.Divisor >> 8);
    EXPECT_EQ(trace.Writes[3].Port, 0x2FB);
    EXPECT_EQ(trace.Writes[3].Value, c.Lcr);
    EXPECT_EQ(TtyFramingFlags(c.Lcr), c.Framing);
    // A pseudo-terminal keeps the speed and these; it always has CS8 and no PARENB.
    constexpr tcflag_t ptyKeeps = CSTOPB | PARODD | CMSPAR;
    const termios tty = TermiosOf(pty.SlaveName);
    EXPECT_EQ(cfgetospeed(&tty), c.Speed);
    EXPECT_EQ(tty.c_cflag & ptyKeeps, c.Framing & ptyKeeps);
    EXPECT_EQ(tty.c_lflag & (ICANON | ECHO), 0u) << "raw";
  }
}

TEST_F(SerialDriverTest, AnAbsentUartLeavesOpenPortSilent) {
  struct Case {
    const char* Name;
    const char* Line;
  };
  const Case cases[] = {{"no such device", "/nonexistent/ttyS9"},
                        {"not a tty", "/dev/null"},
                        {"tcp without a port", "tcp:127.0.0.1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetAll();
    PointComAt(3, c.Line);
    ResetConsoleModel();
    const uint64_t changes = Console.Changes;
    StartPortTrace();
    OpenPort(3, 9600, 'N', 8, 1);
    EXPECT_EQ(StopPortTrace().Count, 0);
    EXPECT_EQ(Console.Changes, changes);
    EXPECT_FALSE(SerialPorts[3].PortOpen);
    EXPECT_FALSE(ByteAvailable(3));
    for (int offset = 0; offset < 8; ++offset) EXPECT_EQ(PortIn(0x3E8 + offset), 0xFF);
  }
}

TEST_F(SerialDriverTest, OnlyTheProbeOpensALine) {
  const PtyPair com4 = PtyForCom(4);
  PtyForCom(1);
  const termios found = TermiosOf(com4.SlaveName);
  ASSERT_NE(found.c_lflag & ICANON, 0u);
  OpenPort(1, 9600, 'N', 8, 1); // reads RBR and LSR of all four ports
  EXPECT_TRUE(SameTermios(TermiosOf(com4.SlaveName), found)) << "COM4's line was opened";
  OpenPort(4, 9600, 'N', 8, 1);
  EXPECT_EQ(TermiosOf(com4.SlaveName).c_lflag & ICANON, 0u) << "COM4's line is raw once probed";
}

TEST_F(SerialDriverTest, RingHoldsOffAfterALapUntilTheReaderFinishesIt) {
  PtyForCom(1);
  OpenPort(1, 9600, 'N', 8, 1);
  const std::string lap = Pattern(RingSize - 1);
  ASSERT_EQ(Deliver(1, lap.substr(0, RingSize - 2)), RingSize - 2);
  EXPECT_EQ(ModemControl(1) & DtrRts, DtrRts);
  ASSERT_EQ(Deliver(1, lap.substr(RingSize - 2)), 1);
  EXPECT_EQ(ModemControl(1) & DtrRts, 0) << "the wrap drops RTS and DTR";
  EXPECT_EQ(SerialPorts[1].RingHead, 1);
  EXPECT_EQ(SerialPorts[1].RingCount.load(), RingSize - 1);
  EXPECT_EQ(Deliver(1, "x"), 0) << "nothing is handed over while RTS is low";

  std::string read = ReceiveFromPort(1, RingSize - 2);
  EXPECT_EQ(ModemControl(1) & DtrRts, 0) << "still held until position 3999 is read";
  read += ReceiveFromPort(1, 1);
  EXPECT_EQ(read, lap);
  EXPECT_EQ(ModemControl(1) & DtrRts, DtrRts);
  EXPECT_EQ(SerialPorts[1].RingTail, 1);
  EXPECT_EQ(SerialPorts[1].RingDrops, 0u);
}

TEST(BaudRates, TheTableListsItsSeventeenRatesAndNoOther) {
  int listed = 0;
  for (int32_t rate = -1; rate <= 230400; ++rate) listed += BaudRateListed(rate) ? 1 : 0;
  EXPECT_EQ(listed, 17);
  for (int32_t rate : {50, 110, 1800, 7200, 115200}) EXPECT_TRUE(BaudRateListed(rate)) << rate;
  for (int32_t rate : {0, 49, 4000, 14400, 230400}) EXPECT_FALSE(BaudRateListed(rate)) << rate;
}

TEST_F(SerialDriverTest, ReceiveByteOnAnEmptyRingGivesZeroAndChangesNothing) {
  PtyForCom(1);
  OpenPort(1, 9600, 'N', 8, 1);
  ASSERT_EQ(Deliver(1, "ABCDE"), 5);
  ASSERT_EQ(ReceiveFromPort(1, 5), "ABCDE");
  const SerialPortState& state = SerialPorts[1];
  const uint8_t mcr = ModemControl(1);
  uint8_t byte = 0x55;
  ReceiveByte(1, byte);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(state.RingHead, 6);
  EXPECT_EQ(state.RingTail, 6);
  EXPECT_EQ(state.RingCount.load(), 0);
  EXPECT_EQ(ModemControl(1), mcr);
  EXPECT_FALSE(ByteAvailable(1));
}

TEST_F(SerialDriverTest, AByteFindingTheRingFullIsDroppedAndCounted) {
  PtyForCom(1);
  OpenPort(1, 9600, 'N', 8, 1);
  const std::string lap = Pattern(RingSize - 1);
  ASSERT_EQ(Deliver(1, lap), RingSize - 1);
  PortOut(ComPorts[1].Base + UartMcr, McrDtr | McrRts | McrOut2); // let the TNC send regardless
  ASSERT_EQ(Deliver(1, "\xEE"), 1);
  EXPECT_EQ(SerialPorts[1].RingCount.load(), RingSize - 1);
  EXPECT_EQ(SerialPorts[1].RingDrops, 1u);
  EXPECT_EQ(ReceiveFromPort(1, RingSize - 1), lap) << "no unread byte written over";
}

TEST_F(SerialDriverTest, StartUpTextsReachAPseudoTerminalExactly) {
  const PtyPair pty = PtyForCom(1);
  OpenPort(1, 9600, 'N', 8, 1);
  std::string all;
  for (const std::string& text : StartUpTexts) {
    Send(1, text);
    all += text;
  }
  EXPECT_EQ(ReadFromFd(pty.Master, all.size()), all);
  const std::string frame("\xC0\x00hello\xC0", 8);
  WriteAll(pty.Master, frame);
  EXPECT_EQ(ReceiveFromPort(1, frame.size()), frame);
}

TEST_F(SerialDriverTest, TextsAndBytesCrossATcpLine) {
  const int listener = Keep(Listen(0));
  PointComAt(2, TcpLine(LocalPort(listener)));
  OpenPort(2, 9600, 'N', 8, 1);
  ASSERT_TRUE(SerialPorts[2].PortOpen);
  const int server = Keep(AcceptClient(listener));
  ASSERT_GE(server, 0);
  ASSERT_TRUE(WaitForCts(2));
  std::string all;
  for (const std::string& text : StartUpTexts) {
    Send(2, text);
    all += text;
  }
  EXPECT_EQ(ReadFromFd(server, all.size()), all);
  const std::string frame("\xC0\x00\x82\xA0\xA4\xA6\x40\x40\xE0\xC0", 10);
  WriteAll(server, frame);
  EXPECT_EQ(ReceiveFromPort(2, frame.size()), frame);
}

// The peer writes far more than the ring holds while nobody reads; the hold-off keeps it
// in the line's buffer and all of it arrives afterwards, in order.
TEST_F(SerialDriverTest, HoldOffLosesNothingFromAPeerThatIgnoresIt) {
  const std::string flood = Pattern(1000000);
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "pseudo-terminal");
    ResetAll();
    const int sender = OpenCom1WithPeer(tcp);
    ASSERT_GE(sender, 0);
    std::thread writer([&] { WriteAll(sender, flood); });
    writer.join(); // all of it written before the first byte is read
    const std::string got = ReceiveFromPort(1, flood.size());
    EXPECT_EQ(got.size(), flood.size());
    EXPECT_TRUE(got == flood);
    EXPECT_EQ(SerialPorts[1].RingDrops, 0u);
  }
}

TEST_F(SerialDriverTest, BytesTheMainFlowDeliversComeWholeAndInOrder) {
  const std::string stream = Pattern(1200000);
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "pseudo-terminal");
    ResetAll();
    const int sender = OpenCom1WithPeer(tcp);
    ASSERT_GE(sender, 0);
    // Bursts, each taken before the next is sent: the line's buffer runs empty between
    // them and starts again at its beginning, by turns with the main flow and without.
    size_t at = 0;
    for (int burst = 0; burst < 60; ++burst) {
      const size_t size = 1 + static_cast<size_t>(burst) * 997 % 9000;
      WriteAll(sender, stream.substr(at, size));
      const std::string got = ReceiveFromPort(1, size, burst % 3 != 0);
      ASSERT_TRUE(got == stream.substr(at, size)) << "burst " << burst;
      at += size;
    }
    // Then the rest at once, more than the UART's ring takes before its hold-off.
    std::thread writer([&] { WriteAll(sender, stream.substr(at)); });
    const std::string got = ReceiveFromPort(1, stream.size() - at, true);
    writer.join();
    EXPECT_TRUE(got == stream.substr(at));
    EXPECT_EQ(SerialPorts[1].RingDrops, 0u);
  }
}

// The main flow is woken for bytes the line has read but, instead of taking them, goes
// into a wait that holds it (a key's prompt, say): the line thread hands them to the UART
// by itself, with no further byte coming to make it look again.
TEST_F(SerialDriverTest, BytesLeftByAMainFlowThatGoesAwayReachTheRingWithoutMore) {
  const std::string frame = Pattern(64); // one write, read in one go
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "pseudo-terminal");
    ResetAll();
    const int sender = OpenCom1WithPeer(tcp);
    ASSERT_GE(sender, 0);
    ASSERT_TRUE(WaitForLink(1, true, 1)); // the link's own wake-up is over
    SetMainFlowPresent(true);
    PrepareSerialWait();
    WriteAll(sender, frame);
    pollfd wake = {SerialWakeDescriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&wake, 1, PatientMs), 1) << "the line thread wakes the main flow";
    EXPECT_TRUE(SerialLinesHoldBytes());
    EXPECT_FALSE(ByteAvailable(1)) << "and leaves the bytes to it";
    SetMainFlowPresent(false);
    EXPECT_EQ(ReceiveFromPort(1, frame.size()), frame);
  }
}

// --- the moment each byte came off the line ---

// A byte's moment is when the line read it, through the line's buffer, the hold-off, the
// UART and the ring, however long it waited after that.
TEST_F(SerialDriverTest, EachByteKeepsTheMomentTheLineReadIt) {
  const std::string first = Pattern(6000); // more than a lap: the rest waits behind the hold-off
  const std::string second = "second";
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "pseudo-terminal");
    ResetAll();
    const int sender = OpenCom1WithPeer(tcp);
    ASSERT_GE(sender, 0);
    ASSERT_TRUE(WaitForLink(1, true, 1));
    EXPECT_EQ(LastMomentMs(1), -1) << "no byte given yet";
    const int64_t firstAt = RealTimeMilliseconds();
    WriteAll(sender, first);
    usleep(500000);
    const int64_t secondAt = RealTimeMilliseconds();
    WriteAll(sender, second);
    usleep(500000);
    const int64_t takenAt = RealTimeMilliseconds();
    struct Step {
      size_t Count; // bytes taken; the last one's moment is in [From, Until)
      int64_t From;
      int64_t Until;
    };
    const Step steps[] = {
        {1, firstAt, secondAt},            // the first byte
        {RingSize - 2, firstAt, secondAt}, // the last of the ring's first lap
        {1, firstAt, secondAt},            // the first that waited behind the hold-off
        {first.size() - RingSize, firstAt, secondAt},
        {1, secondAt, takenAt},
        {second.size() - 1, secondAt, takenAt},
    };
    std::string got;
    for (const Step& step : steps) {
      got += ReceiveFromPort(1, step.Count);
      const int64_t at = LastMomentMs(1);
      EXPECT_GE(at, step.From) << "byte " << got.size() - 1;
      EXPECT_LT(at, step.Until) << "byte " << got.size() - 1;
    }
    EXPECT_TRUE(got == first + second);
  }
}

// A byte that finds the ring full is dropped; those written after it keep their own
// moments, not the dropped one's.
TEST_F(SerialDriverTest, BytesAfterADropKeepTheirOwnMoments) {
  const int master = OpenCom1WithPeer(false);
  const std::string lap = Pattern(RingSize - 1);
  const int64_t lapAt = RealTimeMilliseconds();
  WriteAll(master, lap);
  ASSERT_TRUE(WaitForRing(1, RingSize - 1));
  usleep(300000);
  PortOut(ComPorts[1].Base + UartMcr, McrDtr | McrRts | McrOut2); // let the TNC send regardless
  const int64_t droppedAt = RealTimeMilliseconds();
  WriteAll(master, "D");
  // The line thread's handler counts the drop, under the interrupt flag.
  const auto drops = [] {
    DisableInterrupts();
    const uint32_t count = SerialPorts[1].RingDrops;
    EnableInterrupts();
    return count;
  };
  for (int waited = 0; waited < PatientMs && drops() == 0; waited += 5) usleep(5000);
  ASSERT_EQ(drops(), 1u);
  EXPECT_EQ(ReceiveFromPort(1, 1), lap.substr(0, 1));
  EXPECT_GE(LastMomentMs(1), lapAt);
  EXPECT_LT(LastMomentMs(1), droppedAt);
  usleep(300000);
  const int64_t afterAt = RealTimeMilliseconds();
  WriteAll(master, "B"); // into the place the first byte left
  ASSERT_TRUE(WaitForRing(1, RingSize - 1));
  EXPECT_EQ(ReceiveFromPort(1, RingSize - 2), lap.substr(1));
  EXPECT_GE(LastMomentMs(1), lapAt);
  EXPECT_LT(LastMomentMs(1), droppedAt);
  EXPECT_EQ(ReceiveFromPort(1, 1), "B");
  EXPECT_GE(LastMomentMs(1), afterAt) << "the byte after the drop has the dropped one's moment";
}

// Opening the port again empties its ring; the bytes let go still count, so the next ones
// have their own moments.
TEST_F(SerialDriverTest, BytesLetGoWhenThePortIsOpenedAgainStillCount) {
  const int master = OpenCom1WithPeer(false);
  WriteAll(master, "old");
  ASSERT_TRUE(WaitForRing(1, 3));
  usleep(300000);
  OpenPort(1, 115200, 'N', 8, 1);
  EXPECT_FALSE(ByteAvailable(1));
  const int64_t newAt = RealTimeMilliseconds();
  WriteAll(master, "new");
  EXPECT_EQ(ReceiveFromPort(1, 3), "new");
  EXPECT_GE(LastMomentMs(1), newAt);
}

// --- a line that goes down says why ---

// A TCP line that cannot connect says why, in the system's words, once an outage however
// often it is tried meanwhile; the outage wakes a waiting main flow. A connection made and
// lost begins the next outage.
TEST_F(SerialDriverTest, ATcpLineThatCannotConnectSaysWhyOnceAnOutage) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int nameFailure = getaddrinfo("no-such-host.invalid", "8001", &hints, &found);
  ASSERT_NE(nameFailure, 0);
  const uint16_t port = FreePort();
  struct Case {
    int Com;
    std::string Setting;
    std::string Cause;
  };
  const Case cases[] = {{2, "tcp:no-such-host.invalid:8001", gai_strerror(nameFailure)},
                        {3, TcpLine(port), std::strerror(ECONNREFUSED)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Setting);
    PointComAt(c.Com, c.Setting);
    PrepareSerialWait();
    OpenPort(static_cast<uint8_t>(c.Com), 9600, 'N', 8, 1);
    pollfd wake = {SerialWakeDescriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, PatientMs), 1) << "the outage woke the wait";
    ASSERT_TRUE(WaitForOutages(c.Com, 1));
    EXPECT_EQ(SerialLineLink(c.Com).Cause, c.Cause);
    EXPECT_EQ(View(LineOutageText(c.Com, SerialLineLink(c.Com).Cause)),
              "COM" + std::to_string(c.Com) + " line " + c.Setting + ": " + c.Cause);
  }
  usleep(500000); // attempts at 100, 200 and 400 ms, each failing as the first
  for (const Case& c : cases) EXPECT_EQ(SerialLineLink(c.Com).Outages, 1u) << c.Setting;

  const int listener = Listen(port);
  const int server = AcceptClient(listener);
  ASSERT_GE(server, 0);
  ASSERT_TRUE(WaitForLink(3, true, 1));
  EXPECT_EQ(View(LineBackText(3)), "COM3 line " + TcpLine(port) + ": connected");
  close(server);
  close(listener);
  ASSERT_TRUE(WaitForLink(3, false, 2));
  ASSERT_TRUE(WaitForOutages(3, 2)) << "the connection lost, the next attempt refused";
  EXPECT_EQ(SerialLineLink(3).Cause, std::string(std::strerror(ECONNREFUSED)));
}

// A pseudo-terminal TNC restarted behind its link (as a software TNC's -p makes it): the
// line hangs up, says so once however often its path is tried meanwhile, and opens the
// path again once it names a new one, with the settings the UART has given its line.
TEST_F(SerialDriverTest, ATtyThatGoesAwayIsOpenedAgainByItsPath) {
  char folder[] = "/tmp/orvanex-tty-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/kisstnc";
  const PtyPair first = OpenPty();
  ASSERT_EQ(symlink(first.SlaveName, path.c_str()), 0);
  PointComAt(1, path);
  OpenPort(1, 4800, 'O', 8, 2);
  ASSERT_TRUE(WaitForLink(1, true, 1));
  close(first.Master);
  ASSERT_TRUE(WaitForLink(1, false, 2));
  usleep(400000); // the path is tried meanwhile and found gone
  EXPECT_EQ(SerialLineLink(1).Outages, 1u);
  EXPECT_EQ(View(LineOutageText(1, SerialLineLink(1).Cause)), "COM1 line " + path + ": hung up");

  const PtyPair second = OpenPty();
  OpenFds.push_back(second.Master);
  const termios found = TermiosOf(second.SlaveName);
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(symlink(second.SlaveName, path.c_str()), 0);
  ASSERT_TRUE(WaitForLink(1, true, 3));
  EXPECT_EQ(SerialLineLink(1).Outages, 1u) << "coming back is no outage";
  EXPECT_EQ(View(LineBackText(1)), "COM1 line " + path + ": open again");
  const termios opened = TermiosOf(second.SlaveName);
  // What a pseudo-terminal keeps of the framing (it has CS8 and no PARENB always).
  EXPECT_EQ(opened.c_cflag & (CSTOPB | PARODD), static_cast<tcflag_t>(CSTOPB | PARODD));
  EXPECT_EQ(cfgetospeed(&opened), static_cast<speed_t>(B4800));
  EXPECT_EQ(opened.c_lflag & ICANON, 0u);
  WriteAll(second.Master, "back");
  EXPECT_EQ(ReceiveFromPort(1, 4), "back");
  Send(1, "to it");
  EXPECT_EQ(ReadFromFd(second.Master, 5), "to it");
  ResetAll();
  EXPECT_TRUE(SameTermios(TermiosOf(second.SlaveName), found)) << "the new device's own put back";
  unlink(path.c_str());
  rmdir(folder);
}

// The exit status of body run in a child process: a program run of its own.
int StatusOfChild(int (*body)()) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(SerialDriverTest, SendTextGivesUpWhenCtsNeverComes) {
  PointComAt(3, TcpLine(FreePort())); // nobody there: no connection, no CTS
  const int told = StatusOfChild([] {
    OpenPort(3, 9600, 'N', 8, 1);
    if (!SerialPorts[3].PortOpen) return 100; // a TCP line counts as present
    SendWaitMilliseconds = 100;
    ResetConsoleModel();
    Send(3, StartUpTexts[0]);
    Send(3, StartUpTexts[1]);
    int lines = 0;
    for (int row = 1; row <= ScreenRows; ++row)
      if (View(ScreenRowText(row)).find("TNC not ready (no CTS): control text not sent.") !=
          std::string_view::npos)
        ++lines;
    return lines;
  });
  EXPECT_EQ(told, 1) << "told once per run, on a line of its own";
}

TEST_F(SerialDriverTest, TcpLineConnectsLateAndReconnects) {
  const uint16_t port = FreePort();
  PointComAt(3, TcpLine(port));
  OpenPort(3, 9600, 'N', 8, 1);
  ASSERT_TRUE(SerialPorts[3].PortOpen);
  EXPECT_FALSE(ByteAvailable(3));

  // The server comes up later; what it sends just before it goes away all arrives.
  const std::string before = Pattern(10000);
  int listener = Listen(port);
  int server = AcceptClient(listener);
  ASSERT_GE(server, 0);
  WriteAll(server, before);
  close(server);
  close(listener);
  EXPECT_EQ(ReceiveFromPort(3, before.size()), before);

  listener = Keep(Listen(port));
  server = Keep(AcceptClient(listener));
  ASSERT_GE(server, 0) << "no reconnection";
  WriteAll(server, "again");
  EXPECT_EQ(ReceiveFromPort(3, 5), "again");
  ASSERT_TRUE(WaitForCts(3));
  Send(3, StartUpTexts[2]);
  EXPECT_EQ(ReadFromFd(server, StartUpTexts[2].size()), StartUpTexts[2]);
}

// An unattended program logs the link's changes: each connection made and lost counts,
// and a waiting main flow is woken by it.
TEST_F(SerialDriverTest, TheLinkTellsConnectionsAndHangUps) {
  const uint16_t port = FreePort();
  PointComAt(3, TcpLine(port));
  OpenPort(3, 9600, 'N', 8, 1);
  usleep(50000);
  EXPECT_FALSE(SerialLineLink(3).Up) << "nobody is listening";
  EXPECT_EQ(SerialLineLink(3).Changes, 0u);
  for (uint32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int listener = Listen(port);
    PrepareSerialWait();
    const int server = AcceptClient(listener);
    ASSERT_GE(server, 0);
    EXPECT_TRUE(WaitForLink(3, true, 2 * round + 1));
    pollfd wake = {SerialWakeDescriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, PatientMs), 1) << "the connection woke the wait";
    close(server);
    close(listener);
    EXPECT_TRUE(WaitForLink(3, false, 2 * round + 2));
  }

  const PtyPair pty = OpenPty(); // closed here, not at the end
  PointComAt(1, pty.SlaveName);
  OpenPort(1, 9600, 'N', 8, 1);
  EXPECT_TRUE(WaitForLink(1, true, 1)) << "a tty is up once it is open";
  close(pty.Master);
  EXPECT_TRUE(WaitForLink(1, false, 2)) << "and down when it hangs up";
}

// --- every end of the program puts the hardware back ---

void FoundHandler() {}
int SlaveFd = -1;
termios FoundTermios;
uint8_t FoundMask = 0;

// Installed before everything else, so it runs last in the exit chain.
void CheckAfterTheEnd() {
  termios now{};
  tcgetattr(SlaveFd, &now);
  const bool vectorBack = GetInterruptVector(0x0C) == FoundHandler;
  const bool maskBack = PortIn(PicMaskPort) == FoundMask;
  const bool ttyBack = SameTermios(now, FoundTermios);
  _exit((vectorBack ? 0 : 1) | (maskBack ? 0 : 2) | (ttyBack ? 0 : 4));
}

const char* SlaveName = nullptr;
int End = 0; // 0 normal end, 1 run-time error, 2 Ctrl-Break

// Runs in a child: opens COM1 on the pty, then ends the program the End way.
int RunAndEnd() {
  SlaveFd = open(SlaveName, O_RDWR | O_NOCTTY | O_NONBLOCK);
  tcgetattr(SlaveFd, &FoundTermios);
  SetInterruptVector(0x0C, FoundHandler);
  FoundMask = PortIn(PicMaskPort);
  ExitProc = CheckAfterTheEnd;
  InitPlatform(false);
  SerialInit();
  OpenPort(1, 4800, 'E', 7, 1);
  termios opened{};
  tcgetattr(SlaveFd, &opened);
  if (GetInterruptVector(0x0C) == FoundHandler || PortIn(PicMaskPort) == FoundMask ||
      SameTermios(opened, FoundTermios))
    return 8; // the port did not open, so the test would prove nothing
  if (End == 0) EndProgram(0);
  if (End == 1) RUNTIME_ERROR(5);
  kill(getpid(), SIGINT); // to the process: only the main thread takes it
  pollfd wake = {CtrlBreakWakeDescriptor(), POLLIN, 0};
  poll(&wake, 1, PatientMs);
  CheckCtrlBreak();
  return 16;
}

TEST_F(SerialDriverTest, EveryEndPutsVectorsMaskAndTtyBack) {
  const char* const ends[] = {"normal end", "run-time error", "Ctrl-Break"};
  for (int end = 0; end < 3; ++end) {
    SCOPED_TRACE(ends[end]);
    const PtyPair pty = PtyForCom(1);
    const termios found = TermiosOf(pty.SlaveName);
    SlaveName = pty.SlaveName;
    End = end;
    const int status = StatusOfChild(RunAndEnd);
    EXPECT_EQ(status, 0) << "1 vector, 2 mask, 4 tty, 8 not opened, 16 no break";
    EXPECT_TRUE(SameTermios(TermiosOf(pty.SlaveName), found));
  }
}

} // namespace
