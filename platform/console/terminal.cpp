// SPDX-License-Identifier: GPL-3.0-or-later
// The real terminal behind the console model: taken with ncursesw on the normal screen (no
// alternate screen, so what the program leaves stays visible), keys read from fd 0 and
// decoded here, redraws coalesced, the idle wait, and the hand-over to a child program.
#include "platform/console/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/console/console.h"
#include "platform/console/key_decoder.h"
#include "platform/console/keyboard.h"
#include "platform/console/pc_glyphs.h"
#include "platform/console/renderer.h"
#include "platform/console/terminfo.h"
#include "platform/dos/system.h"

namespace {

constexpr int KeyboardFd = 0;
constexpr int RenderIntervalMs = 30;       // redraws while output floods, at most this often
constexpr uint32_t CallsPerClockRead = 64; // key tests between two looks at the clock
constexpr int LookIntervalMs = 1;          // a key test looks at the terminal at most this often
constexpr int HeadlessWaitMs = 10;         // the idle wait without a terminal sleeps no longer

struct TerminalRecord {
  bool Active = false;     // the terminal is ours (InitTerminalConsole .. RestoreTerminal)
  bool HandedOver = false; // the DOS shell: plain text out, keys still through our path
  bool Lent = false;       // a command runs and has the terminal, in its own modes
  termios Original{};      // the modes as found, put back at the end
  int OutputFd = -1;       // our own descriptor of the terminal, ncurses writes to it
  FILE* Output = nullptr;  // the stream on OutputFd that ncurses was given
  struct sigaction PreviousResize {}; // the SIGWINCH action found, put back at the end
  bool WasSmall = false;        // the terminal had fewer than 80 columns or 25 rows at some time
  int64_t LastRenderMs = 0;     // monotonic time of the last drawing
  int64_t LastLookMs = 0;       // monotonic time a key test last looked at the terminal
  uint32_t CallsSinceClock = 0; // key tests since the clock was last read
  uint32_t CodesDecoded = 0;    // key codes the decoder queued, so waits know a key came
  bool Utf8 = false;            // the locale's character set is UTF-8
  KeyDecoderState Keys;
};

TerminalRecord Terminal;
volatile sig_atomic_t ResizePending = 0; // set by SIGWINCH, taken by the next drawing

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now); // a vDSO read, no system call
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void QueueDecodedKey(uint8_t code) {
  QueueKeyCode(code);
  ++Terminal.CodesDecoded;
}

void ResetKeyDecoder() {
  int delay = Terminal.Keys.EscapeDelayMs;
  Terminal.Keys = {};
  Terminal.Keys.EscapeDelayMs = delay;
}

void OnResize(int) {
  ResizePending = 1;
}

