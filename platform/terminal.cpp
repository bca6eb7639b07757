// STUB (replaced by the terminal backend)
#include "platform/terminal.h"
#include <cstdint>
// Answers as if no terminal were there: queries give false, a line read gives 0 with its buffer
// untouched, the rest do nothing.
bool TerminalActive() { return false; }
void InitTerminalConsole() {}
void RestoreTerminal() {}
void RenderScreen(bool) {}
void PollTerminalKeys(int) {}
void IdleWait(int) {}
void HandTerminalToChild() {}
void TakeTerminalFromChild() {}
bool TerminalHandedOver() { return false; }
void WriteHandedOver(uint8_t) {}
void ClearHandedOverScreen() {}
int ReadHandedOverLine(char*, int) { return 0; }
