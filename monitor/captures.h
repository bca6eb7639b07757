// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the raw capture and closing the capture files (the .WOD one after its closing
// line). The prompts close a capture before they open a new one; the end of a mode and
// of a replay close them all.
#pragma once

#include "platform/text/text.h"

// Opens base.RAW and base.TIM beside it (the receive time of each monitor line), each
// extended at its end; the .TIM offsets go on from the .RAW's length. A .TIM left beside
// a .RAW that is empty or new belongs to an older recording: it is kept under another
// name (KeepFileAside), which is returned for the caller to tell; empty when none was. A
// last line a full disk cut short is cut off, so that the lines after it are whole.
Text OpenRawCapture(const Text& baseName);
void FinishRawCapture();
void FinishAscCapture();
void FinishWodCapture();
void FinishAllCaptures(); // .ASC, .RAW, then .WOD, as the end of a mode closes them
