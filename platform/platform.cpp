// SPDX-License-Identifier: GPL-3.0-or-later
// Platform start-up, above the parts it starts.
#include "platform/platform.h"

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/terminal.h"
#include "platform/dos/system.h"

// Starts either the headless platform or the terminal one, where the exit handler given
// RestoreTerminal goes in before the console starts.
void InitPlatform(bool useTerminal) {
  if (!useTerminal) {
    InitHeadlessPlatform();
    return;
  }
  InstallPlatformExitHandler(RestoreTerminal);
  InitTerminalConsole();
  InstallCtrlBreak();
}
