// SPDX-License-Identifier: GPL-3.0-or-later
// The capture prompts. Every prompt clears the current window and asks at column 23,
// row 12. A capture of the same kind that is still open is finished before a new one is
// asked for, so nothing written to it is lost.
#include "shell/capture_prompts.h"

#include "monitor/captures.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "shell/program_state.h"

namespace {

constexpr int PromptColumn = 23;
constexpr int PromptRow = 12;

void Ask(std::string_view question) {
  ClearWindow();
  PlaceCursor(PromptColumn, PromptRow);
  WriteText(question);
}

// One key without echo; only Y or y means yes.
bool AnswerIsYes() {
  uint8_t key = ReadKey();
  return key == 'Y' || key == 'y';
}

void OpenCapture(TextFile& file, std::string_view extension) {
  Text name = CaptureBaseName;
  Append(name, extension);
  OpenTextFileForAppend(file, name);
}

// A yes/no question whose yes opens a capture file (and sets its flag).
void AskFileCapture(std::string_view question, TextFile& file, std::string_view extension,
                    bool& on) {
  Ask(question);
  if (AnswerIsYes()) {
    OpenCapture(file, extension);
    on = true;
  }
  ClearWindow();
}

} // namespace

void AskRawCapture() {
  Ask("Input RAW dump file: ");
  ReadLine(CaptureBaseName);
  CheckCaptureName();
  if (NameRejected) return;
  FinishRawCapture();
  const Text kept = OpenRawCapture(CaptureBaseName);
  if (IsEmpty(kept)) return;
  // An older recording's .TIM was beside the new .RAW: the operator learns where it went.
  ClearWindow();
  PlaceCursor(PromptColumn, PromptRow);
  WriteText("Old TIM kept as ");
  WriteText(kept);
  WriteText(", Press any key.");
  WaitKey();
  ClearWindow();
}

void CheckCaptureName() {
  NameRejected = false;
  int dot = FindText(CaptureBaseName, MakeText("."));
  if (dot > 0) CaptureBaseName = CopySlice(CaptureBaseName, 1, dot - 1);
  if (!IsEmpty(CaptureBaseName) && CaptureBaseName.Chars[0] != ' ') return;
  ClearWindow();
  PlaceCursor(PromptColumn, PromptRow);
  NameRejected = true;
  WriteText("Error on Name RAW, Press any key.");
  WaitKey();
  ClearWindow();
}

void AskAscCapture() {
  FinishAscCapture();
  AskFileCapture("Capture ASCII on file? [Y/N]; ", CaptureSet.AscFile, ".ASC", CaptureSet.AscOn);
}

void AskTlmCapture() {
  Ask("Decode TLM on file? [Y/N]; ");
  CaptureSet.TlmOn = AnswerIsYes();
  if (CaptureSet.TlmOn) {
    CaptureSet.TlmFileName = CaptureBaseName;
    Append(CaptureSet.TlmFileName, ".TLM");
  }
  ClearWindow();
}

void AskWodCapture() {
  FinishWodCapture();
  AskFileCapture("Capture WOD on file? [Y/N]; ", CaptureSet.WodFile, ".WOD", CaptureSet.WodOn);
}
