// SPDX-License-Identifier: GPL-3.0-or-later
// The real terminal behind the console model: ncursesw output of the model with PC
// glyphs and 16 colours, terminal input decoded into PC key codes, the idle wait, and
// handing the terminal to a child program and back.
#pragma once

#include <cstdint>

void InitTerminalConsole(); // takes the terminal; the console then renders to it
void RestoreTerminal();     // gives the terminal back as it was found; idempotent
// Draws what changed in the model. Unless forced, at most every RenderInterval.
void RenderScreen(bool force);
// Takes the bytes the terminal has (waiting up to timeoutMs, 0 = not at all), decodes
// them and queues the key codes (-1 waits until one came; any wait draws the screen
// first). A lone Esc becomes 27 after the escape delay.
void PollTerminalKeys(int timeoutMs);
// The main loop's idle wait: draw, then sleep in one poll() until a key or the serial
// side's wake descriptor (-1 for none) may have something. While more bytes are coming
// (lineBusy) the drawing keeps its bounded rate: the wait then ends when one is due.
void IdleWait(int serialWakeDescriptor, bool lineBusy);
// Around the DOS shell: console writes go to the terminal as plain text through the
// console's tap, so the prompts and the commands' output scroll as at a system prompt,
// while the keys still come through the key path in raw mode; then ours again, redrawn whole.
void HandTerminalToChild();
void TakeTerminalFromChild();
bool TerminalHandedOver();
// Around one command of the shell: the terminal in its own modes, keys and all, then
// raw again. Keys typed ahead that were read before stay in the queue for the next reader.
void LendTerminalToCommand();
void TakeTerminalFromCommand();
