// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration table of the 61 telemetry channels and the quadratic that turns each
// raw count into its engineering value, held exactly as a count of ten-millionths.
#include "telemetry/calibration.h"

#include <string_view>

namespace {

// A table constant written as its decimal text, turned into ten-millionths at compile
// time; a constant with more than seven decimals or a stray character does not compile.
consteval Reading Decimal(const char* text) {
  // The sign is set aside here and put back at the end, because a whole part of 0 can't carry it:
  // "-0.0244" would otherwise lose its minus. A leading plus is not accepted and ends in the throw
  // below.
  bool negative = *text == '-';
  if (negative) ++text;
  Reading whole = 0, fraction = 0;
  // One variable holds two facts: whether the point has been seen, and from 0 on, how many
  // decimals have been read.
  int decimals = -1; // -1 until the point is seen
  for (; *text != 0; ++text) {
    // Only the first point is taken here. A second one finds decimals at 0 or more, falls through
    // to the digit test and is rejected there.
    if (*text == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    // The function is evaluated only at compile time, so reaching a throw is no runtime error: the
    // call stops being a constant expression and the build fails at that table entry.
    if (*text < '0' || *text > '9') throw "a calibration constant is not a decimal";
    if (decimals < 0) {
      whole = whole * 10 + (*text - '0');
    } else {
      // The count goes up before the test, so the seventh decimal passes and an eighth is refused,
      // even when it is a zero.
      if (++decimals > 7) throw "a calibration constant has more than seven decimals";
      fraction = fraction * 10 + (*text - '0');
    }
  }
  // The fraction is padded to seven places so that its last digit counts ten-millionths:
  // "-0.08779" gives 8779 with five decimals, and two more steps make 877900. For text without a
  // point, such as "1", the loop starts from -1 and runs once more, which does no harm as the
  // fraction is 0.
  for (; decimals < 7; ++decimals) fraction *= 10;
  // "1.7343" comes out as 1 x 10000000 + 7343000 = 17343000.
  Reading value = whole * ReadingScale + fraction;
  return negative ? -value : value;
}

// The array currents of the total, in the order they are added.
constexpr int ArrayCurrentChannels[] = {38, 39, 40, 41, 42, 43}; // +X -X -Y +Y -Z +Z
// This index and the next are positions in CalibrationTable, as are those of the array currents.
// The well-formedness check looks at label lengths, not label texts, so moving a table row means
// changing these numbers by hand.
constexpr int BcrLoadCurrentChannel = 35;
constexpr int BcrOutputCurrentChannel = 46;

} // namespace

// Channels run down the page: column 1 holds 0..20 on lines 2..22, column 2 holds 21..40
// and column 3 holds 41..60 on lines 2..21. The page writer relies on that order.
// clang-format off
constexpr CalibrationEntry CalibrationTable[ChannelCount] = {
  // label               unit   A                     B                      C                     col line
  {"Rx D DISC       ", " K ", Decimal("0"),         Decimal("-0.08779"),   Decimal("9.802"),     1, 2},
  {"Rx D S meter    ", " C ", Decimal("0"),         Decimal("1"),          Decimal("0"),         1, 3},
  {"Rx C DISC       ", " K ", Decimal("0"),         Decimal("-0.09102"),   Decimal("8.429"),     1, 4},
  {"Rx C S meter    ", " C ", Decimal("0"),         Decimal("1"),          Decimal("0"),         1, 5},
  {"Rx B DISC       ", " K ", Decimal("0"),         Decimal("-0.08317"),   Decimal("9.291"),     1, 6},
  {"Rx B S meter    ", " C ", Decimal("0"),         Decimal("1"),          Decimal("0"),         1, 7},
  {"Rx A DISC       ", " K ", Decimal("0"),         Decimal("-0.0831"),    Decimal("9.752"),     1, 8},
  {"Rx A S meter    ", " C ", Decimal("0"),         Decimal("1"),          Decimal("0"),         1, 9},
  {"Rx E/F DISC     ", " K ", Decimal("0"),         Decimal("-0.0861"),    Decimal("10.11"),     1, 10},
  {"Rx E/F S meter  ", " C ", Decimal("0"),         Decimal("1"),          Decimal("0"),         1, 11},
  {"+5 Volt Bus     ", " V ", Decimal("0"),         Decimal("0.0305"),     Decimal("0"),         1, 12},
  {"+5V Rx Current  ", " A ", Decimal("0"),         Decimal("0.00025"),    Decimal("0"),         1, 13},
  {"+2.5V  VREF     ", " V ", Decimal("0"),         Decimal("0.0108"),     Decimal("0"),         1, 14},
  {"8.5V BUS        ", " V ", Decimal("0"),         Decimal("0.0391"),     Decimal("0"),         1, 15},
  {"IR Detector     ", " C ", Decimal("0"),         Decimal("1"),          Decimal("0"),         1, 16},
  {"Monitor I       ", " A ", Decimal("0"),         Decimal("0.000037"),   Decimal("0"),         1, 17},
  {"+10V Bus        ", " V ", Decimal("0"),         Decimal("0.0508"),     Decimal("0"),         1, 18},
  {"GASFET Bias I   ", " A ", Decimal("0"),         Decimal("0.000026"),   Decimal("0"),         1, 19},
  {"Ground REF      ", " V ", Decimal("0"),         Decimal("0.01"),       Decimal("0"),         1, 20},
  {"+Z Array V      ", " V ", Decimal("0"),         Decimal("0.1023"),     Decimal("0"),         1, 21},
  {"Rx Temp         ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     1, 22},
  {"+X (RX) Temp    ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     2, 2},
  {"Bat 1 V         ", " V ", Decimal("0"),         Decimal("-0.002974"),  Decimal("1.7343"),    2, 3},
  {"Bat 2 V         ", " V ", Decimal("0"),         Decimal("-0.0032113"), Decimal("1.7512"),    2, 4},
  {"Bat 3 V         ", " V ", Decimal("0"),         Decimal("-0.0034038"), Decimal("1.779"),     2, 5},
  {"Bat 4 V         ", " V ", Decimal("0"),         Decimal("-0.0030036"), Decimal("1.7286"),    2, 6},
  {"Bat 5 V         ", " V ", Decimal("0"),         Decimal("-0.003696"),  Decimal("1.8114"),    2, 7},
  {"Bat 6 V         ", " V ", Decimal("0"),         Decimal("-0.0032712"), Decimal("1.7547"),    2, 8},
  {"Bat 7 V         ", " V ", Decimal("0"),         Decimal("-0.0030739"), Decimal("1.7151"),    2, 9},
  {"Bat 8 V         ", " V ", Decimal("0"),         Decimal("-0.0028534"), Decimal("1.6846"),    2, 10},
  {"Array V         ", " V ", Decimal("0"),         Decimal("0.0679"),     Decimal("8.1"),       2, 11},
  {"+5V Bus         ", " V ", Decimal("0"),         Decimal("0.0312"),     Decimal("2.035"),     2, 12},
  {"+8.5V Bus       ", " V ", Decimal("0"),         Decimal("0.0184"),     Decimal("5.614"),     2, 13},
  {"+10V Bus        ", " V ", Decimal("0"),         Decimal("0.025"),      Decimal("7.65"),      2, 14},
  {"BCR Set Point   ", " C ", Decimal("0"),         Decimal("1.0616"),     Decimal("3.7928"),    2, 15},
  {"BCR Load Cur    ", " A ", Decimal("0"),         Decimal("0.00628"),    Decimal("-0.0244"),   2, 16},
  {"+8.5V Bus Cur   ", " A ", Decimal("0"),         Decimal("0.000773"),   Decimal("0.00412"),   2, 17},
  {"+5V Bus Cur     ", " A ", Decimal("0"),         Decimal("0.00438"),    Decimal("0.02461"),   2, 18},
  {"+X Array Cur    ", " A ", Decimal("0"),         Decimal("0.00232"),    Decimal("-0.01614"),  2, 19},
  {"-X Array Cur    ", " A ", Decimal("0"),         Decimal("0.00238"),    Decimal("-0.01158"),  2, 20},
  {"-Y Array Cur    ", " A ", Decimal("0"),         Decimal("0.00206"),    Decimal("0.00278"),   2, 21},
  {"+Y Array Cur    ", " A ", Decimal("0"),         Decimal("0.00218"),    Decimal("0.00136"),   3, 2},
  {"-Z Array Cur    ", " A ", Decimal("0"),         Decimal("0.00209"),    Decimal("0.0037"),    3, 3},
  {"+Z Array Cur    ", " A ", Decimal("0"),         Decimal("0.00216"),    Decimal("-0.00793"),  3, 4},
  {"Ext Power Cur   ", " A ", Decimal("0"),         Decimal("0.0025"),     Decimal("-0.02"),     3, 5},
  {"BCR Input Cur   ", " A ", Decimal("0"),         Decimal("0.00283"),    Decimal("-0.00901"),  3, 6},
  {"BCR Output Cur  ", " A ", Decimal("0"),         Decimal("0.00344"),    Decimal("0.00663"),   3, 7},
  {"Bat 1 Temp      ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     3, 8},
  {"Bat 2 Temp      ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     3, 9},
  {"Baseplt Temp    ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     3, 10},
  {"PSK TX RF Out   ", " W ", Decimal("0.0000834"), Decimal("0.00095"),    Decimal("0.1059"),    3, 11},
  {"RC PSK TX Out   ", " W ", Decimal("0.0000833"), Decimal("0.00135"),    Decimal("0.0178"),    3, 12},
  {"PSK TX HPA Temp ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     3, 13},
  {"+Y Array Temp   ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     3, 14},
  {"RC PSK HPA Temp ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     3, 15},
  {"RC PSK BP Temp  ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     3, 16},
  {"+Z Array Temp   ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     3, 17},
  {"VS Bcn Temp A   ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     3, 18},
  {"VS Bcn Temp D   ", " D ", Decimal("0"),         Decimal("-0.5609"),    Decimal("93.24"),     3, 19},
  {"Coax Rly Stat   ", " C ", Decimal("0"),         Decimal("1"),          Decimal("0"),         3, 20},
  {"Coax Rly Stat   ", " C ", Decimal("0"),         Decimal("1"),          Decimal("0"),         3, 21},
};
// clang-format on

namespace {

// Every entry present, labels of 16 and units of 3 characters (blank, letter, blank), and
// the page places in the order the page writer walks them.
constexpr bool TableIsWellFormed() {
  // The letters a unit may have; a row with a new unit fails the build until its letter is added
  // here.
  constexpr std::string_view UnitLetters = "KDACVW";
  for (int k = 0; k < ChannelCount; ++k) {
    const CalibrationEntry& e = CalibrationTable[k];
    // A table with too few rows still compiles, its last entries being value-initialised. Their
    // labels are then empty, so the length test is also what finds a missing row.
    if (e.Label.size() != 16) return false;
    std::string_view unit = e.Unit;
    if (unit.size() != 3 || unit[0] != ' ' || unit[2] != ' ' ||
        UnitLetters.find(unit[1]) == std::string_view::npos)
      return false;
    int column = k <= 20 ? 1 : k <= 40 ? 2 : 3;
    int line = k <= 20 ? k + 2 : k <= 40 ? k - 19 : k - 39;
    if (e.PageColumn != column || e.PageLine != line) return false;
  }
  return true;
}
// The table is constexpr, so the check costs nothing at run time, and a row out of place stops the
// build instead of shifting values on the page.
static_assert(TableIsWellFormed(), "calibration table incomplete or out of page order");
// Two samples pin down the scale and the sign handling of Decimal: 0.0000834 uses all seven
// decimals and becomes 834, and -0.0244 becomes -244000.
static_assert(CalibrationTable[50].A == 834 && CalibrationTable[35].C == -244000,
              "decimal constants scaled by 10^7");

} // namespace

// Overwritten in full by each CalibrateTelemetry call; zero before the first one.
Reading ChannelReadings[ChannelCount];
Reading BatteryChargeCurrent;
// CalibrateTelemetry leaves this one alone, so after a new calibration it still holds the former
// total until FormTotalArrayCurrent runs.
Reading TotalArrayCurrent;

// With 16-bit raw values the largest term is below 10^12 ten-millionths: no overflow.
void CalibrateTelemetry() {
  // All channels are worked out again from RawChannels on each call, whichever of them changed, so
  // the readings belong to one set of raw values.
  for (int k = 0; k < ChannelCount; ++k) {
    const CalibrationEntry& e = CalibrationTable[k];
    const Reading x = RawChannels[k];
    // The raw count x is not scaled, so each term stays in ten-millionths like its constant, and
    // no division or rounding is needed. Channel 50 at raw 100: 834 x 100 x 100 = 8340000, plus
    // 9500 x 100 = 950000, plus 1059000, makes 10349000, which is 1.0349.
    ChannelReadings[k] = (x * e.A) * x + x * e.B + e.C;
  }
  // Taken after the loop, when both readings come from the same raw values. The result is signed
  // and not held at zero: with all raw counts 0 it is -244000 - 66300 = -310300.
  BatteryChargeCurrent =
      ChannelReadings[BcrLoadCurrentChannel] - ChannelReadings[BcrOutputCurrentChannel];
}

// A negative array current counts as zero in the total; its own cell still shows it.
void FormTotalArrayCurrent() {
  // The sum starts from zero on each call, so calling twice does not double it. It reads
  // ChannelReadings, so CalibrateTelemetry has to come first.
  Reading total = 0;
  // Each current is tested by itself, not the sum. With all raw counts 0, channels 40, 41 and 42
  // give 27800 + 13600 + 37000 = 78400; adding the three negative ones as well would give -278100.
  for (int k : ArrayCurrentChannels)
    if (ChannelReadings[k] > 0) total += ChannelReadings[k];
  TotalArrayCurrent = total;
}
