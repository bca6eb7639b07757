// SPDX-License-Identifier: GPL-3.0-or-later
// The program's main loop on the headless console: keys through the key dispatch (every
// command, its prompts and typed file names, the replay of what was captured) and TNC
// bytes through the port's ring and the decoder, one key and one byte per turn. It runs
// in a private folder under a file-size limit; the DOS shell is left out (it would run a
// program), and so is '/' in typed names, which could reach outside the folder.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_harness.h"
#include "monitor/frame_decoder.h"
#include "monitor/monitor_line.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/dos/text_file.h"
#include "platform/platform.h"
#include "serial/serial_driver.h"
#include "shell/commands.h"
#include "shell/orvanex.h"
#include "shell/program_state.h"
#include "shell/screens.h"
#include "telemetry/collectors.h"

namespace {

// Input: records, each a length byte and that many bytes. A length byte with bit 7 set
// types its bytes as key codes; otherwise they arrive from the TNC. After each record the
// loop turns until no key and no byte is waiting.
constexpr uint8_t KeyRecord = 0x80;
constexpr rlim_t FileSizeLimit = 16 << 20; // no capture of one input comes near it
constexpr int MostTurnsPerRecord = 1 << 16;
constexpr uint8_t F10Scan = 68;

std::string Folder;
int FolderFd = -1, StartFd = -1; // each input runs in the folder; libFuzzer's reads do not

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "main loop invariant broken: %s\n", what);
  abort();
}

void EmptyFolder() {
  if (!RemoveFilesIn(Folder)) Fail("the private folder went away");
}

void SetUpProcess() {
  char pattern[] = "/tmp/orvanex-fuzz-main-loop-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Fail("no temporary folder");
  Folder = pattern;
  FolderFd = open(pattern, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  StartFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FolderFd < 0 || StartFd < 0) Fail("cannot open the private folder");
  atexit([] {
    EmptyFolder();
    rmdir(Folder.c_str());
  });
  // A capture that ran away fails its write (a run-time error stop) instead of filling
  // the disk.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{FileSizeLimit, FileSizeLimit};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) Fail("no file-size limit");
  InitPlatform(false);
  EndModeSlot = EndShellMode;
  PortSettings.PortNumber = 1;
  SendWaitMilliseconds = 0; // no UART is there: the quit's text is given up at once
}

// The program just after its start-up: the main screen, nothing open, nothing heard.
void StartInput() {
  InitHeadlessConsole();
  FrameDecoder = {};
  Collectors = {};
  for (Text* text : {&MonitorLine, &CommandResponseMark, &PollFinalMark, &SendSeqText, &RecvSeqText,
                     &HeardList, &TimeText, &WodchText, &CaptureBaseName})
    Clear(*text);
  for (int16_t& value : RawChannels) value = 0;
  CaptureSet.RawOn = CaptureSet.AscOn = CaptureSet.WodOn = CaptureSet.TlmOn = false;
  Clear(CaptureSet.TlmFileName);
  ReplayActive = TelemetryView = ReplayAbort = QuitRequested = NameRejected = false;
  LastKeyCode = 0;
  SerialPortState& port = SerialPorts[PortSettings.PortNumber];
  port.RingHead = port.RingTail = 1;
  port.RingCount.store(0);
  DrawMainScreen();
}

HARNESS_ONLY void CheckInvariants() {
  const ConsoleRecord& c = Console;
  if (const char* fault = WindowOrCursorFault(c)) Fail(fault);
  if (ReplayActive) Fail("a replay still on after its command");
  if (CaptureSet.RawOn != IsOpen(CaptureSet.RawFile) ||
      CaptureSet.AscOn != IsOpen(CaptureSet.AscFile) ||
      CaptureSet.WodOn != IsOpen(CaptureSet.WodFile))
    Fail("a capture flag and its file disagree");
  if (SerialPorts[PortSettings.PortNumber].RingCount.load() > RingSize - 1)
    Fail("ring count past its capacity");
}

// The turns of the main loop until nothing waits.
void TurnUntilIdle() {
  const uint8_t port = PortSettings.PortNumber;
  for (int turn = 0; turn < MostTurnsPerRecord; ++turn) {
    bool keyWaiting = KeyWaiting();
    if (keyWaiting) DispatchKey();
    bool byteWaiting = ByteAvailable(port);
    if (byteWaiting) DecodeByte();
    QuitRequested = false; // the program would end here; the loop goes on with the next input
    CheckInvariants();
    if (!keyWaiting && !byteWaiting) return;
  }
  Fail("the loop did not come to rest");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (Folder.empty()) SetUpProcess();
  if (fchdir(FolderFd) != 0) Fail("cannot enter the private folder");
  StartInput();
  bool afterZero = false; // the key before was 0: this one may be read as a scan code
  for (size_t at = 0; at < size;) {
    uint8_t head = data[at++];
    size_t count = head & 0x7F;
    if (count > size - at) count = size - at;
    if (head & KeyRecord) {
      for (size_t k = 0; k < count; ++k) {
        uint8_t code = data[at + k];
        if (code == '/') code = '_';
        if (afterZero && code == F10Scan) code = F10Scan - 1; // F9: no command
        afterZero = code == 0;
        QueueKeyCode(code);
      }
    } else {
      for (size_t k = 0; k < count; ++k) StoreInRing(data[at + k]);
    }
    at += count;
    TurnUntilIdle();
  }
  EndMode();
  CheckInvariants();
  EmptyFolder();
  if (fchdir(StartFd) != 0) Fail("cannot leave the private folder");
  return 0;
}
