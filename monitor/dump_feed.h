// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded dump fed through the live decoder: the replay command and orvanex-decode
// both start, feed and end a dump this way, so their captures come out the same. The
// decoder's state is shared with live reception and is not reset at either end.
#pragma once

#include <cstdint>

#include "monitor/frame_decoder.h"
#include "state/current_byte.h"

void StartDumpFeed(); // the decoder takes CurrentByte instead of the port; the view on

inline void FeedDumpByte(uint8_t b) {
  CurrentByte = b;
  DecodeByte();
}

// The end of a dump without a screen: the feed and the view off, the captures closed as
// the end of a mode closes them.
void EndDumpFeed();
