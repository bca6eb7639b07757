// SPDX-License-Identifier: GPL-3.0-or-later
// Any terminal byte stream, with any timing, through the key decoder: every extended key
// comes as 0 and a non-zero scan code, a sequence never outgrows its buffer, and the
// escape delay always ends what is pending.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/console/key_decoder.h"

namespace {

// The codes of one input: a 0 must be followed at once by its scan code.
bool AwaitingScan = false;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "key decoder invariant broken: %s\n", what);
  abort();
}

void Collect(uint8_t code) {
  if (AwaitingScan) {
    if (code == 0) Fail("an extended key with scan code 0");
    AwaitingScan = false;
  } else if (code == 0) {
    AwaitingScan = true;
  }
}

void CheckState(const KeyDecoderState& s) {
  if (AwaitingScan) Fail("an extended key cut after its 0");
  if (s.PendingLength < 0 || s.PendingLength > KeySequenceMax) Fail("pending length");
  if (s.PendingLength > 0 && s.Pending[0] != 0x1B) Fail("a pending sequence without Esc");
  int64_t deadline = KeyDecoderDeadline(s);
  if (deadline >= 0 && deadline < s.LastByteMs) Fail("deadline before the last byte");
}

} // namespace

// Input: [0] the escape delay (0..255 ms), then pairs of a byte and the milliseconds
// since the one before; a pair whose time has bit 7 set first runs the timeout check
// at that time, as the idle wait does, without a byte when its byte is 0xFF.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  KeyDecoderState state;
  state.EscapeDelayMs = data[0];
  AwaitingScan = false;
  int64_t now = 1000;
  for (size_t at = 1; at < size; at += 2) {
    uint8_t byte = data[at];
    uint8_t gap = at + 1 < size ? data[at + 1] : 0;
    now += gap & 0x7F;
    if (gap & 0x80) {
      KeyDecoderTimeout(state, now, Collect);
      CheckState(state);
      int64_t deadline = KeyDecoderDeadline(state);
      if (deadline >= 0 && deadline <= now) Fail("a timeout left work that is due");
      if (byte == 0xFF) continue;
    }
    KeyDecoderFeed(state, byte, now, Collect);
    CheckState(state);
  }
  // However the input ended, the delay ends what is pending.
  int64_t deadline = KeyDecoderDeadline(state);
  if (deadline >= 0) {
    KeyDecoderTimeout(state, deadline, Collect);
    CheckState(state);
    if (KeyDecoderDeadline(state) >= 0) Fail("still pending after the delay");
  }

  // ESCDELAY's text: the value is the default or within 0..10000.
  char text[16] = {};
  for (size_t i = 0; i + 1 < sizeof text && i < size; ++i) text[i] = static_cast<char>(data[i]);
  int delay = EscapeDelayFromText(text);
  if (delay < 0 || delay > 10000) Fail("escape delay out of range");
  return 0;
}
