// STUB
#include "monitor/replay.h"
// Does nothing: the body is empty and returns at once.
void ReplayRawDump() {}
