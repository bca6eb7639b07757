// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard: the type-ahead queue, the key reads and the line editor. The model is
// written for the echo; the terminal is asked for keys only when the queue is empty.
#include "platform/console/keyboard.h"

#include "platform/console/console.h"

namespace {

constexpr int KeyQueueSize = 256;

struct KeyQueueRecord {
  uint8_t Codes[KeyQueueSize]; // a ring of key codes
  int Head = 0;                // next code to read
  int Tail = 0;                // next free slot; Head == Tail is empty
};
KeyQueueRecord KeyQueue;

bool QueueEmpty() {
  return KeyQueue.Head == KeyQueue.Tail;
}

} // namespace

void (*TerminalKeyPoll)(int timeoutMs) = nullptr;

void QueueKeyCode(uint8_t code) {
  KeyQueueRecord& q = KeyQueue;
  int next = (q.Tail + 1) % KeyQueueSize;
  if (next == q.Head) return; // a full type-ahead buffer drops the key, as the PC's beeps
  q.Codes[q.Tail] = code;
  q.Tail = next;
}

void PushKeyCodes(std::string_view codes) {
  for (char code : codes) QueueKeyCode(static_cast<uint8_t>(code));
}

bool KeyWaiting() {
  CheckCtrlBreak();
  if (!QueueEmpty()) return true;
  if (TerminalKeyPoll != nullptr) TerminalKeyPoll(0);
  return !QueueEmpty();
}

uint8_t ReadKey() {
  CheckCtrlBreak();
  while (QueueEmpty()) {
    if (TerminalKeyPoll == nullptr) return KeyCode::Enter; // headless: an empty queue answers it
    TerminalKeyPoll(-1);                                   // draws the screen first, then waits
    CheckCtrlBreak();
  }
  KeyQueueRecord& q = KeyQueue;
  uint8_t code = q.Codes[q.Head];
  q.Head = (q.Head + 1) % KeyQueueSize;
  return code;
}

void WaitKey() {
  if (ReadKey() == 0) ReadKey();
}

uint16_t ReadKeyCode() {
  uint8_t code = ReadKey();
  if (code != 0) return code;
  return ExtendedKeyCode(ReadKey());
}

void ReadLine(Text& line, int maxLength) {
  constexpr int ConsoleLineLimit = 126;
  int limit = maxLength < ConsoleLineLimit ? maxLength : ConsoleLineLimit;
  Clear(line);
  for (;;) {
    uint8_t code = ReadKey();
    if (code == 0) { // extended keys do not edit the line here
      ReadKey();
      continue;
    }
    if (code == KeyCode::Enter) break;
    if (code == KeyCode::Backspace) {
      if (line.Length > 0) {
        --line.Length;
        WriteText("\b \b");
      }
    } else if (code == KeyCode::Esc) {
      while (line.Length > 0) {
        --line.Length;
        WriteText("\b \b");
      }
    } else if (code >= 32 && line.Length < limit) {
      AppendChar(line, static_cast<char>(code));
      WriteChar(code);
    }
  }
  WriteLineEnd();
}

void InitHeadlessConsole() {
  ResetConsoleModel();
  KeyQueue.Head = KeyQueue.Tail = 0;
}
