// Small text and key helpers shared by the whole program.
#pragma once

#include <cstdint>

#include "platform/text/text.h"

void WaitKey();                   // any key, ordinary or extended, leaves nothing behind
uint16_t ReadKeyCode();           // 1..255, or 256 + scan code for an extended key
Text UpperCase(const Text& text); // a..z only
void TrimLeadingBlanks(Text& text);
void TrimLineEnds(Text& text); // at most two trailing CR or LF
void TrimTrailingBlanks(Text& text);
