// STUB
#include "telemetry/telemetry_page.h"
Text ChannelTexts[ChannelCount];
Text ReadingNumberText(Reading) { return {}; }
Text FormatReading(Reading) { return {}; }
void FormatAllReadings() {}
void ShowTelemetryFrame() {}
