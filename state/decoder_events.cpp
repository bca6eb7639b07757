// The event and moment slots, empty until a program fills them.
#include "state/decoder_events.h"

DecoderEventOperation DecoderEventSlot = nullptr;
FrameMomentOperation FrameMomentSlot = nullptr;
