// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal backend through a real pseudo-terminal: the child takes the terminal as the
// program does (InitPlatform(true)), the test plays the terminal on the master side.
#include "platform/console/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <term.h> // after the rest: its capability macros
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/dos/system.h"
#include "platform/platform.h"

namespace {

constexpr int GuardMs = 20000; // only against a hang: a child that never answers fails the test

struct PtyChild {
  pid_t Pid = -1;
  int Master = -1;      // the terminal's side
  int Reports = -1;     // the child's report pipe, read end
  std::string Output;   // everything the program wrote to the terminal
  std::string Reported; // everything the child reported
  bool OutputEnded = false, ReportsEnded = false;
};

void Report(int fd, const std::string& text) {
  (void)!write(fd, text.data(), text.size());
}

PtyChild StartInPty(void (*body)(int reportFd), unsigned short height = 25,
                    unsigned short width = 80) {
  PtyChild c;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return c;
  winsize size{};
  size.ws_row = height;
  size.ws_col = width;
  c.Pid = forkpty(&c.Master, nullptr, nullptr, &size);
  if (c.Pid == 0) {
    close(pipeFds[0]);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("ESCDELAY");
    body(pipeFds[1]);
    _exit(99); // a body always ends through EndProgram
  }
  close(pipeFds[1]);
  c.Reports = pipeFds[0];
  return c;
}

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reads terminal output and reports until done() holds; the terminal output must be
// drained all along or the child would block. False when the child ended or the guard
// time passed first.
template <typename Done> bool PumpUntil(PtyChild& c, Done done) {
  int64_t guardEnd = NowMs() + GuardMs;
  for (;;) {
    if (done()) return true;
    if (c.OutputEnded && c.ReportsEnded) return false;
    int64_t left = guardEnd - NowMs();
    if (left <= 0) return false;
    pollfd fds[2] = {{c.OutputEnded ? -1 : c.Master, POLLIN, 0},
                     {c.ReportsEnded ? -1 : c.Reports, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
    char buffer[4096];
    if (fds[0].revents != 0) {
      ssize_t n = read(c.Master, buffer, sizeof buffer);
      if (n > 0)
        c.Output.append(buffer, static_cast<size_t>(n));
      else
        c.OutputEnded = true; // EIO once the child has closed the terminal
    }
    if (fds[1].revents != 0) {
      ssize_t n = read(c.Reports, buffer, sizeof buffer);
      if (n > 0)
        c.Reported.append(buffer, static_cast<size_t>(n));
      else
        c.ReportsEnded = true;
    }
  }
}

// Until the reports contain want; with want empty, until the child closed both.
bool Pump(PtyChild& c, const std::string& want) {
  if (want.empty()) return PumpUntil(c, [&] { return c.OutputEnded && c.ReportsEnded; });
  return PumpUntil(c, [&] { return c.Reported.find(want) != std::string::npos; });
}

bool PumpOutput(PtyChild& c, const std::string& want) {
  return PumpUntil(c, [&] { return c.Output.find(want) != std::string::npos; });
}

// The child's next report line ("" when none comes).
std::string NextReport(PtyChild& c) {
  if (!Pump(c, "\n")) return "";
  size_t end = c.Reported.find('\n');
  std::string line = c.Reported.substr(0, end);
  c.Reported.erase(0, end + 1);
  return line;
}

void Type(PtyChild& c, const std::string& bytes) {
  (void)!write(c.Master, bytes.data(), bytes.size());
}

// Waits for the child's end; its exit code, or -1 when it did not end normally.
int Finish(PtyChild& c) {
  bool ended = Pump(c, "");
  if (!ended) kill(c.Pid, SIGKILL);
  int status = 0;
  waitpid(c.Pid, &status, 0);
  close(c.Reports);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ClosePty(PtyChild& c) {
  close(c.Master);
}

// The terminal's own control sequence for a capability, as the program's terminfo gives it.
std::string TerminfoString(const char* name, int parameter) {
  static bool loaded = false;
  if (!loaded) {
    int null = open("/dev/null", O_WRONLY);
    int error = 0;
    setupterm("xterm-256color", null, &error);
    loaded = true;
  }
  const char* capability = tigetstr(name);
  if (capability == nullptr || capability == reinterpret_cast<const char*>(-1)) return "";
  return tiparm(capability, parameter);
}

// --- keys ---------------------------------------------------------------------------------

struct KeyStep {
  const char* Name;
  const char* Bytes;
  const char* Report; // the key code as the child reports it
};
constexpr KeyStep KeySteps[] = {
    {"F3", "\x1bOR", "317"},
    {"F10", "\x1b[21~", "324"},
    {"Alt-C",
     "\x1b"
     "c",
     "302"},
    {"lone Esc", "\x1b", "27"},
    {"a", "a", "97"},
    {"Ctrl-C", "\x03", "3"},
    {"Backspace", "\x7f", "8"},
    {"Enter", "\r", "13"},
    {"Linux F1", "\x1b[[A", "315"},
};
constexpr int KeyStepCount = sizeof KeySteps / sizeof KeySteps[0];

[[noreturn]] void ReadKeysChild(int report) {
  InitPlatform(true);
  Report(report, "ready\n");
  for (int i = 0; i < KeyStepCount; ++i) Report(report, std::to_string(ReadKeyCode()) + "\n");
  int first = ReadKey();
  int second = ReadKey();
  Report(report, "F9 " + std::to_string(first) + " " + std::to_string(second) + "\n");
  EndProgram(0);
}

TEST(TerminalPty, KeysBecomePcKeyCodes) {
  PtyChild c = StartInPty(ReadKeysChild);
  ASSERT_GT(c.Pid, 0);
  ASSERT_EQ(NextReport(c), "ready");
  for (const KeyStep& step : KeySteps) {
    SCOPED_TRACE(step.Name);
    Type(c, step.Bytes); // one key at a time: the lone Esc must not run into the next key
    EXPECT_EQ(NextReport(c), step.Report);
  }
  Type(c, "\x1b[20~");
  EXPECT_EQ(NextReport(c), "F9 0 67");
  EXPECT_EQ(Finish(c), 0);
  ClosePty(c);
}

// --- drawing ------------------------------------------------------------------------------

[[noreturn]] void DrawChild(int report) {
  InitPlatform(true);
  SetAttribute(MenuAttribute);
  WriteText("MENU");
  SetNormalColours();
  WriteLineEnd();
  // Bytes off the air: an OSC title sequence and a BEL glyph must stay glyphs.
  WriteChar(0x1B);
  WriteText("]0;x");
  Console.Cells[1][10].Glyph = 7;
  WriteChar(205);
  WriteChar(7); // written, BEL rings
  RenderScreen(true);
  Report(report, "drawn\n");
  EndProgram(0);
}

TEST(TerminalPty, ModelReachesTheTerminalOnlyAsGlyphs) {
  PtyChild c = StartInPty(DrawChild);
  ASSERT_GT(c.Pid, 0);
  EXPECT_TRUE(Pump(c, "drawn\n"));
  EXPECT_EQ(Finish(c), 0);
  ClosePty(c);
  const std::string& out = c.Output;
  EXPECT_NE(out.find("\xE2\x86\x90]0;x"), std::string::npos) << "Esc as U+2190";
  EXPECT_EQ(out.find("\x1b]0"), std::string::npos) << "no title sequence";
  EXPECT_NE(out.find("\xE2\x95\x90"), std::string::npos) << "205 as U+2550";
  EXPECT_NE(out.find("\xE2\x80\xA2"), std::string::npos) << "BEL glyph as U+2022";
  EXPECT_NE(out.find('\a'), std::string::npos) << "the written BEL sounds";
  EXPECT_EQ(out.find("\x1b[?1049"), std::string::npos) << "no alternate screen";
  EXPECT_EQ(out.find("\x1b[?47"), std::string::npos) << "no alternate screen";
  // Black on light grey: both colours set before the menu text.
  size_t menu = out.find("MENU");
  ASSERT_NE(menu, std::string::npos);
  std::string black = TerminfoString("setaf", COLOR_BLACK);
  std::string grey = TerminfoString("setab", COLOR_WHITE);
  ASSERT_FALSE(black.empty());
  size_t blackAt = out.rfind(black, menu), greyAt = out.rfind(grey, menu);
  EXPECT_NE(blackAt, std::string::npos);
  EXPECT_NE(greyAt, std::string::npos);
}

constexpr int FloodWrites = 200000;

[[noreturn]] void FloodChild(int report) {
  InitPlatform(true);
  RenderScreen(true);
  (void)!write(STDOUT_FILENO, "<<FLOOD>>", 9);
  int64_t start = NowMs();
  for (int i = 0; i < FloodWrites; ++i) {
    PlaceCursor(1, 1);
    WriteChar(static_cast<uint8_t>('0' + i % 10));
    RenderScreen(false);
  }
  int64_t elapsed = NowMs() - start;
  (void)!write(STDOUT_FILENO, "<<END>>", 7);
  Report(report, "elapsed " + std::to_string(elapsed) + "\n");
  EndProgram(0);
}

TEST(TerminalPty, FloodOfChangesIsDrawnAtABoundedRate) {
  PtyChild c = StartInPty(FloodChild);
  ASSERT_GT(c.Pid, 0);
  EXPECT_EQ(Finish(c), 0);
  ClosePty(c);
  size_t from = c.Output.find("<<FLOOD>>"), to = c.Output.find("<<END>>");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  size_t floodBytes = to - from - 9;
  long elapsedMs = std::atol(c.Reported.c_str() + c.Reported.find(' ') + 1);
  // At most one drawing per 30 ms (and one at the start), each a cell and cursor moves.
  size_t bound = static_cast<size_t>(elapsedMs / 30 + 2) * 64;
  EXPECT_LE(floodBytes, bound) << "elapsed " << elapsedMs << " ms";
  EXPECT_LT(floodBytes, static_cast<size_t>(FloodWrites) / 10);
}

// --- modes --------------------------------------------------------------------------------

[[noreturn]] void ModesChild(int report) {
  Report(report, "before\n");
  char go[16];
  (void)!read(STDIN_FILENO, go, sizeof go); // cooked: returns after the test's line
  InitPlatform(true);
  Report(report, "taken\n");
  WriteText("bye");
  ReadKey();
  EndProgram(0);
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

TEST(TerminalPty, TerminalModesRestoredAtTheEnd) {
  PtyChild c = StartInPty(ModesChild);
  ASSERT_GT(c.Pid, 0);
  ASSERT_TRUE(Pump(c, "before\n"));
  termios before{}, during{}, after{};
  ASSERT_EQ(tcgetattr(c.Master, &before), 0);
  Type(c, "go\n");
  ASSERT_TRUE(Pump(c, "taken\n"));
  ASSERT_EQ(tcgetattr(c.Master, &during), 0);
  EXPECT_FALSE(SameModes(before, during));
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while the program runs";
  Type(c, "k");
  EXPECT_EQ(Finish(c), 0);
  ASSERT_EQ(tcgetattr(c.Master, &after), 0);
  EXPECT_TRUE(SameModes(before, after));
  EXPECT_NE(c.Output.find("bye"), std::string::npos) << "the last screen is drawn before the end";
  EXPECT_EQ(c.Output.find("\x1b[?1049"), std::string::npos);
  ClosePty(c);
}

[[noreturn]] void HandOverChild(int report) {
  InitPlatform(true);
  WriteText("model");
  HandTerminalToChild();
  WriteChar(0x1B); // a glyph as plain text, never a control
  WriteText("[2J");
  WriteLineEnd();
  Report(report, std::string("handed ") + (TerminalHandedOver() ? "yes" : "no") + "\n");
  Text line;
  ReadLine(line); // through the key path, echoed by the program
  Report(report, "line <" + std::string(View(line)) + ">\n");
  LendTerminalToCommand();
  Report(report, "lent\n");
  char typed[16] = {};
  ssize_t n = read(0, typed, sizeof typed - 1); // a command reads a cooked line
  Report(report, "command read <" + std::string(typed, n > 0 ? static_cast<size_t>(n) : 0) + ">\n");
  TakeTerminalFromCommand();
  ReadLine(line); // typed while the command ran, and not read by it
  Report(report, "after <" + std::string(View(line)) + ">\n");
  TakeTerminalFromChild();
  Report(report, std::string("back ") + (TerminalHandedOver() ? "no" : "yes") + "\n");
  ReadKey();
  EndProgram(0);
}

TEST(TerminalPty, HandOverToAChildAndBack) {
  PtyChild c = StartInPty(HandOverChild);
  ASSERT_GT(c.Pid, 0);
  ASSERT_TRUE(Pump(c, "handed yes\n"));
  termios handed{};
  ASSERT_EQ(tcgetattr(c.Master, &handed), 0);
  EXPECT_EQ(handed.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the shell's keys stay raw";
  Type(c, "dir c:\r");
  ASSERT_TRUE(Pump(c, "line <dir c:>\n"));
  ASSERT_TRUE(Pump(c, "lent\n"));
  termios lent{};
  ASSERT_EQ(tcgetattr(c.Master, &lent), 0);
  EXPECT_EQ(lent.c_lflag & (ICANON | ECHO | ISIG), static_cast<tcflag_t>(ICANON | ECHO | ISIG));
  Type(c, "x\ryz\r"); // the command reads one line; the next is the prompt's, Enter and all
  ASSERT_TRUE(Pump(c, "command read <x\n>\n"));
  ASSERT_TRUE(Pump(c, "after <yz>\n"));
  ASSERT_TRUE(Pump(c, "back yes\n"));
  termios back{};
  ASSERT_EQ(tcgetattr(c.Master, &back), 0);
  EXPECT_EQ(back.c_lflag & (ICANON | ECHO | ISIG), 0u);
  Type(c, "k");
  EXPECT_EQ(Finish(c), 0);
  ClosePty(c);
  // Written while handed over: the Esc as its glyph, the line end as the tty makes it.
  EXPECT_NE(c.Output.find("\xE2\x86\x90[2J\r\r\n"), std::string::npos);
  EXPECT_NE(c.Output.find("dir c:\r\r\n"), std::string::npos) << "the program echoes the line";
  EXPECT_EQ(c.Output.find("\x1b[?1049"), std::string::npos);
}

[[noreturn]] void StartAndEndChild(int) {
  InitPlatform(true);
  EndProgram(0);
}

TEST(TerminalPty, SmallTerminalIsNamedOnce) {
  PtyChild c = StartInPty(StartAndEndChild, 24, 80);
  ASSERT_GT(c.Pid, 0);
  EXPECT_EQ(Finish(c), 0);
  ClosePty(c);
  size_t note = c.Output.find("smaller than 80 columns by 25 rows");
  EXPECT_NE(note, std::string::npos);
  EXPECT_EQ(c.Output.find("smaller than", note + 1), std::string::npos);
}

} // namespace

namespace {

[[noreturn]] void ResizeChild(int report) {
  InitPlatform(true);
  PlaceCursor(1, 25);
  WriteText("bottom row");
  RenderScreen(true);
  Report(report, "drawn\n");
  ReadKey(); // the resize wakes the wait and redraws; the key ends it
  EndProgram(0);
}

TEST(TerminalPty, ResizeRedrawsTheScreen) {
  PtyChild c = StartInPty(ResizeChild, 24, 80);
  ASSERT_GT(c.Pid, 0);
  ASSERT_EQ(NextReport(c), "drawn");
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ASSERT_EQ(ioctl(c.Master, TIOCSWINSZ, &size), 0); // the child gets SIGWINCH
  EXPECT_TRUE(PumpOutput(c, "bottom row"));
  Type(c, "k");
  EXPECT_EQ(Finish(c), 0);
  ClosePty(c);
}

[[noreturn]] void KeyTestChild(int report) {
  InitPlatform(true);
  Report(report, "ready\n");
  while (!KeyWaiting()) { // the main loop's test, never a blocking read
  }
  Report(report, "key " + std::to_string(ReadKeyCode()) + "\n");
  EndProgram(0);
}

TEST(TerminalPty, KeyWaitingSeesTypedKeys) {
  PtyChild c = StartInPty(KeyTestChild);
  ASSERT_GT(c.Pid, 0);
  ASSERT_EQ(NextReport(c), "ready");
  Type(c, "\x1b[24~");
  EXPECT_EQ(NextReport(c), "key 390"); // F12
  EXPECT_EQ(Finish(c), 0);
  ClosePty(c);
}

[[noreturn]] void IdleWaitChild(int report) {
  InitPlatform(true);
  int wake[2];
  if (pipe2(wake, O_NONBLOCK) != 0) EndProgram(1);
  (void)!write(wake[1], "w", 1); // the serial side has delivered bytes
  IdleWait(wake[0], false);
  char left;
  bool drained = read(wake[0], &left, 1) < 0;
  Report(report, std::string("serial woke, drained ") + (drained ? "yes" : "no") + "\n");
  IdleWait(wake[0], false); // nothing from the serial side: a key ends the wait
  Report(report, std::string("key waiting ") + (KeyWaiting() ? "yes" : "no") + "\n");
  Report(report, "key " + std::to_string(ReadKeyCode()) + "\n");
  EndProgram(0);
}

TEST(TerminalPty, IdleWaitWakesForSerialAndKeys) {
  PtyChild c = StartInPty(IdleWaitChild);
  ASSERT_GT(c.Pid, 0);
  EXPECT_EQ(NextReport(c), "serial woke, drained yes");
  Type(c, "z");
  EXPECT_EQ(NextReport(c), "key waiting yes");
  EXPECT_EQ(NextReport(c), "key 122");
  EXPECT_EQ(Finish(c), 0);
  ClosePty(c);
}
[[noreturn]] void BreakChild(int report) {
  Report(report, "before\n");
  char go[16];
  (void)!read(STDIN_FILENO, go, sizeof go);
  InitPlatform(true);
  Report(report, "waiting\n");
  ReadKey(); // the break arrives while this waits
  EndProgram(0);
}

TEST(TerminalPty, BreakDuringAKeyWaitEndsWithTheTerminalRestored) {
  PtyChild c = StartInPty(BreakChild);
  ASSERT_GT(c.Pid, 0);
  ASSERT_EQ(NextReport(c), "before");
  termios before{}, after{};
  ASSERT_EQ(tcgetattr(c.Master, &before), 0);
  Type(c, "go\n");
  ASSERT_EQ(NextReport(c), "waiting");
  kill(c.Pid, SIGTERM);
  EXPECT_EQ(Finish(c), 255);
  ASSERT_EQ(tcgetattr(c.Master, &after), 0);
  EXPECT_TRUE(SameModes(before, after));
  EXPECT_NE(c.Output.find("^C"), std::string::npos);
  ClosePty(c);
}

} // namespace
