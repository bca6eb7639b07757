// SPDX-License-Identifier: GPL-3.0-or-later
// The program's spine: start-up in its fixed order, the main loop (one key, then one
// byte, per turn; an idle turn sleeps in one poll), the shut-down, and the end of a mode.
#include "shell/orvanex.h"

#include "monitor/captures.h"
#include "monitor/frame_decoder.h"
#include "monitor/monitor_line.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/terminal.h"
#include "platform/dos/system.h"
#include "platform/pc_serial/io_ports.h"
#include "platform/pc_serial/serial_line.h"
#include "platform/platform.h"
#include "serial/serial_driver.h"
#include "shell/capture_prompts.h"
#include "shell/commands.h"
#include "shell/line_reports.h"
#include "shell/port_argument.h"
#include "shell/program_state.h"
#include "shell/screens.h"
#include "state/decoder_events.h"
#include "telemetry/collectors.h"

namespace {

void InitialiseSharedState() {
  LastKeyCode = 0;
  ResetDecoder();
  QuitRequested = false;
  CaptureSet.AscOn = CaptureSet.TlmOn = CaptureSet.RawOn = CaptureSet.WodOn = false;
}

// A frame off the line takes the moment its PID byte was read from the device or socket,
// however long it then waited (a prompt, a notice, the hold-off); a replayed frame is
// timed as it is decoded.
bool LiveFrameMoment(uint64_t, Moment& at) {
  return !ReplayActive && LastReceivedByteMoment(PortSettings.PortNumber, at);
}

void StartUp(int argc, char** argv) {
  EndModeSlot = EndShellMode;
  FrameMomentSlot = LiveFrameMoment;
  InitPlatform(true);
  SerialInit();
  ClearWindow();
  if (argc > 1) Assign(PortArgument, argv[1]);
  if (!IsEmpty(PortArgument)) ParsePortArgument();
  ClearWindow();
  ShowTitle();
  const PortSettingsRecord& port = PortSettings;
  OpenPort(port.PortNumber, port.BaudRate, port.Parity, port.DataBits, port.StopBits);
  // A KISS TCP server is in KISS mode already; to it the texts would be chatter.
  if (!LineIsKissServer(port.PortNumber)) {
    SendKissModeTexts(port.PortNumber);
  }
  DrawMainScreen();
  // Said on the title screen while the texts waited; the main screen has just cleared it.
  if (!TncNotReadyText.empty()) {
    WriteText(TncNotReadyText);
    WriteLineEnd();
  }
  // A line that could not be opened is a UART that is not there: said once, here.
  const std::string_view lineFailure = LineOpenFailureText(port.PortNumber);
  if (!lineFailure.empty()) {
    WriteText(lineFailure);
    WriteLineEnd();
  }
  InitialiseSharedState();
}

void MainLoop() {
  const uint8_t port = PortSettings.PortNumber;
  SetMainFlowPresent(true);
  do {
    bool keyWaiting = KeyWaiting();
    if (keyWaiting) {
      // A key's work may hold the loop (a prompt, the shell, a replay and its page
      // pauses); meanwhile the line threads deliver by themselves.
      SetMainFlowPresent(false);
      DispatchKey();
      SetMainFlowPresent(true);
    }
    bool byteWaiting = ByteAvailable(port);
    if (!byteWaiting) {
      // A change of the line is told between two batches of its bytes, not at every byte.
      TellLineChanges(port);
      // The interrupts of what the line has read, run here between two turns instead of
      // the bytes crossing over from the line thread one at a time.
      DeliverLineBytes();
      byteWaiting = ByteAvailable(port);
    }
    if (byteWaiting) DecodeByte();
    if (!keyWaiting && !byteWaiting && !QuitRequested) {
      // Announce the wait first, so a byte delivered from now on wakes the poll.
      PrepareSerialWait();
      DeliverLineBytes();    // what was read before the announcement is not slept over
      TellLineChanges(port); // nor a change of the line
      if (!ByteAvailable(port) && !KeyWaiting())
        IdleWait(SerialWakeDescriptor(), SerialLinesHoldBytes());
    }
  } while (!QuitRequested);
}

[[noreturn]] void ShutDown() {
  SetMainFlowPresent(false);
  ClosePort(PortSettings.PortNumber);
  SetWindow(1, 1, ScreenColumns, ScreenRows);
  ShowClosingBanner();
  EndProgram(0);
}

} // namespace

void EndShellMode() {
  ClearWindow();
  DrawMainScreen();
  FinishAllCaptures();
  TelemetryView = false;
}

void RunOrvanex(int argc, char** argv) {
  StartUp(argc, argv);
  MainLoop();
  ShutDown();
}
