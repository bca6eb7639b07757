// Definitions of the program-wide state, with their initial values.
#include "shell/program_state.h"

PortSettingsRecord PortSettings;
bool QuitRequested = false;
bool TelemetryView = false;
bool ReplayActive = false;
bool ReplayAbort = false;
uint16_t LastKeyCode = 0;
bool NameRejected = false;
Text CaptureBaseName;
Text PortArgument;
CaptureSetRecord CaptureSet;
uint8_t CurrentByte = 0;
