// STUB
#include "telemetry/collectors.h"
CollectorRecord Collectors;
Text TimeText, WodchText;
int16_t RawChannels[ChannelCount];
void CollectInfoByte(uint8_t) {}
void WriteWodHeader() {}
