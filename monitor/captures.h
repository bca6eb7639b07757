// Opening the raw capture and closing the capture files (the .WOD one after its closing
// line). The prompts close a capture before they open a new one; the end of a mode and
// of a replay close them all.
#pragma once

#include "platform/text/text.h"

// Opens base.RAW and base.TIM beside it (the receive time of each monitor line), each
// extended at its end; the .TIM offsets go on from the .RAW's length.
void OpenRawCapture(const Text& baseName);
void FinishRawCapture();
void FinishAscCapture();
void FinishWodCapture();
void FinishAllCaptures(); // .ASC, .RAW, then .WOD, as the end of a mode closes them
