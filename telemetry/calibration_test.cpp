// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration against the exact decimal values of the channel table: every channel at
// every raw byte, the derived currents over random frames, and the values the page shows.
#include "telemetry/calibration.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "telemetry/reference_channels_test.h"
#include "telemetry/telemetry_page.h"

namespace {

// The tests compare through the page's own number formatting, so they cover the rounding as well
// as the quadratic. The copy into a string makes the comparison one of contents.
std::string Shown(Reading value) {
  return std::string(View(ReadingNumberText(value)));
}

void FillRaw(int16_t value) {
  // RawChannels is a global shared by the tests, so each calibration test sets all the channels
  // before it calibrates.
  for (int16_t& raw : RawChannels) raw = value;
}

TEST(CalibrationTable, LabelsUnitsAndPlacesAreThePagesOwn) {
  for (int k = 0; k < ChannelCount; ++k) {
    SCOPED_TRACE("channel " + std::to_string(k));
    EXPECT_EQ(CalibrationTable[k].Label, ReferenceChannels[k].Label);
    EXPECT_EQ(CalibrationTable[k].Unit, ReferenceChannels[k].Unit);
    EXPECT_EQ(CalibrationTable[k].PageColumn, ReferenceChannels[k].PageColumn);
    EXPECT_EQ(CalibrationTable[k].PageLine, ReferenceChannels[k].PageLine);
  }
}

// The binding rule: what is shown is the exact value rounded half away from zero.
TEST(CalibrateTelemetry, EveryChannelAtEveryRawByteShowsTheExactRoundedValue) {
  // Stops the reporting after 20 failures, so that one wrong formula does not print thousands of
  // lines.
  int mismatches = 0;
  for (int raw = 0; raw <= 255; ++raw) {
    // A channel's reading depends on its own raw count only, so giving all channels the same count
    // covers every pair in 256 calibrations.
    FillRaw(static_cast<int16_t>(raw));
    CalibrateTelemetry();
    for (int k = 0; k < ChannelCount && mismatches < 20; ++k) {
      std::string expected = RoundedText(ExactReading(k, raw));
      std::string shown = Shown(ChannelReadings[k]);
      if (shown != expected) {
        ++mismatches;
        ADD_FAILURE() << "channel " << k << " raw " << raw << ": " << shown << " != " << expected;
      }
    }
  }
}

TEST(CalibrateTelemetry, DerivedCurrentsOverRandomFramesShowTheExactRoundedValues) {
  // The fixed seed repeats the same frames on each run with the same standard library, so a frame
  // number in a failure can be found again.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  int16_t raw[ChannelCount];
  for (int frame = 0; frame < 4000; ++frame) {
    // Each count goes both to the collector's array and to a local copy, from which the expected
    // values are formed.
    for (int k = 0; k < ChannelCount; ++k)
      RawChannels[k] = raw[k] = static_cast<int16_t>(byte(random));
    CalibrateTelemetry();
    FormTotalArrayCurrent();
    std::string charge = RoundedText(ExactBatteryChargeCurrent(raw));
    std::string total = RoundedText(ExactTotalArrayCurrent(raw));
    // An assertion rather than an expectation: the test ends at the first frame that differs.
    ASSERT_EQ(Shown(BatteryChargeCurrent), charge) << "frame " << frame;
    ASSERT_EQ(Shown(TotalArrayCurrent), total) << "frame " << frame;
  }
}

TEST(CalibrateTelemetry, ValuesOfNote) {
  struct Case {
    const char* Name;
    int Channel;
    int16_t Raw;
    const char* Shown;
  };
  // Some rows are exact ties below zero: channel 47 at 255 is 93.24 - 143.0295 = -49.7895, shown
  // as -49.790, and channel 6 at 255 is -11.4385, shown as -11.439. Both go away from zero.
  const Case cases[] = {
      {"Rx D DISC at 0 is its C", 0, 0, "9.802"},
      {"Rx E/F DISC at 0 is its C", 8, 0, "10.110"},
      {"temperature at 0", 20, 0, "93.240"},
      {"+X Array Cur at 0 is negative", 38, 0, "-0.016"},
      {"count channel at 0", 1, 0, "0.000"},
      {"count channel at 200", 59, 200, "200.000"},
      {"count channel at 255", 1, 255, "255.000"},
      {"BCR Set Point at 255", 34, 255, "274.501"},
      {"temperature at 255", 47, 255, "-49.790"},
      {"Rx D DISC at 255", 0, 255, "-12.584"},
      {"Rx C DISC at 255, the widest negative", 2, 255, "-14.781"},
      {"Rx A DISC at 255", 6, 255, "-11.439"},
      {"+5 Volt Bus at 5, 0.1525 up", 10, 5, "0.153"},
      {"+5 Volt Bus at 255, 7.7775 up", 10, 255, "7.778"},
      {"PSK TX RF Out at 100, square term", 50, 100, "1.035"},
      {"Ext Power Cur at 8 is exactly 0", 44, 8, "0.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the count that the case before left in its channel.
    FillRaw(0);
    RawChannels[c.Channel] = c.Raw;
    CalibrateTelemetry();
    EXPECT_EQ(Shown(ChannelReadings[c.Channel]), c.Shown);
  }
}

TEST(CalibrateTelemetry, DerivedCurrentsOfNote) {
  FillRaw(0);
  CalibrateTelemetry();
  FormTotalArrayCurrent();
  EXPECT_EQ(BatteryChargeCurrent, -310300); // -0.0244 - 0.00663
  EXPECT_EQ(TotalArrayCurrent, 78400);      // 0.00278 + 0.00136 + 0.0037; three are negative
  RawChannels[35] = 6;                      // BCR Load Cur 0.01328
  RawChannels[46] = 2;                      // BCR Output Cur 0.01351
  // Only the charge current is needed from here on, so the array total is not formed again.
  CalibrateTelemetry();
  EXPECT_EQ(BatteryChargeCurrent, -2300);
  // -2300 is -0.00023, which rounds to zero at three decimals; the shown text keeps the minus
  // sign.
  EXPECT_EQ(Shown(BatteryChargeCurrent), "-0.000");
}

} // namespace
