// SPDX-License-Identifier: GPL-3.0-or-later
// System services the program relies on: the exit-handler chain, the one run-time error
// stop, Ctrl-Break, and the process end. Every end runs the chain, last installed first.
#pragma once

#include <cstdint>

// The chain is a single pointer, as the run-time had it: a handler that installs itself
// remembers the one it replaced and puts it back when it runs, so that one runs next.
using ExitHandler = void (*)();
extern ExitHandler ExitProc;

// Ends the process: runs the chain, restores the terminal, then (after a run-time error)
// prints "Runtime error NNN at SSSS:OOOO." and exits with the code.
[[noreturn]] void EndProgram(int exitCode);

// A failed file or console operation: the error number is errno's, the place the caller's.
[[noreturn]] void RunTimeError(int errorNumber, const void* place);
#define RUNTIME_ERROR(number) RunTimeError((number), __builtin_return_address(0))

// Ctrl-Break: SIGINT, SIGQUIT, SIGTERM and SIGHUP set the flag; the console's next key
// read or screen write takes it (CheckCtrlBreak), shows "^C" and ends with exit code 255.
void InstallCtrlBreak();
int CtrlBreakWakeDescriptor(); // readable after a break signal, for poll()
bool TakeCtrlBreak();          // true once for each break that arrived; clears the flag
// Around a child program the keyboard's signals (SIGINT, SIGQUIT) are the child's, not
// ours; a SIGTERM or SIGHUP meanwhile is held as a break, taken once the child has ended.
void IgnoreKeyboardSignals();
void RestoreKeyboardSignals();

// Registered cleanups that the platform's exit handler runs (open files, serial lines).
using CleanupProc = void (*)();
void AddPlatformCleanup(CleanupProc proc);
// The platform's own exit handler, installed first so that it runs last: the registered
// cleanups, newest first, then the final one (the console gives the terminal back).
void InstallPlatformExitHandler(CleanupProc final);
