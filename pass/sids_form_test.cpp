// SPDX-License-Identifier: GPL-3.0-or-later
// The SiDS form of a frame: the options as the operator types them, the frame's bytes
// given back from the header's fields, the fields of the body.
#include "pass/sids_form.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// 2026-12-21T00:12:42.123Z
constexpr Moment Received{1797811962, 123};

struct HeaderCase {
  const char* Name;
  const char* Calls;
  std::vector<uint8_t> Ssids; // [0] unused
  uint8_t Control;
  bool HasPid;
  uint8_t Pid;
  const char* Hex; // the bytes expected; "" none can be given
};

FrameHeaderFields HeaderOf(const HeaderCase& c, std::vector<uint8_t>& ssids) {
  FrameHeaderFields h;
  h.Calls = c.Calls;
  h.CallsLength = static_cast<uint32_t>(std::strlen(c.Calls));
  h.Addresses = static_cast<uint32_t>(c.Ssids.size() - 1);
  ssids = c.Ssids;
  ssids.resize(EventAddressCapacity + 1, 0);
  h.SsidBytes = ssids.data();
  h.Control = c.Control;
  h.HasPid = c.HasPid;
  h.Pid = c.Pid;
  return h;
}

std::string HexOf(const uint8_t* bytes, size_t count) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < count; ++i) out += {Hex[bytes[i] >> 4], Hex[bytes[i] & 15]};
  return out;
}

TEST(SidsForm, TheFrameBytesComeBackFromTheHeaderFields) {
  const HeaderCase cases[] = {
      // TLM C bit in the destination, VESKA with the end bit, UI, PID F0
      {"ui", "TLM   VESKA ", {0, 0xE0, 0x61}, 0x03, true, 0xF0, "A8989A404040E0AC8AA69682406103F0"},
      // SSID 12 and a repeater that has repeated (H bit)
      {"repeater",
       "CQ    VESKA RELAY ",
       {0, 0x60, 0x78, 0xE1},
       0x13,
       true,
       0xF0,
       "86A24040404060AC8AA696824078A48A9882B240E113F0"},
      // RR without a PID field
      {"no pid",
       "G4TST EA4TST",
       {0, 0x60, 0xE3},
       0x21,
       false,
       0xC0,
       "8E68A8A6A840608A8268A8A6A8E321"},
      {"one address", "VESKA ", {0, 0x61}, 0x03, true, 0xF0, ""},
      {"a call cut short", "TLM   VESK", {0, 0xE0, 0x61}, 0x03, true, 0xF0, ""},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> ssids;
    const FrameHeaderFields h = HeaderOf(c, ssids);
    uint8_t bytes[SidsFrameCapacity];
    const size_t n = FrameHeaderBytes(h, bytes);
    EXPECT_EQ(HexOf(bytes, n), c.Hex);
  }
}

