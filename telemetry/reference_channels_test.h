// SPDX-License-Identifier: GPL-3.0-or-later
// Test reference for the telemetry channels: labels, units, page places and constants as
// the decimal texts of the channel table, and an exact decimal evaluator that owes
// nothing to the program's fixed-point readings. Shared by the calibration and page tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "telemetry/collectors.h"

// Works out the readings a telemetry page should show, using integers only, so a test can compare
// them with the program's own results. A raw count selects nothing by itself: the channel number
// picks a table row, whose constants are parsed from text and combined with the count by Multiply
// and Add. The two derived currents are built from those unrounded readings. RoundedText comes
// last, so each printed figure is rounded just once. The functions keep no state and share only
// the constant table, whose row order must match the channel numbers.
struct ReferenceChannel {
  const char* Label; // as on the page, 16 characters
  const char* Unit;  // as on the page, 3 characters
  // Kept as text because a value such as 0.0831 has no exact binary form; a double would bring in
  // an error before the first calculation. Only channels 50 and 51 have a nonzero A.
  const char* A;     // decimal texts of the quadratic's constants
  const char* B;
  const char* C;
  int PageColumn, PageLine;
};

// clang-format off
inline constexpr ReferenceChannel ReferenceChannels[ChannelCount] = {
    {"Rx D DISC       ", " K ", "0", "-0.08779", "9.802", 1, 2},  // 0
    {"Rx D S meter    ", " C ", "0", "1", "0", 1, 3},  // 1
    {"Rx C DISC       ", " K ", "0", "-0.09102", "8.429", 1, 4},  // 2
    {"Rx C S meter    ", " C ", "0", "1", "0", 1, 5},  // 3
    {"Rx B DISC       ", " K ", "0", "-0.08317", "9.291", 1, 6},  // 4
    {"Rx B S meter    ", " C ", "0", "1", "0", 1, 7},  // 5
    {"Rx A DISC       ", " K ", "0", "-0.0831", "9.752", 1, 8},  // 6
    {"Rx A S meter    ", " C ", "0", "1", "0", 1, 9},  // 7
    {"Rx E/F DISC     ", " K ", "0", "-0.0861", "10.11", 1, 10},  // 8
    {"Rx E/F S meter  ", " C ", "0", "1", "0", 1, 11},  // 9
    {"+5 Volt Bus     ", " V ", "0", "0.0305", "0", 1, 12},  // 10
    {"+5V Rx Current  ", " A ", "0", "0.00025", "0", 1, 13},  // 11
    {"+2.5V  VREF     ", " V ", "0", "0.0108", "0", 1, 14},  // 12
    {"8.5V BUS        ", " V ", "0", "0.0391", "0", 1, 15},  // 13
    {"IR Detector     ", " C ", "0", "1", "0", 1, 16},  // 14
    {"Monitor I       ", " A ", "0", "0.000037", "0", 1, 17},  // 15
    {"+10V Bus        ", " V ", "0", "0.0508", "0", 1, 18},  // 16
    {"GASFET Bias I   ", " A ", "0", "0.000026", "0", 1, 19},  // 17
    {"Ground REF      ", " V ", "0", "0.01", "0", 1, 20},  // 18
    {"+Z Array V      ", " V ", "0", "0.1023", "0", 1, 21},  // 19
    {"Rx Temp         ", " D ", "0", "-0.5609", "93.24", 1, 22},  // 20
    {"+X (RX) Temp    ", " D ", "0", "-0.5609", "93.24", 2, 2},  // 21
    {"Bat 1 V         ", " V ", "0", "-0.002974", "1.7343", 2, 3},  // 22
    {"Bat 2 V         ", " V ", "0", "-0.0032113", "1.7512", 2, 4},  // 23
    {"Bat 3 V         ", " V ", "0", "-0.0034038", "1.779", 2, 5},  // 24
    {"Bat 4 V         ", " V ", "0", "-0.0030036", "1.7286", 2, 6},  // 25
    {"Bat 5 V         ", " V ", "0", "-0.003696", "1.8114", 2, 7},  // 26
    {"Bat 6 V         ", " V ", "0", "-0.0032712", "1.7547", 2, 8},  // 27
    {"Bat 7 V         ", " V ", "0", "-0.0030739", "1.7151", 2, 9},  // 28
    {"Bat 8 V         ", " V ", "0", "-0.0028534", "1.6846", 2, 10},  // 29
    {"Array V         ", " V ", "0", "0.0679", "8.1", 2, 11},  // 30
    {"+5V Bus         ", " V ", "0", "0.0312", "2.035", 2, 12},  // 31
    {"+8.5V Bus       ", " V ", "0", "0.0184", "5.614", 2, 13},  // 32
    {"+10V Bus        ", " V ", "0", "0.025", "7.65", 2, 14},  // 33
    {"BCR Set Point   ", " C ", "0", "1.0616", "3.7928", 2, 15},  // 34
    {"BCR Load Cur    ", " A ", "0", "0.00628", "-0.0244", 2, 16},  // 35
    {"+8.5V Bus Cur   ", " A ", "0", "0.000773", "0.00412", 2, 17},  // 36
    {"+5V Bus Cur     ", " A ", "0", "0.00438", "0.02461", 2, 18},  // 37
    {"+X Array Cur    ", " A ", "0", "0.00232", "-0.01614", 2, 19},  // 38
    {"-X Array Cur    ", " A ", "0", "0.00238", "-0.01158", 2, 20},  // 39
    {"-Y Array Cur    ", " A ", "0", "0.00206", "0.00278", 2, 21},  // 40
    {"+Y Array Cur    ", " A ", "0", "0.00218", "0.00136", 3, 2},  // 41
    {"-Z Array Cur    ", " A ", "0", "0.00209", "0.0037", 3, 3},  // 42
    {"+Z Array Cur    ", " A ", "0", "0.00216", "-0.00793", 3, 4},  // 43
    {"Ext Power Cur   ", " A ", "0", "0.0025", "-0.02", 3, 5},  // 44
    {"BCR Input Cur   ", " A ", "0", "0.00283", "-0.00901", 3, 6},  // 45
    {"BCR Output Cur  ", " A ", "0", "0.00344", "0.00663", 3, 7},  // 46
    {"Bat 1 Temp      ", " D ", "0", "-0.5609", "93.24", 3, 8},  // 47
    {"Bat 2 Temp      ", " D ", "0", "-0.5609", "93.24", 3, 9},  // 48
    {"Baseplt Temp    ", " D ", "0", "-0.5609", "93.24", 3, 10},  // 49
    {"PSK TX RF Out   ", " W ", "0.0000834", "0.00095", "0.1059", 3, 11},  // 50
    {"RC PSK TX Out   ", " W ", "0.0000833", "0.00135", "0.0178", 3, 12},  // 51
    {"PSK TX HPA Temp ", " D ", "0", "-0.5609", "93.24", 3, 13},  // 52
    {"+Y Array Temp   ", " D ", "0", "-0.5609", "93.24", 3, 14},  // 53
    {"RC PSK HPA Temp ", " D ", "0", "-0.5609", "93.24", 3, 15},  // 54
    {"RC PSK BP Temp  ", " D ", "0", "-0.5609", "93.24", 3, 16},  // 55
    {"+Z Array Temp   ", " D ", "0", "-0.5609", "93.24", 3, 17},  // 56
    {"VS Bcn Temp A   ", " D ", "0", "-0.5609", "93.24", 3, 18},  // 57
    {"VS Bcn Temp D   ", " D ", "0", "-0.5609", "93.24", 3, 19},  // 58
    {"Coax Rly Stat   ", " C ", "0", "1", "0", 3, 20},  // 59
    {"Coax Rly Stat   ", " C ", "0", "1", "0", 3, 21},  // 60
};
// clang-format on

