// SPDX-License-Identifier: GPL-3.0-or-later
// The exit chain, the run-time error stop and Ctrl-Break.
#include "platform/dos/system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <span>

ExitHandler ExitProc = nullptr;

namespace {

int ErrorNumber = 0;      // set by a run-time error stop, printed after the chain
uintptr_t ErrorPlace = 0; // offset of the failing call in the program image
bool Ending = false;      // the chain is running; a second stop must not re-enter it
std::atomic<int> CtrlBreakPending{0};
int CtrlBreakPipe[2] = {-1, -1}; // wakes a poll() when a break arrives

constexpr int MaxCleanups = 8;
CleanupProc Cleanups[MaxCleanups];
int CleanupCount = 0;
ExitHandler SavedExitProc = nullptr;
CleanupProc FinalCleanup = nullptr;

constexpr int BreakSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int KeyboardSignals[] = {SIGINT, SIGQUIT};

void OnBreakSignal(int) {
  CtrlBreakPending.store(1);
  char byte = 1;
  if (CtrlBreakPipe[1] >= 0) (void)!write(CtrlBreakPipe[1], &byte, 1);
}

void SetBreakDisposition(std::span<const int> signals, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a blocking poll() must return to notice the break
  for (int sig : signals) sigaction(sig, &action, nullptr);
}

// The platform's own exit handler, installed first so that it runs last.
void PlatformExitHandler() {
  ExitProc = SavedExitProc;
  for (int i = CleanupCount - 1; i >= 0; --i) Cleanups[i]();
  if (FinalCleanup != nullptr) FinalCleanup();
}

} // namespace

void AddPlatformCleanup(CleanupProc proc) {
  if (CleanupCount < MaxCleanups) Cleanups[CleanupCount++] = proc;
}

int CtrlBreakWakeDescriptor() {
  return CtrlBreakPipe[0];
}

void EndProgram(int exitCode) {
  if (Ending) _exit(exitCode);
  Ending = true;
  while (ExitProc != nullptr) {
    ExitHandler handler = ExitProc;
    ExitProc = nullptr;
    handler();
  }
  if (ErrorNumber != 0)
    std::printf("Runtime error %03d at %04X:%04X.\n", ErrorNumber,
                static_cast<unsigned>((ErrorPlace >> 16) & 0xFFFF),
                static_cast<unsigned>(ErrorPlace & 0xFFFF));
  std::fflush(stdout);
  _exit(exitCode);
}

void RunTimeError(int errorNumber, const void* place) {
  if (errorNumber <= 0) errorNumber = 1; // a failure without a number still fails
  if (Ending) _exit(errorNumber);
  ErrorNumber = errorNumber;
  Dl_info info{};
  uintptr_t base = 0;
  if (dladdr(place, &info) != 0) base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  ErrorPlace = reinterpret_cast<uintptr_t>(place) - base;
  EndProgram(errorNumber);
}

void InstallCtrlBreak() {
  if (CtrlBreakPipe[0] < 0 && pipe2(CtrlBreakPipe, O_NONBLOCK | O_CLOEXEC) != 0)
    CtrlBreakPipe[0] = CtrlBreakPipe[1] = -1;
  SetBreakDisposition(BreakSignals, OnBreakSignal);
}

bool TakeCtrlBreak() {
  if (CtrlBreakPending.load(std::memory_order_relaxed) == 0) return false;
  CtrlBreakPending.store(0);
  return true;
}

void IgnoreKeyboardSignals() {
  SetBreakDisposition(KeyboardSignals, SIG_IGN);
}
void RestoreKeyboardSignals() {
  SetBreakDisposition(KeyboardSignals, OnBreakSignal);
}

void InstallPlatformExitHandler(CleanupProc final) {
  FinalCleanup = final;
  SavedExitProc = ExitProc;
  ExitProc = PlatformExitHandler;
}
