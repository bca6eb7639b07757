// STUB
#include "monitor/frame_decoder.h"
FrameDecoderRecord FrameDecoder;
void DecodeByte() {}
