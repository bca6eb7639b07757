// STUB
#include "telemetry/calibration.h"
const CalibrationEntry CalibrationTable[ChannelCount] = {};
Reading ChannelReadings[ChannelCount];
Reading BatteryChargeCurrent, TotalArrayCurrent;
void CalibrateTelemetry() {}
void FormTotalArrayCurrent() {}
