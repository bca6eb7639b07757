// The capture prompts: one base name, the yes/no questions, and the opening rule
// (append to an existing file, create a missing one, never overwrite).
#pragma once

#include "platform/text.h"

void AskRawCapture();
void CheckCaptureName();
void AskAscCapture();
void AskTlmCapture();
void AskWodCapture();

// Opens base.RAW and base.TIM beside it (the receive time of each monitor line), each
// extended at its end; the .TIM offsets go on from the .RAW's length.
void OpenRawCapture(const Text& baseName);
// Close a capture that is open (the .WOD one after its closing line); EndMode and the
// prompts use them.
void FinishRawCapture();
void FinishAscCapture();
void FinishWodCapture();
