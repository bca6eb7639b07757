// SPDX-License-Identifier: GPL-3.0-or-later
// Terminal key bytes to PC key codes: ordinary bytes pass as themselves, escape sequences
// of the common terminal families become an extended key (0, then the scan code), and a
// lone Esc becomes 27 once the escape delay has passed. A pure function of bytes and time.
#pragma once

#include <cstdint>

#include "platform/console/pc_keys.h" // the scan codes it gives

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
