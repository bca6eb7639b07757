// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's keys and the modes they start.
#pragma once

void DispatchKey();
void StartCaptureMode();
void StartTelemetryMode();
void QuitDialog();
