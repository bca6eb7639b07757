// SPDX-License-Identifier: GPL-3.0-or-later
// Platform start-up without a terminal: the exit handler with nothing of the terminal to
// restore, the headless console and the Ctrl-Break signals.
#include "platform/console/keyboard.h"
#include "platform/dos/system.h"
#include "platform/platform.h"

void InitHeadlessPlatform() {
  InstallPlatformExitHandler(nullptr);
  InitHeadlessConsole();
  InstallCtrlBreak();
}
