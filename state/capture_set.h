// SPDX-License-Identifier: GPL-3.0-or-later
// The capture files open at the moment: the shell's prompts open them, the decoder and
// the collectors write them, the end of a mode closes them.
#pragma once

#include <cstdint>

#include "platform/dos/text_file.h"
#include "platform/text/text.h"

struct CaptureSetRecord {
  bool RawOn = false; // RawFile is open
  bool AscOn = false; // AscFile is open
  bool TlmOn = false; // each telemetry page is appended to TlmFileName
  bool WodOn = false; // WodFile is open
  TextFile RawFile;   // every byte decoded, unchanged
  TextFile TimFile;   // beside RawFile: the .RAW offset and UTC moment of each monitor line
  // The capture opened inside a frame, which a decode of the .RAW from its start never sees
  // (its bytes before the first FEND are no frame): that frame gets no .TIM line, which
  // would name no frame of the .RAW. The next FEND lets the lines come again.
  bool TimWaitsForFend = false;
  uint64_t RawLength = 0; // bytes in the .RAW file, those buffered included
  TextFile AscFile;       // monitor lines and frame text, CR LF
  TextFile WodFile;       // whole-orbit-data records and the closing line
  Text TlmFileName;       // the capture's base name + ".TLM", opened and closed for each page
};
extern CaptureSetRecord CaptureSet;
