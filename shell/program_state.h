// SPDX-License-Identifier: GPL-3.0-or-later
// The shell's own program-wide state: the quit request, the last key, the capture name
// and the command-line parameter; with it, the records the shell shares with the decoder
// and the collectors. Every item is created before start-up and lives until the end;
// nothing here is allocated while running.
#pragma once

#include <cstdint>

#include "platform/text/text.h"
#include "state/capture_set.h"
#include "state/current_byte.h"
#include "state/end_of_mode.h"
#include "state/mode_flags.h"
#include "state/port_settings.h"

extern bool QuitRequested;   // ends the main loop at the end of its turn
extern uint16_t LastKeyCode; // last code read by DispatchKey
extern bool NameRejected;    // the last capture or replay name was refused
extern Text CaptureBaseName; // base file name typed by the operator, extension cut off
extern Text PortArgument;    // the first command-line parameter
