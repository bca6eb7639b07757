// The monitor line of each frame, the classification of frames by destination call
// (TLM, TIME, WOD, WODCH) and the list of stations heard.
#pragma once

#include "platform/dos/dos_services.h"
#include "platform/text/text.h"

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
