// SPDX-License-Identifier: GPL-3.0-or-later
// terminfo beside ncurses: whether the terminal that TERM names can carry the full
// screen, and capability strings as the terminal takes them.
#pragma once

#include <cstddef>

// Stops with the run-time error 025 (ENOTTY) after one line on stderr that says what is
// wrong and what would serve, when TERM is unset or empty, unknown to terminfo, or a
// terminal that cannot place the cursor (dumb).
void RefuseTerminalThatCannotServe();
// The bytes tputs makes of a capability string, into out (at most capacity): its padding
// ("$<50>") becomes what the terminal needs, pad bytes or nothing, never text.
size_t ExpandCapability(const char* value, char* out, size_t capacity);
