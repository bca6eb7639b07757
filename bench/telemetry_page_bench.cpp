// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of one telemetry page in live reception: calibration, the 61 texts and the
// page written into the console model (no log, no replay pause).
#include <benchmark/benchmark.h>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "state/capture_set.h"
#include "state/mode_flags.h"
#include "telemetry/collectors.h"
#include "telemetry/telemetry_page.h"

namespace {

void BM_TelemetryPage(benchmark::State& state) {
  InitHeadlessConsole();
  SetWindow(1, 1, ScreenColumns, ScreenRows - 1); // the telemetry window
  TelemetryView = true;
  CaptureSet.TlmOn = false;
  ReplayActive = false;
  Assign(TimeText, "VESKA time 12:34:56 UTC\r\n");
  int16_t raw = 0;
  for (auto _ : state) {
    for (int16_t& value : RawChannels) value = static_cast<int16_t>(raw++ & 0xFF);
    ShowTelemetryFrame();
    benchmark::DoNotOptimize(Console.Cells);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TelemetryPage)->Unit(benchmark::kMicrosecond);

} // namespace