TEST(SidsForm, OnlyTheSatellitesFramesAreItsAnySsid) {
  const struct {
    const char* Calls;
    bool Satellite;
  } cases[] = {
      {"TLM   VESKA ", true},  {"TIME  VESKA ", true},  {"TLM   VESKAX", false},
      {"TLM   NARVI ", false}, {"VESKA G4TST ", false}, {"TLM   VESK  ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Calls);
    const uint8_t ssids[3] = {0, 0xE0, 0x7F};
    FrameHeaderFields h;
    h.Calls = c.Calls;
    h.CallsLength = 12;
    h.Addresses = 2;
    h.SsidBytes = ssids;
    EXPECT_EQ(IsFromSatellite(h), c.Satellite);
  }
}

TEST(SidsForm, DegreesTakeTheirHemisphereLetter) {
  const struct {
    double Degrees;
    const char* Latitude;
    const char* Longitude;
  } cases[] = {
      {41.5, "41.5N", "41.5E"},
      {-2.25, "2.25S", "2.25W"},
      {0, "0N", "0E"},
      {-90, "90S", "90W"},
      {179.999999, "179.999999N", "179.999999E"},
      {-0.0000004, "0N", "0E"},
      {12.3456789, "12.345679N", "12.345679E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Degrees);
    EXPECT_EQ(DegreesText(c.Degrees, 'N', 'S'), c.Latitude);
    EXPECT_EQ(DegreesText(c.Degrees, 'E', 'W'), c.Longitude);
  }
}

TEST(SidsForm, TheBodyHoldsTheConventionsFieldsInOrder) {
  SidsSettings s;
  s.Callsign = "EA4ABC/P";
  s.Latitude = 41.5;
  s.Longitude = -2.25;
  s.Norad = 99123;
  const uint8_t frame[] = {0xA8, 0x98, 0x9A, 0x40, 0x40, 0x40, 0xE0, 0xAC, 0x8A, 0xA6,
                           0x96, 0x82, 0x40, 0x61, 0x03, 0xF0, 0x48, 0x0D, 0xC0};
  EXPECT_EQ(SidsFormBody(s, "orvanex-log 1.0.0", Received, frame, sizeof frame),
            "noradID=99123&source=EA4ABC%2FP&timestamp=2026-12-21T00%3A12%3A42.123Z"
            "&frame=A8989A404040E0AC8AA69682406103F0480DC0&locator=longLat"
            "&longitude=2.25W&latitude=41.5N&version=orvanex-log%201.0.0");
}

TEST(SidsForm, FormValuesAreEncodedByteForByte) {
  EXPECT_EQ(FormEncoded("Az09-._~"), "Az09-._~");
  EXPECT_EQ(FormEncoded(std::string("a b&c=d+e%\x01\xFF\0", 13)), "a%20b%26c%3Dd%2Be%25%01%FF%00");
}

TEST(SidsOptions, EachValueIsCheckedAsTyped) {
  const struct {
    SidsOption Option;
    const char* Value;
    const char* Message; // "" taken
  } cases[] = {
      {SidsOption::Url, "https://db.satnogs.org/api/telemetry/", ""},
      {SidsOption::Url, "HTTP://127.0.0.1:8080/", ""},
      {SidsOption::Url, "ftp://example.org/",
       "--sids: ftp://example.org/ is not an http:// or https:// address"},
      {SidsOption::Url, "file:///etc/passwd",
       "--sids: file:///etc/passwd is not an http:// or https:// address"},
      {SidsOption::Url, "https://me:secret@example.org", ""},
      {SidsOption::Url, "gopher://me:secret@example.org/",
       "--sids: gopher://***@example.org/ is not an http:// or https:// address"},
      {SidsOption::Url, "db.satnogs.org",
       "--sids: db.satnogs.org is not an http:// or https:// address"},
      {SidsOption::Callsign, "EA4ABC", ""},
      {SidsOption::Callsign, "EA4ABC-7/P", ""},
      {SidsOption::Callsign, "",
       "--callsign:  is not a callsign (letters, digits, -, /, _ and ., up to 32)"},
      {SidsOption::Callsign, "EA4 ABC",
       "--callsign: EA4 ABC is not a callsign (letters, digits, -, /, _ and ., up to 32)"},
      {SidsOption::Callsign, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456",
       "--callsign: ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456 is not a callsign (letters, digits, -, /, _ "
       "and ., up to 32)"},
      {SidsOption::Latitude, "41.5", ""},
      {SidsOption::Latitude, "-90", ""},
      {SidsOption::Latitude, "+.5", ""},
      {SidsOption::Latitude, "90.1",
       "--latitude: 90.1 is not decimal degrees from -90 (south) to 90 (north)"},
      {SidsOption::Latitude, "4e1",
       "--latitude: 4e1 is not decimal degrees from -90 (south) to 90 (north)"},
      {SidsOption::Latitude, "41.5N",
       "--latitude: 41.5N is not decimal degrees from -90 (south) to 90 (north)"},
      {SidsOption::Latitude, "1.2.3",
       "--latitude: 1.2.3 is not decimal degrees from -90 (south) to 90 (north)"},
      {SidsOption::Latitude, "-",
       "--latitude: - is not decimal degrees from -90 (south) to 90 (north)"},
      {SidsOption::Longitude, "-180", ""},
      {SidsOption::Longitude, "180.5",
       "--longitude: 180.5 is not decimal degrees from -180 (west) to 180 (east)"},
      {SidsOption::Longitude, "nan",
       "--longitude: nan is not decimal degrees from -180 (west) to 180 (east)"},
      {SidsOption::Norad, "99123", ""},
      {SidsOption::Norad, "999999999", ""},
      {SidsOption::Norad, "0", "--norad: 0 is not a catalogue number (1 to 999999999)"},
      {SidsOption::Norad, "1000000000",
       "--norad: 1000000000 is not a catalogue number (1 to 999999999)"},
      {SidsOption::Norad, "12a", "--norad: 12a is not a catalogue number (1 to 999999999)"},
      {SidsOption::Norad, "-5", "--norad: -5 is not a catalogue number (1 to 999999999)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    SidsSettings s;
    std::string message;
    EXPECT_EQ(SetSidsOption(c.Option, c.Value, s, message), *c.Message == '\0');
    EXPECT_EQ(message, c.Message);
  }
}

TEST(SidsOptions, TheConventionAsksForEveryOneOrNone) {
  const auto given = [](bool url, bool call, bool lat, bool lon, bool norad, bool dry) {
    SidsSettings s;
    std::string message;
    if (url) SetSidsOption(SidsOption::Url, "http://127.0.0.1/", s, message);
    if (call) SetSidsOption(SidsOption::Callsign, "EA4ABC", s, message);
    if (lat) SetSidsOption(SidsOption::Latitude, "41.5", s, message);
    if (lon) SetSidsOption(SidsOption::Longitude, "-2.25", s, message);
    if (norad) SetSidsOption(SidsOption::Norad, "99123", s, message);
    if (dry) SetSidsOption(SidsOption::DryRun, nullptr, s, message);
    message.clear();
    CheckSidsSettings(s, message);
    return message;
  };
  const std::string why = ": the convention asks for the server, the station's callsign and "
                          "position, and the satellite's catalogue number";
  EXPECT_EQ(given(false, false, false, false, false, false), "");
  EXPECT_EQ(given(true, true, true, true, true, false), "");
  EXPECT_EQ(given(true, true, true, true, true, true), "");
  EXPECT_EQ(given(true, false, false, false, false, false),
            "submission needs --callsign, --latitude, --longitude, --norad" + why);
  EXPECT_EQ(given(true, true, true, false, true, false), "submission needs --longitude" + why);
  EXPECT_EQ(given(false, true, true, true, true, true), "submission needs --sids" + why);
  EXPECT_EQ(given(false, false, false, false, true, false),
            "submission needs --sids, --callsign, --latitude, --longitude" + why);
}

} // namespace
