// SPDX-License-Identifier: GPL-3.0-or-later
// The end-of-mode slot, empty until the shell fills it.
#include "state/end_of_mode.h"

EndModeOperation EndModeSlot = nullptr;

void EndMode() {
  if (EndModeSlot != nullptr) EndModeSlot();
}
