// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard: the type-ahead queue of PC key codes that the terminal backend (or a
// test) fills, the key reads that wait for it, and the line editor that echoes into the
// console model. A key code is one byte; an extended key is 0 and then its scan code.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/console/pc_keys.h"
#include "platform/text/text.h"

bool KeyWaiting();      // never waits; looks at the terminal when the queue is empty
uint8_t ReadKey();      // one code; draws the screen and waits for the terminal if need be
void WaitKey();         // any key, ordinary or extended, leaves nothing behind
uint16_t ReadKeyCode(); // 1..255, or ExtendedKeyCode(scan code) for an extended key
// Read a line with echo, ending at Enter: at most 126 characters are taken, BS deletes
// the last one, Esc the whole line. maxLength caps the result further (127 for the shell).
void ReadLine(Text& line, int maxLength = TextCapacity);

void QueueKeyCode(uint8_t code); // the terminal backend's (or a test's) way in
// The terminal's key poll (PollTerminalKeys), put in place by the terminal while it is the
// program's; none without a terminal. Through it the keyboard names no terminal code, so
// a program that never has a terminal links none.
extern void (*TerminalKeyPoll)(int timeoutMs);
void PushKeyCodes(std::string_view codes);

// Headless: keys come from the queue the caller fills; the screen is read back from
// Console. With the queue empty a headless read gets Enter (13), so nothing ever blocks
// a test.
void InitHeadlessConsole();
