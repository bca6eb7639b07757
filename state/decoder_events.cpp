// SPDX-License-Identifier: GPL-3.0-or-later
// The event and moment slots, empty until a program fills them, and the run of
// information bytes that waits for the next event.
#include "state/decoder_events.h"

DecoderEventOperation DecoderEventSlot = nullptr;
FrameMomentOperation FrameMomentSlot = nullptr;
DecoderEventsRecord DecoderEvents;

void AnnounceInfoRun() {
  DecoderEventsRecord& e = DecoderEvents;
  if (e.RunLength == 0 || !InfoRunsWanted()) return;
  DecoderEvent run{DecoderEventKind::InfoRun};
  run.Header = &e.Header;
  run.Bytes = e.Run;
  run.Length = e.RunLength;
  e.RunLength = 0;
  DecoderEventSlot(run);
}

void Announce(DecoderEvent event) {
  if (!Wants(event.Kind)) return;
  AnnounceInfoRun();
  event.Header = &DecoderEvents.Header;
  DecoderEventSlot(event);
}
