// SPDX-License-Identifier: GPL-3.0-or-later
// The one reset of everything the decoder and the collectors keep between bytes.
#include <algorithm>

#include "monitor/frame_decoder.h"
#include "monitor/monitor_line.h"
#include "state/current_byte.h"
#include "state/decoder_events.h"
#include "telemetry/calibration.h"
#include "telemetry/collectors.h"
#include "telemetry/telemetry_page.h"

// Puts the decoder, its counts, the texts of the line and the collectors back to their starting
// values, so the next byte is decoded as the first. Capture files and the choice of wanted events
// stay as they are.
void ResetDecoder() {
  FrameDecoder = {};
  DecoderCounts = {};
  // A frame still open is forgotten here without its end being announced.
  DecoderEvents.FrameOpen = false;
  DecoderEvents.RunLength = 0;
  CurrentByte = 0;
  for (Text* text : {&MonitorLine, &CommandResponseMark, &PollFinalMark, &SendSeqText, &RecvSeqText,
                     &HeardList, &TimeText, &WodchText, &PageTimeText})
    Clear(*text);
  LastLineMoment = {};
  Collectors = {};
  std::fill(std::begin(RawChannels), std::end(RawChannels), 0);
  std::fill(std::begin(ChannelReadings), std::end(ChannelReadings), 0);
  BatteryChargeCurrent = TotalArrayCurrent = 0;
  TelemetryPagesStarted = 0;
}
