// SPDX-License-Identifier: GPL-3.0-or-later
// Decoder throughput as in a replay: the sample pass, repeated, goes through
// DecodeReplayBytes (runs of plain text in one step, the other bytes one by one) with the
// .RAW and .ASC captures open in /tmp and the screen suppressed.
// ORVANEX_BENCH_DUMP names another dump; ORVANEX_BENCH_MB sets the volume (default 100).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "monitor/frame_decoder.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/dos/text_file.h"
#include "state/capture_set.h"
#include "state/current_byte.h"
#include "state/mode_flags.h"

namespace {

std::string DumpBytes() {
  const char* named = std::getenv("ORVANEX_BENCH_DUMP");
  std::string path = named ? named : ORVANEX_SOURCE_DIR "/samples/sample_pass_direwolf.RAW";
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t Volume() {
  const char* mb = std::getenv("ORVANEX_BENCH_MB");
  return static_cast<size_t>(mb ? std::atol(mb) : 100) << 20;
}

Text TempName(const char* extension) {
  Text name = MakeText("/tmp/orvanex-bench-");
  Append(name, std::to_string(getpid()));
  Append(name, extension);
  return name;
}

// The captures are reopened (and so truncated) for every run, so /tmp holds one run's worth.
void OpenCaptures(const Text& raw, const Text& asc) {
  std::remove(std::string(View(raw)).c_str());
  std::remove(std::string(View(asc)).c_str());
  OpenTextFileForAppend(CaptureSet.RawFile, raw);
  OpenTextFileForAppend(CaptureSet.TimFile, TempName(".TIM"));
  CaptureSet.RawLength = 0;
  OpenTextFileForAppend(CaptureSet.AscFile, asc);
  CaptureSet.RawOn = CaptureSet.AscOn = true;
}

void CloseCaptures(const Text& raw, const Text& asc) {
  CaptureSet.RawOn = CaptureSet.AscOn = false;
  CloseTextFile(CaptureSet.RawFile);
  CloseTextFile(CaptureSet.TimFile);
  CloseTextFile(CaptureSet.AscFile);
  std::remove(std::string(View(TempName(".TIM"))).c_str());
  std::remove(std::string(View(raw)).c_str());
  std::remove(std::string(View(asc)).c_str());
}

// The dump as the replay feeds its buffer: each call takes up to a page or the end.
void FeedAsReplay(const std::string& dump) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(dump.data());
  for (size_t at = 0; at < dump.size();) at += DecodeReplayBytes(bytes + at, dump.size() - at);
}

// The whole volume per iteration, the dump repeated end to end as the replay would feed it.
void BM_DecodeReplayWithCaptures(benchmark::State& state) {
  const std::string dump = DumpBytes();
  if (dump.empty()) {
    state.SkipWithError("dump not readable");
    return;
  }
  const size_t volume = Volume();
  InitHeadlessConsole();
  ReplayActive = true;
  TelemetryView = false; // no pages, so no pauses
  const Text raw = TempName(".RAW"), asc = TempName(".ASC");
  size_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    OpenCaptures(raw, asc);
    state.ResumeTiming();
    size_t done = 0;
    while (done < volume) {
      FeedAsReplay(dump);
      done += dump.size();
    }
    FlushTextFile(CaptureSet.RawFile);
    FlushTextFile(CaptureSet.TimFile);
    FlushTextFile(CaptureSet.AscFile);
    total += done;
    state.PauseTiming();
    CloseCaptures(raw, asc);
    state.ResumeTiming();
  }
  ReplayActive = false;
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_DecodeReplayWithCaptures)->Unit(benchmark::kMillisecond)->Iterations(3);

// One pass of the dump without captures: the decoder, monitor lines and heard list alone.
void BM_DecodeReplayNoCaptures(benchmark::State& state) {
  const std::string dump = DumpBytes();
  InitHeadlessConsole();
  ReplayActive = true;
  TelemetryView = false;
  CaptureSet.RawOn = CaptureSet.AscOn = false;
  for (auto _ : state) FeedAsReplay(dump);
  ReplayActive = false;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dump.size()));
}
BENCHMARK(BM_DecodeReplayNoCaptures)->Unit(benchmark::kMicrosecond);

} // namespace
