// SPDX-License-Identifier: GPL-3.0-or-later
// Terminal bytes to PC key codes: a sequence of every terminal family, the escape delay
// for a lone Esc, sequences split across reads, and Alt with a letter.
#include "platform/console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// File-wide because KeyCodeSink is a plain function pointer and carries no context. The codes add
// up across calls, so each test that feeds a decoder clears it first, or an earlier case's codes
// would show up in its result.
std::string Codes; // what the decoder emitted, one char per code
void Collect(uint8_t code) {
  Codes.push_back(static_cast<char>(code));
}

// The zero is built by count, since a string made from the literal "\0" would stop at the
// terminator and come out empty. Extended(61) is therefore two chars, 0 and then 61.
std::string Extended(uint8_t scan) {
  return std::string(1, '\0') + static_cast<char>(scan);
}

// Feeds all bytes at once at time 0, then lets the escape delay pass.
std::string DecodeAll(const std::string& bytes) {
  Codes.clear();
  KeyDecoderState state;
  // The cast matters where char is signed: E9h would be negative there, and it has to reach the
  // decoder as 233.
  for (char b : bytes) KeyDecoderFeed(state, static_cast<uint8_t>(b), 0, Collect);
  // 1000 ms is far past the default delay of 25, so a sequence still pending from time 0 is
  // settled here: "\x1b" gives 27, while "\x1b[" gives nothing.
  KeyDecoderTimeout(state, 1000, Collect);
  return Codes;
}