// False when the terminal took not all of it (errno says why).
bool WriteAll(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(Terminal.OutputFd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

void WriteToTerminal(const char* bytes, size_t count) {
  if (!WriteAll(bytes, count)) RUNTIME_ERROR(errno);
}

// A terminfo string that may be absent (null) or not a string capability at all (-1).
const char* Capability(const char* name) {
  const char* value = tigetstr(name);
  return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

// False when the terminal took not all of it; an absent capability is nothing to write.
// The padding in it is tputs' to turn into what the terminal needs.
bool WriteCapability(const char* value) {
  if (value == nullptr) return true;
  char bytes[512];
  return WriteAll(bytes, ExpandCapability(value, bytes, sizeof bytes));
}

void NoteTerminalSize(int rows, int columns) {
  if (rows < ScreenRows || columns < ScreenColumns) Terminal.WasSmall = true;
}

void ApplyResize() {
  ResizePending = 0;
  winsize size{};
  if (ioctl(Terminal.OutputFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
    return;
  resizeterm(size.ws_row, size.ws_col);
  NoteTerminalSize(size.ws_row, size.ws_col);
  RedrawWholeScreen();
}

// ncursesw writes the glyphs in the locale's character encoding, which is the terminal's:
// UTF-8, or another set (C, Latin-1) where the renderer draws what the set lacks with the
// terminal's line-drawing characters or ASCII.
bool UseLocaleCharacters() {
  std::setlocale(LC_CTYPE, "");
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// newterm has queued its start-up output, the switch to the alternate screen among it.
// That output goes to /dev/null with a first endwin; with the switch strings emptied no
// later resume or end sends them, and the first drawing resumes from there.
void StayOnNormalScreen() {
  TerminalRecord& t = Terminal;
  for (const char* name : {"smcup", "rmcup"}) {
    char* value = const_cast<char*>(Capability(name));
    if (value != nullptr) value[0] = '\0';
  }
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) RUNTIME_ERROR(errno);
  if (dup3(null, t.OutputFd, O_CLOEXEC) < 0) RUNTIME_ERROR(errno);
  close(null);
  endwin();
  std::fflush(t.Output);
  if (dup3(STDOUT_FILENO, t.OutputFd, O_CLOEXEC) < 0) RUNTIME_ERROR(errno);
}

// Keys come byte by byte, untranslated: Enter as CR, Ctrl-C as 3 (no signal), no flow control.
void SetRawKeyboard() {
  termios modes{};
  if (tcgetattr(KeyboardFd, &modes) != 0) RUNTIME_ERROR(errno);
  modes.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(KeyboardFd, TCSANOW, &modes) != 0) RUNTIME_ERROR(errno);
}

// The cursor where the model has it, written straight to the terminal after endwin (which
// leaves it on the bottom line): the shell's prompt or a child's output follows there.
// Best effort: this runs at the end too, where a terminal that went away is no error.
void PlaceTerminalCursorAtModel() {
  const char* address = Capability("cup");
  const char* move =
      address ? tiparm(address, Console.CursorRow - 1, Console.CursorColumn - 1) : nullptr;
  (void)WriteCapability(move);
  (void)WriteCapability(Capability("cnorm"));
}

// What a command may have left changed on the terminal: a hidden cursor, attributes,
// insert mode; put back at the shell's next prompt, where the cursor stays where it is.
void UndoCommandTerminalChanges() {
  for (const char* value : {Capability("cnorm"), Capability("sgr0"), Capability("rmir")})
    if (!WriteCapability(value)) RUNTIME_ERROR(errno);
}

// Before the screen is redrawn whole, also a scrolling region (its setting homes the
// cursor, which the redraw places anyway).
void UndoChildTerminalChanges() {
  UndoCommandTerminalChanges();
  const char* region = Capability("csr");
  if (region != nullptr && !WriteCapability(tiparm(region, 0, LINES - 1))) RUNTIME_ERROR(errno);
}

// Takes the bytes the terminal has and decodes them; false when the terminal hung up.
bool ReadTerminalBytes(int64_t nowMs) {
  uint8_t bytes[256];
  ssize_t n = read(KeyboardFd, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n == 0 || (n < 0 && errno == EIO)) {
    raise(SIGHUP); // a terminal that went away is a hang-up, whether or not it sent one
    return false;
  }
  if (n < 0) RUNTIME_ERROR(errno);
  for (ssize_t i = 0; i < n; ++i) KeyDecoderFeed(Terminal.Keys, bytes[i], nowMs, QueueDecodedKey);
  return true;
}

// Keys typed while the terminal was in its own modes (before the start, or while a command
// had it) went through the system's input processing, which turns an Enter into a line
// feed. They are the next reader's, as typed: an Enter is one again.
void TakeKeysTypedMeanwhile() {
  const bool enterBecameLineFeed = (Terminal.Original.c_iflag & ICRNL) != 0;
  pollfd keyboard = {KeyboardFd, POLLIN, 0};
  while (poll(&keyboard, 1, 0) > 0 && (keyboard.revents & POLLIN) != 0) {
    uint8_t bytes[256];
    const ssize_t n = read(KeyboardFd, bytes, sizeof bytes);
    if (n <= 0) return; // a hang-up or an error: the next key read meets it
    const int64_t now = MonotonicMs();
    for (ssize_t i = 0; i < n; ++i) {
      const uint8_t b = enterBecameLineFeed && bytes[i] == '\n' ? '\r' : bytes[i];
      KeyDecoderFeed(Terminal.Keys, b, now, QueueDecodedKey);
    }
  }
}

// The poll() timeout for a wait of at most waitMs (-1 = no limit), shortened to the moment
// a pending escape sequence ends.
int WaitTimeout(int waitMs, int64_t nowMs, bool keyboard) {
  int64_t deadline = keyboard ? KeyDecoderDeadline(Terminal.Keys) : -1;
  if (deadline < 0) return waitMs;
  int64_t untilDeadline = deadline > nowMs ? deadline - nowMs : 0;
  if (waitMs >= 0 && waitMs < untilDeadline) return waitMs;
  return static_cast<int>(untilDeadline);
}

// One poll() on the keyboard (when it is ours), the serial side's wake descriptor (-1 for
// none) and the Ctrl-Break pipe; decodes what came. False when a signal, a break or a
// hang-up cut the wait short, so that the caller returns and the break is acted on.
bool WaitOnce(bool keyboard, int serialFd, int waitMs) {
  pollfd fds[3];
  int count = 0;
  int keyboardSlot = -1, breakSlot = -1, serialSlot = -1;
  if (keyboard) {
    keyboardSlot = count;
    fds[count++] = {KeyboardFd, POLLIN, 0};
  }
  if (CtrlBreakWakeDescriptor() >= 0) {
    breakSlot = count;
    fds[count++] = {CtrlBreakWakeDescriptor(), POLLIN, 0};
  }
  if (serialFd >= 0) {
    serialSlot = count;
    fds[count++] = {serialFd, POLLIN, 0};
  }
  int ready = poll(fds, static_cast<nfds_t>(count), WaitTimeout(waitMs, MonotonicMs(), keyboard));
  if (ready < 0 && errno == EINTR) return false;
  if (ready < 0) RUNTIME_ERROR(errno);
  int64_t now = MonotonicMs();
  bool goOn = true;
  if (keyboardSlot >= 0 && fds[keyboardSlot].revents != 0) {
    if ((fds[keyboardSlot].revents & POLLNVAL) != 0) RUNTIME_ERROR(EBADF);
    goOn = ReadTerminalBytes(now);
  }
  if (serialSlot >= 0 && fds[serialSlot].revents != 0) {
    char wake[64]; // one read empties the wake descriptor's few bytes
    (void)!read(serialFd, wake, sizeof wake);
  }
  if (keyboard) KeyDecoderTimeout(Terminal.Keys, now, QueueDecodedKey);
  if (breakSlot >= 0 && fds[breakSlot].revents != 0) goOn = false;
  return goOn;
}

// The terminal at most every LookIntervalMs, and there the bounded-rate drawing; out of
// line, so that the key test of every turn stays a count and a compare.
[[gnu::noinline]] void LookAtTerminalNow() {
  TerminalRecord& t = Terminal;
  t.CallsSinceClock = 0;
  int64_t now = MonotonicMs();
  if (now - t.LastLookMs < LookIntervalMs) return;
  t.LastLookMs = now;
  pollfd keyboard = {KeyboardFd, POLLIN, 0};
  if (poll(&keyboard, 1, 0) > 0) ReadTerminalBytes(now);
  KeyDecoderTimeout(t.Keys, now, QueueDecodedKey);
  RenderScreen(false);
}

// The cheap key test of every main-loop turn: the clock every CallsPerClockRead calls.
void LookAtTerminal() {
  if (++Terminal.CallsSinceClock >= CallsPerClockRead) LookAtTerminalNow();
}

// Draws the screen, then waits until a key comes or timeoutMs (-1: no limit) is over.
[[gnu::noinline]] void WaitForKey(int timeoutMs) {
  TerminalRecord& t = Terminal;
  RenderScreen(true);
  uint32_t before = t.CodesDecoded;
  int64_t end = MonotonicMs() + timeoutMs;
  while (t.CodesDecoded == before) {
    int waitMs = -1;
    if (timeoutMs > 0) {
      int64_t left = end - MonotonicMs();
      if (left <= 0) return;
      waitMs = static_cast<int>(left);
    }
    if (!WaitOnce(true, -1, waitMs)) return;
  }
}

// The console tap while the terminal is handed over: writes go out as plain text.
void WriteHandedOver(uint8_t c) {
  char bytes[MB_LEN_MAX];
  int count = 1;
  bytes[0] = static_cast<char>(c);
  // The line controls and the bell act on the terminal; every other byte is its glyph, in
  // the locale's set, else as ASCII.
  if (c != '\r' && c != '\n' && c != '\b' && c != 7) {
    if (Terminal.Utf8)
      count = EncodePcGlyphUtf8(c, bytes);
    else if ((count = EncodePcGlyphForLocale(c, bytes)) == 0)
      bytes[count++] = PcGlyphAscii(c);
  }
  WriteToTerminal(bytes, static_cast<size_t>(count));
}

void ClearHandedOverScreen() {
  if (!WriteCapability(Capability("clear"))) RUNTIME_ERROR(errno);
}

} // namespace

void InitTerminalConsole() {
  TerminalRecord& t = Terminal;
  if (t.Active) return;
  ResetConsoleModel();
  if (!isatty(KeyboardFd) || !isatty(STDOUT_FILENO)) RUNTIME_ERROR(ENOTTY);
  if (tcgetattr(KeyboardFd, &t.Original) != 0) RUNTIME_ERROR(errno);
  t.Utf8 = UseLocaleCharacters();
  RefuseTerminalThatCannotServe();
  t.Keys = {};
  t.Keys.EscapeDelayMs = EscapeDelayFromText(std::getenv("ESCDELAY"));
  // Our own SIGWINCH handler, set before newterm so that ncurses leaves the signal to us;
  // it restarts system calls, while a waiting poll() still returns to redraw.
  struct sigaction resize {};
  resize.sa_handler = OnResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, &t.PreviousResize);
  t.OutputFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (t.OutputFd < 0) RUNTIME_ERROR(errno);
  t.Output = fdopen(t.OutputFd, "w");
  if (t.Output == nullptr) RUNTIME_ERROR(errno);
  if (newterm(nullptr, t.Output, stdin) == nullptr)
    RUNTIME_ERROR(ENOTTY); // no terminal description for TERM
  t.Active = true;
  TerminalKeyPoll = PollTerminalKeys;
  StayOnNormalScreen();
  raw();
  noecho();
  nonl();
  typeahead(-1);       // a drawing must never stop halfway because a key is waiting
  idlok(stdscr, TRUE); // lets ncurses scroll the monitor window instead of repainting it
  SetRawKeyboard();
  TakeKeysTypedMeanwhile(); // typed ahead while the program was being started
  def_prog_mode();
  NoteTerminalSize(LINES, COLS);
  StartRenderer(t.Utf8);
  RenderScreen(true);
}

void RestoreTerminal() {
  TerminalRecord& t = Terminal;
  if (!t.Active) return;
  bool handedOver = t.HandedOver;
  if (!handedOver) {
    RenderScreen(true);
    endwin(); // the modes as found at the start, the cursor on the bottom line
  }
  t.Active = false;
  TerminalKeyPoll = nullptr;
  t.HandedOver = false;
  t.Lent = false;
  ConsoleTap = {};
  if (!handedOver) PlaceTerminalCursorAtModel();
  tcsetattr(KeyboardFd, TCSANOW, &t.Original); // a terminal that went away cannot take it
  sigaction(SIGWINCH, &t.PreviousResize, nullptr);
  if (t.WasSmall)
    std::fprintf(stderr,
                 "The terminal was smaller than %d columns by %d rows; part of the "
                 "screen was not shown.\n",
                 ScreenColumns, ScreenRows);
}

void RenderScreen(bool force) {
  TerminalRecord& t = Terminal;
  if (!t.Active || t.HandedOver) return;
  if (ResizePending) ApplyResize();
  if (!RendererBehind()) return;
  int64_t now = MonotonicMs();
  if (!force && now - t.LastRenderMs < RenderIntervalMs) return;
  DrawConsoleModel();
  t.LastRenderMs = now;
}

void PollTerminalKeys(int timeoutMs) {
  TerminalRecord& t = Terminal;
  if (!t.Active || t.Lent) return;
  if (timeoutMs == 0)
    LookAtTerminal();
  else
    WaitForKey(timeoutMs);
}

void IdleWait(int serialWakeDescriptor, bool lineBusy) {
  TerminalRecord& t = Terminal;
  if (!t.Active || t.HandedOver) {
    WaitOnce(false, serialWakeDescriptor, HeadlessWaitMs);
    return;
  }
  if (lineBusy && RendererBehind()) {
    const int64_t sinceDrawn = MonotonicMs() - t.LastRenderMs;
    if (sinceDrawn < RenderIntervalMs) {
      WaitOnce(true, serialWakeDescriptor, static_cast<int>(RenderIntervalMs - sinceDrawn));
      return;
    }
  }
  RenderScreen(true);
  WaitOnce(true, serialWakeDescriptor, -1);
}

void HandTerminalToChild() {
  TerminalRecord& t = Terminal;
  if (!t.Active || t.HandedOver) return;
  RenderScreen(true);
  def_prog_mode();
  endwin(); // the terminal's own modes, as found at the start, for a moment
  PlaceTerminalCursorAtModel();
  SetRawKeyboard(); // the prompt line is read through the key path, as every other key
  t.HandedOver = true;
  ConsoleTap = {WriteHandedOver, ClearHandedOverScreen};
}

void TakeTerminalFromChild() {
  TerminalRecord& t = Terminal;
  if (!t.Active || !t.HandedOver) return;
  t.HandedOver = false;
  ConsoleTap = {};
  reset_prog_mode();
  UndoChildTerminalChanges();
  ResizePending = 1; // the terminal may have changed its size meanwhile
  RedrawWholeScreen();
  RenderScreen(true);
}

void LendTerminalToCommand() {
  TerminalRecord& t = Terminal;
  if (!t.Active || !t.HandedOver || t.Lent) return;
  ResetKeyDecoder(); // the rest of a sequence begun now is the command's
  tcsetattr(KeyboardFd, TCSANOW, &t.Original);
  t.Lent = true;
}

void TakeTerminalFromCommand() {
  TerminalRecord& t = Terminal;
  if (!t.Active || !t.Lent) return;
  t.Lent = false;
  SetRawKeyboard();
  UndoCommandTerminalChanges();
  TakeKeysTypedMeanwhile();
}

bool TerminalHandedOver() {
  return Terminal.HandedOver;
}
