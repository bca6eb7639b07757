// SPDX-License-Identifier: GPL-3.0-or-later
// The byte being decoded: a replay (or the batch tool) puts each byte of the dump here
// before it calls the decoder; live reception reads the port into it.
#pragma once

#include <cstdint>

extern uint8_t CurrentByte;
