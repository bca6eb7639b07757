// SPDX-License-Identifier: GPL-3.0-or-later
// The capture prompts: one base name, the yes/no questions, and the opening rule
// (append to an existing file, create a missing one, never overwrite).
#pragma once

void AskRawCapture();
void CheckCaptureName();
void AskAscCapture();
void AskTlmCapture();
void AskWodCapture();
