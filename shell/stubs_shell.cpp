// STUB
#include "shell/capture_prompts.h"
#include "shell/commands.h"
#include "shell/dos_shell.h"
#include "shell/port_argument.h"
#include "shell/screens.h"
// Gives the shell's operations empty bodies, so that callers link and each call returns at once
// with nothing parsed, drawn or asked and the shared state untouched.
void ParsePortArgument() {}
void DrawStatusFrame() {}
void OpenMonitorWindow() {}
void DrawMainScreen() {}
void ShowTitle() {}
void ShowClosingBanner() {}
void DispatchKey() {}
void StartCaptureMode() {}
void StartTelemetryMode() {}
void QuitDialog() {}
void AskRawCapture() {}
void CheckCaptureName() {}
void AskAscCapture() {}
void AskTlmCapture() {}
void AskWodCapture() {}
void DosShell() {}
