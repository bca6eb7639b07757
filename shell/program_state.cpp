// SPDX-License-Identifier: GPL-3.0-or-later
// Definitions of the shell's program-wide state, with their initial values.
#include "shell/program_state.h"

bool QuitRequested = false;
uint16_t LastKeyCode = 0;
bool NameRejected = false;
Text CaptureBaseName;
Text PortArgument;
