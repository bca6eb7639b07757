// SPDX-License-Identifier: GPL-3.0-or-later
// The KISS framing bytes: a frame ends with FEND; FEND and FESC inside a frame are sent
// as FESC TFEND and FESC TFESC.
#pragma once

#include <cstdint>

constexpr uint8_t Fend = 0xC0;
constexpr uint8_t Fesc = 0xDB;
constexpr uint8_t Tfend = 0xDC;
constexpr uint8_t Tfesc = 0xDD;