// An exact decimal number: Digits / 10^Scale.
struct ExactDecimal {
  // Carries the sign as well.
  __int128 Digits = 0;
  // Trailing zeros are not removed, so equal values can differ in both fields: 15 with scale 1
  // equals 150 with scale 2.
  int Scale = 0;
};

// Gives 1 for zero or a negative n. The result fits the signed 128-bit type up to n = 38.
inline __int128 PowerOfTen(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Expects an optional leading minus, digits and at most one point; characters are not checked.
// "-0.08779" becomes -8779 with scale 5, and an empty text becomes 0.
inline ExactDecimal ParseDecimal(std::string_view text) {
  ExactDecimal d;
  bool negative = !text.empty() && text[0] == '-';
  bool point = false;
  for (char c : text.substr(negative ? 1 : 0)) {
    if (c == '.') {
      point = true;
      continue;
    }
    d.Digits = d.Digits * 10 + (c - '0');
    // Only digits after the point raise the scale, so "10.11" gives 1011 with scale 2.
    if (point) ++d.Scale;
  }
  if (negative) d.Digits = -d.Digits;
  return d;
}

// Both numbers are brought to the larger scale first, which loses nothing. For -8.779 + 9.802 held
// as -877900/10^5 and 9802/10^3, the second becomes 980200 and the sum is 102300/10^5, or 1.023.
inline ExactDecimal Add(ExactDecimal a, ExactDecimal b) {
  int scale = a.Scale > b.Scale ? a.Scale : b.Scale;
  return {a.Digits * PowerOfTen(scale - a.Scale) + b.Digits * PowerOfTen(scale - b.Scale), scale};
}

inline ExactDecimal Subtract(ExactDecimal a, ExactDecimal b) {
  return Add(a, {-b.Digits, b.Scale});
}

// Needs no alignment, since the scales simply add up.
inline ExactDecimal Multiply(ExactDecimal a, ExactDecimal b) {
  return {a.Digits * b.Digits, a.Scale + b.Scale};
}

// (x A) x + x B + C with the table's decimal constants, exactly.
inline ExactDecimal ExactReading(int k, int raw) {
  // k must be 0 to 60. Channel 50 with raw 100 gives 0.834 + 0.095 + 0.1059 = 1.0349.
  const ReferenceChannel& c = ReferenceChannels[k];
  ExactDecimal x{raw, 0};
  return Add(Add(Multiply(Multiply(x, ParseDecimal(c.A)), x), Multiply(x, ParseDecimal(c.B))),
             ParseDecimal(c.C));
}

// Three decimals, rounded half away from zero; a minus sign for every negative value.
inline std::string RoundedText(ExactDecimal v) {
  // Taken before rounding, so -0.00023 still prints as "-0.000".
  bool negative = v.Digits < 0;
  __int128 magnitude = negative ? -v.Digits : v.Digits;
  __int128 thousandths;
  if (v.Scale >= 3) {
    __int128 unit = PowerOfTen(v.Scale - 3);
    thousandths = magnitude / unit;
    // Working on the magnitude makes a half move away from zero for both signs: -0.0005 leaves
    // remainder 5 of unit 10 and prints as "-0.001". At scale 3 the unit is 1, the remainder 0,
    // and nothing is rounded.
    if (2 * (magnitude % unit) >= unit) ++thousandths;
  } else {
    // With fewer than three decimals the value is only widened, which is exact.
    thousandths = magnitude * PowerOfTen(3 - v.Scale);
  }
  std::string fraction = std::to_string(static_cast<int>(thousandths % 1000));
  // Restores leading zeros lost in the conversion: 5 thousandths must read "005".
  fraction.insert(0, 3 - fraction.size(), '0');
  return (negative ? "-" : "") + std::to_string(static_cast<long long>(thousandths / 1000)) + "." +
         fraction;
}

// The parameter is a reference to the whole array, so one of another length does not compile. The
// result may be negative and is not cut to zero.
inline ExactDecimal ExactBatteryChargeCurrent(const int16_t (&raw)[ChannelCount]) {
  return Subtract(ExactReading(35, raw[35]), ExactReading(46, raw[46]));
}

// The six array currents, a negative one counted as zero.
inline ExactDecimal ExactTotalArrayCurrent(const int16_t (&raw)[ChannelCount]) {
  ExactDecimal total;
  for (int k = 38; k <= 43; ++k) {
    ExactDecimal current = ExactReading(k, raw[k]);
    // The test is made per channel on the unrounded value, so a negative offset cannot reduce the
    // other currents. With all six counts at 0, only channels 40, 41 and 42 contribute: 0.00278 +
    // 0.00136 + 0.0037 = 0.00784.
    if (current.Digits > 0) total = Add(total, current);
  }
  return total;
}
