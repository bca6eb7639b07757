// SPDX-License-Identifier: GPL-3.0-or-later
// The byte being decoded.
#include "state/current_byte.h"

uint8_t CurrentByte = 0;
