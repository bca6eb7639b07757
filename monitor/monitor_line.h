// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor line of each frame, the classification of frames by destination call
// (TLM, TIME, WOD, WODCH) and the list of stations heard.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/dos_services.h"
#include "platform/text/text.h"
#include "state/decoder_events.h"

// The line and its marks are formed only when the screen or the .ASC takes the line.
extern Text MonitorLine;         // holds the line only while it is written
extern Text CommandResponseMark; // " C", " R" or empty; only while the line is formed
extern Text PollFinalMark;       // " P", " F" or empty; only while the line is formed
extern Text SendSeqText;         // " S" and the N(S) digit, or empty, of the last line formed
extern Text RecvSeqText;         // " R" and the N(R) digit, or empty, of the last line formed
extern Text HeardList;           // source calls heard, newest first, each and a blank
// When the last monitor line that anything took (the screen, the .ASC, the .TIM) was formed.
extern Moment LastLineMoment;

// Runs once per frame, right after its PID byte.
void HandleFrameHeader();

// A header's fields read as the monitor line reads them, for whatever takes its events.
// Address n (from 1): its call without trailing blanks; empty past the field.
std::string_view CallOf(const FrameHeaderFields& header, uint32_t address);
// "-7" for SSID 7, empty for SSID 0; 10 to 15 as -10..-15.
std::string_view SsidSuffixOf(uint8_t ssidByte);
// A destination C bit makes a command ('C'), else a source C bit a response ('R'); 0 neither.
char CommandResponseOf(uint8_t destinationSsid, uint8_t sourceSsid);
// The poll/final bit of such a command ('P') or response ('F'); 0 when clear or neither.
char PollFinalOf(uint8_t destinationSsid, uint8_t sourceSsid, uint8_t control);
