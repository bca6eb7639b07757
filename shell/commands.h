// The operator's keys and the modes they start.
#pragma once

void DispatchKey();
void StartCaptureMode();
void StartTelemetryMode();
void QuitDialog();
