// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the raw capture and closing the capture files of the capture set.
#include "monitor/captures.h"

#include "monitor/frame_decoder.h"
#include "platform/dos/text_file.h"
#include "state/capture_set.h"
#include "telemetry/collectors.h"

Text OpenRawCapture(const Text& baseName) {
  Text name = baseName;
  Append(name, ".RAW");
  OpenTextFileForAppend(CaptureSet.RawFile, name);
  CaptureSet.RawLength = TextFileLength(CaptureSet.RawFile);
  name = baseName;
  Append(name, ".TIM");
  OpenTextFileForAppend(CaptureSet.TimFile, name);
  // Its lines name bytes of a .RAW that is no longer there; the new capture's decode
  // would refuse every one of its own after them.
  Text kept;
  if (CaptureSet.RawLength == 0 && TextFileLength(CaptureSet.TimFile) > 0) {
    CloseTextFile(CaptureSet.TimFile);
    kept = KeepFileAside(name);
    OpenTextFileForAppend(CaptureSet.TimFile, name);
  }
  CutAfterLastLineEnd(CaptureSet.TimFile);
  CaptureSet.TimFile.WrittenFirst = &CaptureSet.RawFile;
  CaptureSet.TimWaitsForFend = !FrameDecoder.NoFrame;
  CaptureSet.RawOn = true;
  return kept;
}

void FinishRawCapture() {
  if (!CaptureSet.RawOn) return;
  CaptureSet.RawOn = false;
  CloseTextFile(CaptureSet.RawFile);
  CloseTextFile(CaptureSet.TimFile);
}

void FinishAscCapture() {
  if (!CaptureSet.AscOn) return;
  CaptureSet.AscOn = false;
  CloseTextFile(CaptureSet.AscFile);
}

void FinishWodCapture() {
  if (!CaptureSet.WodOn) return;
  CaptureSet.WodOn = false;
  // The default stays in WodchText after the close.
  if (IsEmpty(WodchText)) Assign(WodchText, "Non-register WODCH");
  WriteFileText(CaptureSet.WodFile, "Channel-");
  WriteFileText(CaptureSet.WodFile, WodchText);
  WriteFileLineEnd(CaptureSet.WodFile);
  CloseTextFile(CaptureSet.WodFile);
}

void FinishAllCaptures() {
  FinishAscCapture();
  FinishRawCapture();
  FinishWodCapture();
}
