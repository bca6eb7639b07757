// SPDX-License-Identifier: GPL-3.0-or-later
// Platform start-up: the platform's own exit handler (flush open files, close lines,
// restore the terminal), the console (terminal or headless) and the Ctrl-Break signals.
#pragma once

void InitPlatform(bool useTerminal);
// The same without a terminal, in a file of its own: a program that never has one
// (orvanex-log) links none of the terminal code.
void InitHeadlessPlatform();
