// STUB
#include "shell/orvanex.h"
#include "platform/system.h"
#include "shell/program_state.h"
void EndMode() {}
void RunOrvanex(int, char**) { EndProgram(0); }
