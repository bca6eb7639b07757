// STUB
#include "monitor/monitor_line.h"
Text MonitorLine, CommandResponseMark, PollFinalMark, SendSeqText, RecvSeqText, HeardList;
void HandleFrameHeader() {}
