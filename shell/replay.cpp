// SPDX-License-Identifier: GPL-3.0-or-later
// The replay command: its prompts and screens around a raw dump fed through the same
// decoder as the live stream, at file speed, with a pause after every telemetry page.
#include "shell/replay.h"

#include "monitor/dump_feed.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/terminal.h"
#include "platform/dos/system.h"
#include "platform/dos/text_file.h"
#include "shell/capture_prompts.h"
#include "shell/program_state.h"
#include "shell/screens.h"
#include "state/decoder_events.h"

namespace {

ByteFile Dump; // the .RAW file being replayed, read through its buffer

void WriteBottomLine(std::string_view text) {
  SetWindow(1, 1, ScreenColumns, ScreenRows);
  PlaceCursor(46, 25);
  WriteText(text);
}

} // namespace

namespace {

// A replay's frames came off no line: the frame-moment slot is empty while it runs, so the
// decoder does not ask it at every frame.
struct NoLineMomentsRecord {
  FrameMomentOperation Saved = FrameMomentSlot;
  NoLineMomentsRecord() { FrameMomentSlot = nullptr; }
  ~NoLineMomentsRecord() { FrameMomentSlot = Saved; }
};

} // namespace

void ReplayRawDump() {
  const NoLineMomentsRecord noLineMoments;
  ReplayAbort = false;
  ClearWindow();
  PlaceCursor(23, 12);
  WriteText("Input Raw data file to read: ");
  ReadLine(CaptureBaseName);
  CheckCaptureName();
  if (NameRejected) return;
  AskTlmCapture();
  AskWodCapture();
  StartDumpFeed();
  Text dumpName = CaptureBaseName;
  Append(dumpName, ".RAW");
  // The dump may be the raw capture still open: its length at the opening includes all
  // it has received, and the replay reads no further.
  FlushOpenFiles();
  if (!OpenByteFile(Dump, dumpName)) {
    ClearWindow();
    PlaceCursor(24, 12);
    WriteText("File not found. Press Any Key.");
    ReplayActive = false;
    WaitKey();
    EndMode();
    return;
  }
  SetWindow(1, 1, ScreenColumns, ScreenRows);
  ClearWindow();
  WriteBottomLine("Any key to continue, \"Esc\" Abort. ");
  SetWindow(1, 1, ScreenColumns, 24);
  for (;;) {
    if (ByteFileAtEnd(Dump)) {
      ReplayActive = false;
      CloseByteFile(Dump);
      WriteBottomLine("  File end, Any key to continue.  ");
      WaitKey();
      EndMode();
      DrawMainScreen();
      return;
    }
    // The buffered bytes up to the next page or notice in one step.
    SkipFileBytes(
        Dump, static_cast<uint32_t>(DecodeReplayBytes(BufferedBytes(Dump), BufferedCount(Dump))));
    CheckCtrlBreak();    // a long dump without pages writes nothing that would notice a break
    RenderScreen(false); // nor draws: its bottom line and escape errors show at the flood's rate
    if (ReplayAbort) {
      DrawMainScreen();
      ReplayActive = false;
      TelemetryView = false;
      CloseByteFile(Dump);
      EndMode();
      return;
    }
  }
}
