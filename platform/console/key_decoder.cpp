// SPDX-License-Identifier: GPL-3.0-or-later
// The key decoder: a table of escape sequences grouped by terminal family, the partial-match
// rule (a proper prefix of a table entry waits for more), and the escape delay for a lone Esc.
// Unknown sequences are dropped whole, never handed on as stray letters.
#include "platform/console/key_decoder.h"

#include <cstdlib>
#include <string_view>

namespace {

constexpr uint8_t Esc = 0x1B;
constexpr uint8_t TerminalDelete = 0x7F; // what the terminal's Backspace key sends
constexpr uint8_t Backspace = 0x08;

struct KeySequence {
  std::string_view Bytes; // as the terminal sends it, Esc first
  uint8_t Scan;           // the PC scan code it stands for
};

using namespace ScanCode;

constexpr KeySequence KeySequences[] = {
    // xterm and VT220, CSI forms (normal cursor-key mode)
    {"\x1b[A", Up},
    {"\x1b[B", Down},
    {"\x1b[C", Right},
    {"\x1b[D", Left},
    {"\x1b[H", Home},
    {"\x1b[F", End},
    {"\x1b[Z", ShiftTab},
    {"\x1b[2~", Ins},
    {"\x1b[3~", Del},
    {"\x1b[5~", PgUp},
    {"\x1b[6~", PgDn},
    {"\x1b[15~", F5},
    {"\x1b[17~", F6},
    {"\x1b[18~", F7},
    {"\x1b[19~", F8},
    {"\x1b[20~", F9},
    {"\x1b[21~", F10},
    {"\x1b[23~", F11},
    {"\x1b[24~", F12},
    // xterm SS3 forms: F1-F4, and the cursor keys in application cursor-key mode
    {"\x1bOP", F1},
    {"\x1bOQ", F2},
    {"\x1bOR", F3},
    {"\x1bOS", F4},
    {"\x1bOA", Up},
    {"\x1bOB", Down},
    {"\x1bOC", Right},
    {"\x1bOD", Left},
    {"\x1bOH", Home},
    {"\x1bOF", End},
    // Linux console, screen and tmux: VT220 editing keys, the console's own F1-F5
    {"\x1b[1~", Home},
    {"\x1b[4~", End},
    {"\x1b[[A", F1},
    {"\x1b[[B", F2},
    {"\x1b[[C", F3},
    {"\x1b[[D", F4},
    {"\x1b[[E", F5},
    // rxvt: F1-F4 and Home/End as VT220 numbered keys
    {"\x1b[11~", F1},
    {"\x1b[12~", F2},
    {"\x1b[13~", F3},
    {"\x1b[14~", F4},
    {"\x1b[7~", Home},
    {"\x1b[8~", End},
};

// The partial-match rule needs that no entry is the beginning of another, and the pending
// buffer must hold every entry.
consteval bool TableIsPrefixFree() {
  for (const KeySequence& a : KeySequences) {
    if (a.Bytes.size() > KeySequenceMax || a.Bytes.size() < 3 || a.Bytes[0] != Esc) return false;
    for (const KeySequence& b : KeySequences)
      if (&a != &b && b.Bytes.substr(0, a.Bytes.size()) == a.Bytes) return false;
  }
  return true;
}
static_assert(TableIsPrefixFree(), "a key sequence is a prefix of another, or too long");

bool IsCsiFinal(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}
bool IsCsiBody(uint8_t b) {
  return b >= 0x20 && b <= 0x3F;
} // parameters and intermediates

void EmitExtended(uint8_t scan, KeyCodeSink emit) {
  emit(0);
  emit(scan);
}

void EmitOrdinary(uint8_t byte, KeyCodeSink emit) {
  if (byte == TerminalDelete)
    emit(Backspace);
  else if (byte == 0)
    EmitExtended(CtrlAt, emit); // a bare 0 would swallow the next key
  else
    emit(byte);
}

void StartSequence(KeyDecoderState& s, int64_t nowMs) {
  s.Pending[0] = Esc;
  s.PendingLength = 1;
  s.LastByteMs = nowMs;
}

// A sequence that gets no more bytes: a lone Esc is the Esc key, Esc and a letter (only
// Esc O can still be waiting) is Alt with it, anything else is dropped.
void FinishPending(KeyDecoderState& s, KeyCodeSink emit) {
  int length = s.PendingLength;
  s.PendingLength = 0;
  if (length == 1)
    emit(Esc);
  else if (length == 2 && AltLetterScanCode(s.Pending[1]) != 0)
    EmitExtended(AltLetterScanCode(s.Pending[1]), emit);
}

// Looks at the pending bytes after one more arrived: a whole entry, the beginning of one,
// an Alt combination, or something unknown that goes whole (a CSI or SS3 sequence with
// parameters up to its final byte).
void ClassifyPending(KeyDecoderState& s, KeyCodeSink emit) {
  std::string_view pending(reinterpret_cast<const char*>(s.Pending), s.PendingLength);
  bool isPrefix = false;
  for (const KeySequence& k : KeySequences) {
    if (k.Bytes == pending) {
      s.PendingLength = 0;
      EmitExtended(k.Scan, emit);
      return;
    }
    if (k.Bytes.substr(0, pending.size()) == pending) isPrefix = true;
  }
  if (isPrefix) return;
  uint8_t last = s.Pending[s.PendingLength - 1];
  s.PendingLength = 0;
  if (pending.size() == 2) {
    if (AltLetterScanCode(last) != 0) EmitExtended(AltLetterScanCode(last), emit);
    return; // Alt with anything else is no key of the PC's
  }
  if ((pending[1] == '[' || pending[1] == 'O') && IsCsiBody(last)) s.Discarding = true;
}

} // namespace

void KeyDecoderFeed(KeyDecoderState& s, uint8_t byte, int64_t nowMs, KeyCodeSink emit) {
  KeyDecoderTimeout(s, nowMs, emit); // a sequence that waited out the delay ended before this byte
  if (s.Discarding) {
    s.Discarding = IsCsiBody(byte);
    s.LastByteMs = nowMs;
    if (IsCsiBody(byte) || IsCsiFinal(byte)) return;
    // any other byte cannot belong to the sequence: it is a key of its own
  }
  if (byte == Esc) { // an Esc always begins a new sequence and ends one that was waiting
    if (s.PendingLength > 0) FinishPending(s, emit);
    StartSequence(s, nowMs);
    return;
  }
  if (s.PendingLength == 0) {
    EmitOrdinary(byte, emit);
    return;
  }
  if (s.PendingLength >= 2 && !IsCsiBody(byte) && !IsCsiFinal(byte)) {
    s.PendingLength = 0; // a control byte breaks the sequence off and is a key of its own
    EmitOrdinary(byte, emit);
    return;
  }
  s.Pending[s.PendingLength++] = byte;
  s.LastByteMs = nowMs;
  ClassifyPending(s, emit);
}

void KeyDecoderTimeout(KeyDecoderState& s, int64_t nowMs, KeyCodeSink emit) {
  int64_t deadline = KeyDecoderDeadline(s);
  if (deadline < 0 || nowMs < deadline) return;
  s.Discarding = false;
  FinishPending(s, emit);
}

int64_t KeyDecoderDeadline(const KeyDecoderState& s) {
  if (s.PendingLength == 0 && !s.Discarding) return -1;
  return s.LastByteMs + s.EscapeDelayMs;
}

int EscapeDelayFromText(const char* text) {
  if (text == nullptr || *text == '\0') return DefaultEscapeDelayMs;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 10000) return DefaultEscapeDelayMs;
  return static_cast<int>(value);
}
