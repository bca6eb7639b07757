// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's keys. Every command runs from any mode; the mode is what the flags and
// the screen show.
#include "shell/commands.h"

#include <cstdio>

#include "monitor/frame_decoder.h"
#include "monitor/monitor_line.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/dos/dos_services.h"
#include "serial/serial_driver.h"
#include "shell/capture_prompts.h"
#include "shell/dos_shell.h"
#include "shell/program_state.h"
#include "shell/replay.h"
#include "shell/screens.h"

namespace {

constexpr int StatusLineLength = 79;

void EndTelemetryView() {
  TelemetryView = false;
}

// The stations heard; after them, once anything was lost or garbled, the counts of it:
// bytes that found the port's ring full, and KISS escapes of neither TFEND nor TFESC.
void ShowHeardList() {
  Text line = MakeText("\r\nMHeard: ");
  Append(line, HeardList);
  WriteText(line);
  WriteLineEnd();
  const uint32_t drops = SerialPorts[PortSettings.PortNumber].RingDrops;
  const uint64_t escapes = DecoderCounts.EscapeErrors;
  if (drops == 0 && escapes == 0) return;
  char counts[80];
  std::snprintf(counts, sizeof counts, "Ring drops: %lu  KISS escape errors: %llu",
                static_cast<unsigned long>(drops), static_cast<unsigned long long>(escapes));
  WriteText(counts);
  WriteLineEnd();
}

struct KeyCommand {
  uint16_t Code; // from ReadKeyCode: 1..255, or an extended key's ExtendedKeyCode
  void (*Command)();
};

constexpr KeyCommand KeyCommands[] = {
    {'C', StartCaptureMode},
    {'c', StartCaptureMode},
    {'T', StartTelemetryMode},
    {'t', StartTelemetryMode},
    {'A', EndMode},
    {'a', EndMode},
    {KeyCode::Esc, EndTelemetryView},
    {'F', ReplayRawDump},
    {'f', ReplayRawDump},
    {ExtendedKeyCode(ScanCode::F3), ShowHeardList},
    {ExtendedKeyCode(AltLetterScanCode('C')), ClearWindow},
    {ExtendedKeyCode(ScanCode::F10), DosShell},
    {'Q', QuitDialog},
    {'q', QuitDialog},
};

// One key read without echo, a lower-case letter taken as upper case.
uint8_t ReadAnswer() {
  uint8_t key = ReadKey();
  return key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 32) : key;
}

} // namespace

void DispatchKey() {
  LastKeyCode = ReadKeyCode();
  for (const KeyCommand& entry : KeyCommands)
    if (entry.Code == LastKeyCode) {
      entry.Command();
      return;
    }
}

void StartCaptureMode() {
  AskRawCapture();
  if (NameRejected) return;
  AskAscCapture();
  // 64 bits: today's disks hold more than a signed 32-bit count can say.
  char freeBytes[24];
  std::snprintf(freeBytes, sizeof freeBytes, "%lld", static_cast<long long>(FreeDiskSpace()));
  DrawStatusFrame();
  Text status = MakeText("MODE = Capture - Press \"A\" to exit. Disk free = ");
  Append(status, freeBytes);
  Append(status, " Bytes.");
  while (status.Length < StatusLineLength) AppendChar(status, ' ');
  WriteText(status);
  OpenMonitorWindow();
}

void StartTelemetryMode() {
  AskRawCapture();
  if (NameRejected) return;
  AskAscCapture();
  AskTlmCapture();
  AskWodCapture();
  TelemetryView = true;
  SetWindow(1, 1, ScreenColumns, ScreenRows);
  ClearWindow();
  PlaceCursor(56, 25);
  SetNormalColours();
  WriteText("Press \"A\" for Abort TLM.");
  SetWindow(1, 1, ScreenColumns, 24);
}

void QuitDialog() {
  ClearWindow();
  EndMode();
  PlaceCursor(25, 12);
  WriteText("Exit to DOS? [Y/N]: ");
  if (ReadAnswer() != 'Y') {
    DrawMainScreen();
    return;
  }
  ClearWindow();
  PlaceCursor(23, 12);
  WriteText("Put TNC in Command mode? [Y/N]: ");
  if (ReadAnswer() == 'Y') SendText(PortSettings.PortNumber, MakeText("\xC0\xFF\r"));
  QuitRequested = true;
}
