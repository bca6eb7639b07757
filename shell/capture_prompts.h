// The capture prompts: one base name, the yes/no questions, and the opening rule
// (append to an existing file, create a missing one, never overwrite).
#pragma once

void AskRawCapture();
void CheckCaptureName();
void AskAscCapture();
void AskTlmCapture();
void AskWodCapture();

// Close a capture that is open (the .WOD one after its closing line); EndMode and the
// prompts use them.
void FinishRawCapture();
void FinishAscCapture();
void FinishWodCapture();
