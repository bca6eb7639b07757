// SPDX-License-Identifier: GPL-3.0-or-later
// The mode flags: live monitor mode at start.
#include "state/mode_flags.h"

bool TelemetryView = false;
bool ReplayActive = false;
bool ReplayAbort = false;