// Some literals are split after "\x1b" because a hex escape takes in every hex digit that follows:
// "\x1bc" would be read as one number, not as Esc and c. Letters such as q or O end the escape by
// themselves.
TEST(KeyDecoder, SequencesOfEveryFamily) {
  using namespace ScanCode;
  // Codes in this struct is the expected result; the decoder's output goes to the file-wide string
  // of the same name.
  struct Case {
    const char* Name;
    std::string Bytes;
    std::string Codes;
  } cases[] = {
      {"xterm F3 (SS3)", "\x1bOR", Extended(61)},
      {"xterm F1", "\x1bOP", Extended(59)},
      {"xterm F4", "\x1bOS", Extended(62)},
      {"xterm F5", "\x1b[15~", Extended(63)},
      {"xterm F9", "\x1b[20~", Extended(67)},
      {"xterm F10", "\x1b[21~", Extended(68)},
      {"xterm F11", "\x1b[23~", Extended(133)},
      {"xterm F12", "\x1b[24~", Extended(134)},
      {"xterm Up", "\x1b[A", Extended(72)},
      {"xterm Down", "\x1b[B", Extended(80)},
      {"xterm Right", "\x1b[C", Extended(77)},
      {"xterm Left", "\x1b[D", Extended(75)},
      {"xterm Home", "\x1b[H", Extended(71)},
      {"xterm End", "\x1b[F", Extended(79)},
      {"application cursor Up", "\x1bOA", Extended(72)},
      {"application Home", "\x1bOH", Extended(71)},
      {"VT220 Insert", "\x1b[2~", Extended(82)},
      {"VT220 Delete", "\x1b[3~", Extended(83)},
      {"VT220 PgUp", "\x1b[5~", Extended(73)},
      {"VT220 PgDn", "\x1b[6~", Extended(81)},
      {"Linux/tmux Home", "\x1b[1~", Extended(71)},
      {"Linux/tmux End", "\x1b[4~", Extended(79)},
      {"Linux console F1", "\x1b[[A", Extended(59)},
      {"Linux console F3", "\x1b[[C", Extended(61)},
      {"Linux console F5", "\x1b[[E", Extended(63)},
      {"rxvt F2", "\x1b[12~", Extended(60)},
      {"rxvt Home", "\x1b[7~", Extended(71)},
      {"rxvt End", "\x1b[8~", Extended(79)},
      {"Shift-Tab", "\x1b[Z", Extended(15)},
      {"Alt-C",
       "\x1b"
       "c",
       Extended(46)},
      {"Alt-C upper case",
       "\x1b"
       "C",
       Extended(46)},
      {"Alt-Q", "\x1bq", Extended(16)},
      {"Alt-P", "\x1bp", Extended(25)},
      {"Alt-A",
       "\x1b"
       "a",
       Extended(30)},
      {"Alt-L", "\x1bl", Extended(38)},
      {"Alt-Z", "\x1bz", Extended(44)},
      {"Alt-M", "\x1bm", Extended(50)},
      {"Alt-O after the delay", "\x1bO", Extended(24)},
      {"ordinary letters", "aD", "aD"},
      {"Enter is CR", "\r", "\r"},
      {"Ctrl-C is code 3", "\x03", "\x03"},
      {"DEL is Backspace", "\x7f", "\b"},
      {"NUL is Ctrl-@, not a lone 0", std::string(1, '\0'), Extended(3)},
      {"high bytes pass", "\xe9", "\xe9"},
      {"lone Esc", "\x1b", "\x1b"},
      {"two Escs", "\x1b\x1b", "\x1b\x1b"},
      {"Esc then F3", "\x1b\x1bOR", "\x1b" + Extended(61)},
      {"keys in a row", "\x1b[A\x1b[Bx", Extended(72) + Extended(80) + "x"},
      {"unknown CSI dropped whole", "\x1b[1;5Ax", "x"},
      {"unknown long CSI dropped whole", "\x1b[123456789;12345~y", "y"},
      {"unknown SS3 dropped", "\x1bOzq", "q"},
      {"SS3 with parameters dropped whole", "\x1bO5Pq", "q"},
      {"Esc [ after the delay is no key", "\x1b[", ""},
      {"unfinished CSI dropped after the delay", "\x1b[1", ""},
      {"Alt with a digit is no key",
       "\x1b"
       "1z",
       "z"},
      {"Linux console unknown", "\x1b[[Zk", "k"},
      {"a control byte breaks a sequence off", "\x1b[1\r", "\r"},
      {"an Esc inside a dropped sequence starts anew", "\x1b[12\x1bOR", Extended(61)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Comparing std::string counts embedded zeros, so a missing or surplus 0 before a scan code
    // fails the case.
    EXPECT_EQ(DecodeAll(c.Bytes), c.Codes);
  }
}

// The byte comes at 100 with a delay of 25, so the deadline is 125. At 124 nothing may come out;
// at exactly 125 the wait is over, and with nothing pending the deadline returns to -1.
TEST(KeyDecoder, LoneEscWaitsForTheDelay) {
  Codes.clear();
  KeyDecoderState state;
  state.EscapeDelayMs = 25;
  KeyDecoderFeed(state, 0x1B, 100, Collect);
  EXPECT_EQ(KeyDecoderDeadline(state), 125);
  KeyDecoderTimeout(state, 124, Collect);
  EXPECT_EQ(Codes, "");
  KeyDecoderTimeout(state, 125, Collect);
  EXPECT_EQ(Codes, "\x1b");
  EXPECT_EQ(KeyDecoderDeadline(state), -1);
}

// The letter's own time decides, even if KeyDecoderTimeout was never called. At 24 ms it still
// joins the Esc as Alt-X, scan code 44 + 1 = 45; at 25 the Esc comes out first and x follows as an
// ordinary key.
TEST(KeyDecoder, LetterAfterTheDelayIsEscThenTheLetter) {
  struct Case {
    const char* Name;
    int64_t LetterAtMs;
    std::string Codes;
  } cases[] = {
      {"within the delay: Alt-X", 24, Extended(45)},
      {"after the delay: Esc, x", 25, "\x1bx"},
      {"long after: Esc, x", 5000, "\x1bx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Codes.clear();
    KeyDecoderState state;
    KeyDecoderFeed(state, 0x1B, 0, Collect);
    KeyDecoderFeed(state, 'x', c.LetterAtMs, Collect); // no timeout call in between
    EXPECT_EQ(Codes, c.Codes);
  }
}

// The delay runs from the latest byte, not from the Esc: the timeout at 20 is only 10 ms after
// '[', and '~' completes F10 although it comes 40 ms after the Esc.
TEST(KeyDecoder, SequenceSplitAcrossReadsWithinTheDelay) {
  Codes.clear();
  KeyDecoderState state;
  KeyDecoderFeed(state, 0x1B, 0, Collect);
  KeyDecoderFeed(state, '[', 10, Collect);
  KeyDecoderTimeout(state, 20, Collect);
  KeyDecoderFeed(state, '2', 20, Collect);
  KeyDecoderFeed(state, '1', 30, Collect);
  KeyDecoderFeed(state, '~', 40, Collect);
  EXPECT_EQ(Codes, Extended(68));
}

TEST(KeyDecoder, DroppedSequenceEndsAfterTheDelay) {
  // A CSI whose final byte never comes must not swallow the keys typed later.
  Codes.clear();
  KeyDecoderState state;
  for (char b : std::string("\x1b[12;")) KeyDecoderFeed(state, static_cast<uint8_t>(b), 0, Collect);
  // Without the delay having passed, 'A' would be taken as the final byte of the CSI and vanish
  // with it.
  KeyDecoderTimeout(state, 100, Collect);
  KeyDecoderFeed(state, 'A', 200, Collect);
  EXPECT_EQ(Codes, "A");
}

// The text must be a number as a whole, so "12ms" does not count as 12. Zero is a valid delay, and
// nullptr is what getenv gives for an unset variable.
TEST(KeyDecoder, EscapeDelayFromEnvironmentText) {
  EXPECT_EQ(EscapeDelayFromText(nullptr), DefaultEscapeDelayMs);
  EXPECT_EQ(EscapeDelayFromText(""), DefaultEscapeDelayMs);
  EXPECT_EQ(EscapeDelayFromText("100"), 100);
  EXPECT_EQ(EscapeDelayFromText("0"), 0);
  EXPECT_EQ(EscapeDelayFromText("12ms"), DefaultEscapeDelayMs);
  EXPECT_EQ(EscapeDelayFromText("-5"), DefaultEscapeDelayMs);
}

TEST(KeyDecoder, AltLetterScanCodesFollowTheKeyboardRows) {
  // The rows are spelled out here apart from LetterRows, so a slip in that table shows up. Scan
  // codes run on within a row but jump between rows: P is 25, A is 30.
  const char* rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  const int first[] = {16, 30, 44};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; rows[r][i] != '\0'; ++i) {
      SCOPED_TRACE(rows[r][i]);
      EXPECT_EQ(AltLetterScanCode(static_cast<uint8_t>(rows[r][i])), first[r] + i);
      // Adding 32 turns an ASCII capital into its small letter, which must give the same scan
      // code.
      EXPECT_EQ(AltLetterScanCode(static_cast<uint8_t>(rows[r][i] + 32)), first[r] + i);
    }
  EXPECT_EQ(AltLetterScanCode('1'), 0);
  // '[' comes right after 'Z' in ASCII, so it checks the upper edge of the letters.
  EXPECT_EQ(AltLetterScanCode('['), 0);
}

} // namespace
