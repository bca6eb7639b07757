// SPDX-License-Identifier: GPL-3.0-or-later
// Any byte stream through the frame decoder, live (through the port's ring) and as a
// replay, in every view and with every capture open, on the headless console. A few
// leading bytes of the input choose the modes, their changes at FENDs and the keys.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_harness.h"
#include "monitor/frame_decoder.h"
#include "monitor/kiss.h"
#include "monitor/monitor_line.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/text_file.h"
#include "serial/serial_driver.h"
#include "state/capture_set.h"
#include "state/current_byte.h"
#include "state/mode_flags.h"
#include "state/port_settings.h"
#include "telemetry/collectors.h"

namespace {

// Input layout: a header, then the keys, then the stream.
//   [0] mode bits (below)
//   [1] ReplayActive flips: bit k toggles it after FEND number k (mod 8) of the stream
//   [2] TelemetryView flips, the same way
//   [3] bits 1-0 the window (monitor 22, telemetry 24, whole 25 rows); bits 7-2 how far
//       the ring's read position stands from its end, so that live bytes lap the ring
//   [4] number of key codes (low 4 bits) that follow; the pauses and notices read them
constexpr size_t HeaderSize = 5;
enum ModeBit : uint8_t {
  StartReplay = 0x01,
  StartView = 0x02,
  WithRaw = 0x04,
  WithAsc = 0x08,
  WithWod = 0x10,
  WithTlm = 0x20,
  LongHeardList = 0x40, // the list near its 255 characters, so new calls push old ones out
  LongTimeText = 0x80,  // a TIME text that wraps the page header, with line ends
};
constexpr int WindowBottoms[] = {22, 24, 25, 22};

// Capture files grow with every input; now and then they are emptied.
constexpr uint32_t InputsPerTruncate = 512;

SystemDate FixedDate{1990, 5, 14, 1};
SystemTime FixedTime{9, 5, 7, 0};
std::string Folder;
uint32_t InputsRun = 0;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "decoder invariant broken: %s\n", what);
  abort();
}

void SetUpProcess() {
  char pattern[] = "/tmp/orvanex-fuzz-decoder-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Fail("no temporary folder");
  Folder = pattern;
  // The folder goes with the process; libFuzzer ends with exit(), which runs this.
  atexit([] {
    for (const char* name : {"/F.RAW", "/F.ASC", "/F.WOD", "/F.TLM"})
      unlink((Folder + name).c_str());
    rmdir(Folder.c_str());
  });
  SetFixedClock(&FixedDate, &FixedTime);
  Assign(CaptureSet.TlmFileName, Folder + "/F.TLM");
  PortSettings.PortNumber = 1;
}

void OpenWhenClosed(TextFile& file, const char* name) {
  if (!IsOpen(file)) OpenTextFileForAppend(file, MakeText(Folder + name));
}

void EmptyCaptures() {
  for (TextFile* file : {&CaptureSet.RawFile, &CaptureSet.AscFile, &CaptureSet.WodFile})
    if (IsOpen(*file)) {
      file->Buffered = 0;
      if (ftruncate(file->Descriptor, 0) != 0) Fail("cannot empty a capture");
    }
  unlink((Folder + "/F.TLM").c_str()); // opened and closed for every page
}

// The program as it starts, with the modes and captures the header asks for.
void StartInput(uint8_t modes, uint8_t layout) {
  InitHeadlessConsole();
  SetWindow(1, 1, ScreenColumns, WindowBottoms[layout & 3]);
  FrameDecoder = {};
  Collectors = {};
  for (Text* text : {&MonitorLine, &CommandResponseMark, &PollFinalMark, &SendSeqText, &RecvSeqText,
                     &HeardList, &TimeText, &WodchText})
    Clear(*text);
  for (int16_t& value : RawChannels) value = 0;
  if (modes & LongHeardList)
    Assign(HeardList, std::string(240, 'K').replace(0, 12, "VESKA EA4TST"));
  if (modes & LongTimeText) Assign(TimeText, std::string(90, 'T') + "\r\n\r");
  ReplayActive = (modes & StartReplay) != 0;
  TelemetryView = (modes & StartView) != 0;
  ReplayAbort = false;
  CaptureSet.RawOn = (modes & WithRaw) != 0;
  CaptureSet.AscOn = (modes & WithAsc) != 0;
  CaptureSet.WodOn = (modes & WithWod) != 0;
  CaptureSet.TlmOn = (modes & WithTlm) != 0;
  if (CaptureSet.RawOn) OpenWhenClosed(CaptureSet.RawFile, "/F.RAW");
  if (CaptureSet.AscOn) OpenWhenClosed(CaptureSet.AscFile, "/F.ASC");
  if (CaptureSet.WodOn) OpenWhenClosed(CaptureSet.WodFile, "/F.WOD");

  SerialPortState& port = SerialPorts[PortSettings.PortNumber];
  port.RingTail = static_cast<uint16_t>(RingSize - 1 - (layout >> 2) * 8);
  port.RingHead = port.RingTail;
  port.RingCount.store(0);
}

void CheckInvariants() {
  const ConsoleRecord& c = Console;
  if (const char* fault = WindowOrCursorFault(c)) Fail(fault);
  const FrameDecoderRecord& d = FrameDecoder;
  if (d.GroupByteCount >= 7) Fail("address group longer than 7 bytes");
  if (d.AddressNumber < 1) Fail("address number below 1");
  if (d.PidDone && !d.ControlDone) Fail("PID before control byte");
  if (d.ControlDone && !d.AddressDone) Fail("control byte before the address end");
  const CollectorRecord& k = Collectors;
  if (k.TlmValueCount < 0 || k.TlmValueCount > ChannelCount) Fail("telemetry value count");
  if (k.TlmPairToggle != 0 && k.TlmPairToggle != 1) Fail("telemetry pair toggle");
  if (k.TlmByteCount < 0 || k.TlmByteCount > 4) Fail("telemetry byte count");
  if (k.WodIndex < 1 || k.WodIndex > 6) Fail("WOD index");
  if (!IsEmpty(MonitorLine) || !IsEmpty(CommandResponseMark) || !IsEmpty(PollFinalMark))
    Fail("monitor line texts left between frames");
  if (SerialPorts[PortSettings.PortNumber].RingCount.load() != 0) Fail("live byte not taken");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (Folder.empty()) SetUpProcess();
  if (++InputsRun % InputsPerTruncate == 0) EmptyCaptures();

  uint8_t header[HeaderSize] = {};
  size_t at = 0;
  for (; at < HeaderSize && at < size; ++at) header[at] = data[at];
  StartInput(header[0], header[3]);
  size_t keys = header[4] & 0x0F;
  if (keys > size - at) keys = size - at;
  PushKeyCodes(std::string_view(reinterpret_cast<const char*>(data + at), keys));
  at += keys;

  unsigned fends = 0;
  for (; at < size; ++at) {
    uint8_t b = data[at];
    if (ReplayActive)
      CurrentByte = b;
    else
      StoreInRing(b);
    DecodeByte();
    if (ReplayAbort) { // the replay ends as its loop would end it
      ReplayActive = TelemetryView = ReplayAbort = false;
    }
    if (b == Fend) {
      unsigned bit = 1u << (fends++ % 8);
      if (header[1] & bit) ReplayActive = !ReplayActive;
      if (header[2] & bit) TelemetryView = !TelemetryView;
    }
    CheckInvariants();
  }
  return 0;
}
