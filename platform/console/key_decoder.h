// Terminal key bytes to PC key codes: ordinary bytes pass as themselves, escape sequences
// of the common terminal families become an extended key (0, then the scan code), and a
// lone Esc becomes 27 once the escape delay has passed. A pure function of bytes and time.
#pragma once

#include <cstdint>

constexpr int DefaultEscapeDelayMs = 25; // ESCDELAY when the environment does not say
constexpr int KeySequenceMax = 8;        // longest escape sequence the table holds, and more

struct KeyDecoderState {
  uint8_t Pending[KeySequenceMax]{}; // an escape sequence begun, Pending[0] is always Esc
  int PendingLength = 0;             // 0 = none begun
  bool Discarding = false;           // inside an unknown CSI sequence, dropped to its final byte
  int64_t LastByteMs = 0;            // time of the latest byte of the pending or dropped sequence
  int EscapeDelayMs = DefaultEscapeDelayMs; // how long a sequence waits for its next byte
};

// Receives the decoded key codes in order: an extended key is two calls, 0 then its scan code.
using KeyCodeSink = void (*)(uint8_t code);

void KeyDecoderFeed(KeyDecoderState& state, uint8_t byte, int64_t nowMs, KeyCodeSink emit);
// Ends a sequence that waited the escape delay: a lone Esc is 27, Esc O is Alt-O, the rest
// is dropped.
void KeyDecoderTimeout(KeyDecoderState& state, int64_t nowMs, KeyCodeSink emit);
// When KeyDecoderTimeout has work to do (milliseconds, same clock), -1 for never.
int64_t KeyDecoderDeadline(const KeyDecoderState& state);
// ESCDELAY's text in milliseconds; a missing or malformed value gives the default.
int EscapeDelayFromText(const char* text);

// The scan codes the decoder gives, as the PC keyboard has them.
namespace ScanCode {
constexpr uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66, F9 = 67,
                  F10 = 68, F11 = 133, F12 = 134;
constexpr uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80,
                  PgDn = 81, Ins = 82, Del = 83;
constexpr uint8_t ShiftTab = 15;
constexpr uint8_t CtrlAt = 3; // Ctrl-@ (Ctrl-2): the terminal's NUL byte
} // namespace ScanCode

// The PC scan code of Alt with a letter (either case), 0 for a byte that is no letter.
uint8_t AltLetterScanCode(uint8_t letter);
