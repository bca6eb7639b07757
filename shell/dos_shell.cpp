// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS shell: the terminal shows plain text for the whole loop, so the prompts and the
// commands' own output scroll on the real screen like a session at the system prompt.
// The prompt line is read through the key path; the terminal is the system's only while a
// command runs. The serial line goes on receiving into its ring meanwhile.
#include "shell/dos_shell.h"

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/terminal.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/system.h"
#include "shell/program_state.h"
#include "shell/screens.h"

namespace {

constexpr int CommandCapacity = 127;

// COMSPEC names the interpreter where it is set, else SHELL, else /bin/sh. A variable set
// to nothing names no program, so it counts as unset.
Text Interpreter() {
  Text name;
  for (const char* variable : {"COMSPEC", "SHELL"})
    if (GetEnvironmentText(variable, name) && !IsEmpty(name)) return name;
  return MakeText("/bin/sh");
}

} // namespace

void DosShell() {
  EndMode();
  HandTerminalToChild();
  SetWindow(1, 1, ScreenColumns, ScreenRows);
  ClearWindow();
  for (;;) {
    Text directory;
    GetCurrentDirectory(directory);
    WriteText("Type EXIT to return to ORVANEX.");
    WriteLineEnd();
    WriteText(directory);
    WriteText(">");
    Text command;
    ReadLine(command, CommandCapacity);
    // DOS took commands in any case; Linux does not, so only the EXIT test ignores it.
    if (Equals(UpperCase(command), "EXIT")) break;
    IgnoreKeyboardSignals();
    LendTerminalToCommand();
    int error = RunProgram(Interpreter(), command);
    TakeTerminalFromCommand();
    RestoreKeyboardSignals();
    CheckCtrlBreak(); // a SIGTERM or SIGHUP held while the command ran
    if (error != 0) {
      WriteText("Could not execute COMMAND.COM");
      WriteLineEnd();
    }
    WriteLineEnd();
  }
  TakeTerminalFromChild();
  DrawMainScreen();
}
