// The program-wide state that the subsystems share: port settings, mode flags, the
// capture set and the byte being decoded. Every item is created before start-up and
// lives until the end; nothing here is allocated while running.
#pragma once

#include <cstdint>

#include "platform/text.h"
#include "platform/text_file.h"

struct PortSettingsRecord {
  uint8_t PortNumber = 1;  // COM port, 1..4
  int32_t BaudRate = 9600; // bit/s as typed; the driver maps rates it has no divisor for
  char Parity = 'N';       // N, O, E, M, S in either case; any other letter is no parity
  uint8_t DataBits = 8;    // 5..8 programmed as such, anything else as 8
  uint8_t StopBits = 1;    // 2 is two stop bits, anything else one
};
extern PortSettingsRecord PortSettings;

// The decoder echoes an LF after every CR of a frame's text.
constexpr bool EchoLfAfterCr = true;

extern bool QuitRequested;   // ends the main loop at the end of its turn
extern bool TelemetryView;   // telemetry decode mode: no monitor output, pages instead
extern bool ReplayActive;    // a stored dump feeds the decoder instead of the port
extern bool ReplayAbort;     // the running replay is to stop
extern uint16_t LastKeyCode; // last code read by DispatchKey
extern bool NameRejected;    // the last capture or replay name was refused
extern Text CaptureBaseName; // base file name typed by the operator, extension cut off
extern Text PortArgument;    // the first command-line parameter

struct CaptureSetRecord {
  bool RawOn = false;     // RawFile is open
  bool AscOn = false;     // AscFile is open
  bool TlmOn = false;     // each telemetry page is appended to TlmFileName
  bool WodOn = false;     // WodFile is open
  TextFile RawFile;       // every byte decoded, unchanged
  TextFile TimFile;       // beside RawFile: the .RAW offset and UTC moment of each monitor line
  uint64_t RawLength = 0; // bytes in the .RAW file, those buffered included
  TextFile AscFile;       // monitor lines and frame text, CR LF
  TextFile WodFile;       // whole-orbit-data records and the closing line
  Text TlmFileName;       // CaptureBaseName + ".TLM", opened and closed for each page
};
extern CaptureSetRecord CaptureSet;

extern uint8_t CurrentByte; // the byte being decoded

// The end of any mode: the monitor screen drawn afresh, the captures closed (the .WOD
// one after its closing line), the telemetry view off. TlmOn is left as it is.
void EndMode();
