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
  // Formed once: a run differs from the one before only in its length.
  static DecoderEvent run{DecoderEventKind::InfoRun, &DecoderEvents.Header, DecoderEvents.Run};
  run.Length = e.RunLength;
  e.RunLength = 0;
  DecoderEventSlot(run);
}

void Announce(const DecoderEvent& event) {
  if (!Wants(event.Kind)) return;
  AnnounceInfoRun();
  DecoderEventSlot(event);
}
