// SPDX-License-Identifier: GPL-3.0-or-later
// Submission to a telemetry server by the Simple Downlink Share Convention (SiDS): the
// station's settings from the command line, and what one received frame becomes, the form
// fields the convention names, url-encoded into the body of an HTTP POST:
//   noradID    the satellite's catalogue number
//   source     the station's callsign
//   timestamp  the frame's receive time, UTC: 2026-12-21T00:12:42.123Z
//   frame      the AX.25 frame, addresses to the end of the information field, upper-case hex
//   locator    longLat
//   longitude  2.25W  (the absolute value, then E or W)
//   latitude   41.5N  (the absolute value, then N or S)
//   version    the program's: "orvanex-log 1.0.0"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pass/option_values.h"
#include "platform/dos/dos_services.h"
#include "state/decoder_events.h"

struct SidsSettings {
  std::string Url;      // the server's submission address; empty: nothing is submitted
  std::string Callsign; // the station's: the form's source
  double Latitude = 0;  // decimal degrees, positive north, -90..90
  double Longitude = 0; // decimal degrees, positive east, -180..180
  bool LatitudeGiven = false;
  bool LongitudeGiven = false;
  uint32_t Norad = 0;  // the satellite's catalogue number, 1..999999999; 0 not given
  bool DryRun = false; // each request printed on standard output, nothing sent or spooled
};

// The command-line options both programs take, with the value each needs.
// The options' lines of both programs' usage texts, the same in each (a literal, to stand
// inside theirs).
#define SIDS_OPTION_LINES                                                                          \
  "      --sids=URL         the server's submission address, e.g. the SatNOGS DB's\n"              \
  "                         https://db.satnogs.org/api/telemetry/\n"                               \
  "      --callsign=CALL    the station's callsign     (the convention asks for the\n"             \
  "      --latitude=DEG     decimal degrees, + north    callsign and the position, and\n"          \
  "      --longitude=DEG    decimal degrees, + east     the satellite's number)\n"                 \
  "      --norad=ID         the satellite's catalogue number\n"                                    \
  "      --sids-dry-run     print each request on standard output, send nothing\n"
enum class SidsOption { Url, Callsign, Latitude, Longitude, Norad, DryRun };
// One option and its value (none for DryRun); false with the message when the value is wrong.
bool SetSidsOption(SidsOption option, const char* value, SidsSettings& settings,
                   std::string& message);
// What each of them takes, named when its value is missing, for a program whose getopt codes
// for the options run from First in SidsOption's order.
template <int First>
constexpr ValueOption SidsValueOptions[] = {
    {First + static_cast<int>(SidsOption::Url), "--sids", "a server's http or https address"},
    {First + static_cast<int>(SidsOption::Callsign), "--callsign", "the station's callsign"},
    {First + static_cast<int>(SidsOption::Latitude), "--latitude",
     "decimal degrees, positive north"},
    {First + static_cast<int>(SidsOption::Longitude), "--longitude",
     "decimal degrees, positive east"},
    {First + static_cast<int>(SidsOption::Norad), "--norad", "the satellite's catalogue number"},
};
// With any of the options given, every one the convention asks for must be: false with the
// message naming those missing.
bool CheckSidsSettings(const SidsSettings& settings, std::string& message);

// The satellite whose frames are submitted: the source call of its frames, any SSID.
constexpr const char* SidsSatelliteCall = "VESKA";
// Bytes a submitted frame may have; a longer one is not submitted.
constexpr size_t SidsFrameCapacity = 4096;

// Whether the header's source is the satellite.
bool IsFromSatellite(const FrameHeaderFields& header);
// The frame's bytes up to its information field, as they came off the air: for each
// address its six characters shifted left one bit, then its SSID byte; the control byte;
// the PID when the frame has one. Gives the count written into bytes (capacity at least
// SidsFrameCapacity); 0 when the header does not hold the address field whole (more
// addresses than it keeps, or not six characters to each).
size_t FrameHeaderBytes(const FrameHeaderFields& header, uint8_t* bytes);

// Decimal degrees as the convention writes them: 41.5 -> "41.5N", -2.25 -> "2.25W".
std::string DegreesText(double degrees, char positive, char negative);
// The url-encoding of a form value: letters, digits and -._~ as they are, any other byte %XX.
std::string FormEncoded(const std::string& value);
// The body of the POST for one frame received at that moment.
std::string SidsFormBody(const SidsSettings& settings, const std::string& version, const Moment& at,
                         const uint8_t* frame, size_t length);
