// The program's spine: start-up in its fixed order, the main loop, the shut-down.
#pragma once

[[noreturn]] void RunOrvanex(int argc, char** argv);
