// Platform start-up: the platform's own exit handler (flush open files, close lines,
// restore the terminal), the console (terminal or headless) and the Ctrl-Break signals.
#pragma once

void InitPlatform(bool useTerminal);
