// SPDX-License-Identifier: GPL-3.0-or-later
// The main loop and the line: while a key's work holds the loop (a prompt waiting for its
// answer), the line threads deliver by themselves, so bytes that arrive meanwhile are in
// the port's ring while the prompt still waits, not only once it is answered. The whole
// program runs in a child on a real pseudo-terminal, its COM1 a KISS TCP server on
// 127.0.0.1 that the test plays; a thread of the child reads the ring's count.
#include "shell/orvanex.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "monitor/decoder_test_support.h"
#include "serial/serial_driver.h"

namespace {

// Only against a hang: a child that never answers fails the test.
constexpr auto Guard = std::chrono::seconds(20);

struct ProgramChild {
  pid_t Pid = -1;
  int Terminal = -1;  // the terminal's side of the pseudo-terminal
  int Questions = -1; // to the child: a byte asks for the ring's count
  int Answers = -1;   // from the child: "ring N" lines
  std::string Output; // everything the program wrote to the terminal
  size_t Seen = 0;    // Output before this was matched already
};

// In the child: for each question, COM1's ring count once it holds want bytes, or as it
// stands when the guard is over.
void AnswerRingQuestions(int questions, int answers, uint16_t want) {
  char question = 0;
  while (read(questions, &question, 1) == 1) {
    const auto end = std::chrono::steady_clock::now() + Guard;
    while (SerialPorts[1].RingCount.load() < want && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string answer = "ring " + std::to_string(SerialPorts[1].RingCount.load()) + "\n";
    (void)!write(answers, answer.data(), answer.size());
  }
}

ProgramChild StartProgram(int port, uint16_t ringWant) {
  ProgramChild c;
  int questions[2], answers[2];
  if (pipe(questions) != 0 || pipe(answers) != 0) return c;
  winsize size{};
  size.ws_row = ScreenRows;
  size.ws_col = ScreenColumns;
  c.Pid = forkpty(&c.Terminal, nullptr, nullptr, &size);
  if (c.Pid == 0) {
    close(questions[1]);
    close(answers[0]);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("ESCDELAY");
    setenv("ORVANEX_COM1", ("tcp:127.0.0.1:" + std::to_string(port)).c_str(), 1);
    std::thread(AnswerRingQuestions, questions[0], answers[1], ringWant).detach();
    char name[] = "orvanex";
    char* argv[] = {name, nullptr};
    RunOrvanex(1, argv);
  }
  close(questions[0]);
  close(answers[1]);
  c.Questions = questions[1];
  c.Answers = answers[0];
  return c;
}

// One read of what the program wrote, waiting at most timeoutMs; false once the child
// has closed the terminal (EIO).
bool ReadTerminal(ProgramChild& c, int timeoutMs) {
  pollfd terminal = {c.Terminal, POLLIN, 0};
  if (poll(&terminal, 1, timeoutMs) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(c.Terminal, buffer, sizeof buffer);
  if (n <= 0) return false;
  c.Output.append(buffer, static_cast<size_t>(n));
  return true;
}

int MillisecondsLeft(std::chrono::steady_clock::time_point end) {
  const auto left = end - std::chrono::steady_clock::now();
  return static_cast<int>(std::max<int64_t>(0, left / std::chrono::milliseconds(1)));
}

// Reads the terminal until its output holds text after what was matched before; false
// when the guard is over or the child closed the terminal first.
bool WaitForOutput(ProgramChild& c, const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + Guard;
  for (;;) {
    const size_t at = c.Output.find(text, c.Seen);
    if (at != std::string::npos) {
      c.Seen = at + text.size();
      return true;
    }
    if (MillisecondsLeft(end) == 0 || !ReadTerminal(c, MillisecondsLeft(end))) return false;
  }
}

// The child's answer to one question, the terminal read meanwhile so that it never blocks.
std::string AskRing(ProgramChild& c) {
  (void)!write(c.Questions, "?", 1);
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + 2 * Guard;
  while (answer.find('\n') == std::string::npos && MillisecondsLeft(end) > 0) {
    pollfd answers = {c.Answers, POLLIN, 0};
    if (poll(&answers, 1, 0) == 1) {
      char buffer[64];
      const ssize_t n = read(c.Answers, buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
    ReadTerminal(c, 10);
  }
  return answer.substr(0, answer.find('\n'));
}

void Type(ProgramChild& c, const std::string& keys) {
  (void)!write(c.Terminal, keys.data(), keys.size());
}

// The child's exit code once it has closed the terminal and ended; one still there when
// the guard is over is killed (-1).
int Finish(ProgramChild& c) {
  const auto end = std::chrono::steady_clock::now() + Guard;
  while (MillisecondsLeft(end) > 0 && ReadTerminal(c, MillisecondsLeft(end))) {
  }
  if (MillisecondsLeft(end) == 0) kill(c.Pid, SIGKILL);
  int status = 0;
  waitpid(c.Pid, &status, 0);
  for (int fd : {c.Terminal, c.Questions, c.Answers}) close(fd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A listening socket on 127.0.0.1 and its port.
int Listen(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return fd;
}

int AcceptWithin(int listener) {
  pollfd waiting = {listener, POLLIN, 0};
  if (poll(&waiting, 1, MillisecondsLeft(std::chrono::steady_clock::now() + Guard)) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

TEST(MainLoop, BytesArrivingWhileAPromptWaitsReachTheRingMeanwhile) {
  const std::string frames =
      UiFrame("CQ", "EA4ABC", "held by the prompt") + UiFrame("CQ", "EB1XYZ", "and this one too");
  int port = 0;
  const int listener = Listen(port);
  ASSERT_GE(listener, 0);
  ProgramChild c = StartProgram(port, static_cast<uint16_t>(frames.size()));
  ASSERT_GT(c.Pid, 0);
  ASSERT_TRUE(WaitForOutput(c, "Orvanex(tm)"));
  Type(c, " ");
  ASSERT_TRUE(WaitForOutput(c, "Q = Quit"));
  const int tnc = AcceptWithin(listener);
  ASSERT_GE(tnc, 0);

  Type(c, "q");
  ASSERT_TRUE(WaitForOutput(c, "Exit to DOS?"));
  ASSERT_EQ(write(tnc, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
  EXPECT_EQ(AskRing(c), "ring " + std::to_string(frames.size()));

  // Answered, the loop decodes them, in their order.
  Type(c, "n");
  EXPECT_TRUE(WaitForOutput(c, "EA4ABC->CQ"));
  EXPECT_TRUE(WaitForOutput(c, "EB1XYZ->CQ"));
  Type(c, "q");
  EXPECT_TRUE(WaitForOutput(c, "Exit to DOS?"));
  Type(c, "y");
  EXPECT_TRUE(WaitForOutput(c, "Command mode?"));
  Type(c, "n");
  EXPECT_EQ(Finish(c), 0);
  close(tnc);
  close(listener);
}

} // namespace
