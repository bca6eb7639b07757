// SPDX-License-Identifier: GPL-3.0-or-later
// The program's spine: start-up in its fixed order, the main loop, the shut-down.
#pragma once

[[noreturn]] void RunOrvanex(int argc, char** argv);

// The end of any mode as the shell does it (the main screen drawn afresh, the captures
// closed, the telemetry view off); start-up puts it in the end-of-mode slot.
void EndShellMode();
