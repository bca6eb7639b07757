// SPDX-License-Identifier: GPL-3.0-or-later
// Which mode the decoder and the collectors run in: the telemetry view and the replay.
// The shell's commands set them; the decoder, the collectors and the page read them.
#pragma once

extern bool TelemetryView; // telemetry decode mode: no monitor output, pages instead
extern bool ReplayActive;  // a stored dump feeds the decoder instead of the port
extern bool ReplayAbort;   // the running replay is to stop
