// SPDX-License-Identifier: GPL-3.0-or-later
// The SiDS settings read and checked, and the form of one frame.
#include "pass/sids_form.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "monitor/receive_times.h"
#include "platform/http/http_client.h"

namespace {

constexpr size_t CallsignLongest = 32;
constexpr uint32_t NoradLargest = 999999999;
constexpr int CallLength = 6; // characters an address holds, blank-filled

// A decimal number with an optional sign and point: no exponent, no hex, nothing around it.
bool ReadDecimal(const char* text, double& value) {
  const char* at = text + (*text == '-' || *text == '+');
  int digits = 0, points = 0;
  for (const char* c = at; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9')
      ++digits;
    else if (*c == '.' && points++ == 0)
      continue;
    else
      return false;
  }
  if (digits == 0) return false;
  value = std::strtod(text, nullptr);
  return true;
}

bool IsCallsignCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("-/_.", c) != nullptr;
}

bool ReadCallsign(const char* text) {
  const size_t length = std::strlen(text);
  if (length == 0 || length > CallsignLongest) return false;
  for (const char* c = text; *c != '\0'; ++c)
    if (!IsCallsignCharacter(*c)) return false;
  return true;
}

bool ReadNorad(const char* text, uint32_t& norad) {
  if (*text < '1' || *text > '9' || std::strlen(text) > 9) return false;
  for (const char* c = text; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return false;
  norad = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  return norad <= NoradLargest;
}

} // namespace

bool SetSidsOption(SidsOption option, const char* value, SidsSettings& settings,
                   std::string& message) {
  SidsSettings& s = settings;
  double degrees = 0;
  switch (option) {
  case SidsOption::Url:
    if (!IsHttpUrl(value)) {
      message =
          std::string("--sids: ") + RedactedUrl(value) + " is not an http:// or https:// address";
      return false;
    }
    s.Url = value;
    return true;
  case SidsOption::Callsign:
    if (!ReadCallsign(value)) {
      message = std::string("--callsign: ") + value +
                " is not a callsign (letters, digits, -, /, _ and ., up to 32)";
      return false;
    }
    s.Callsign = value;
    return true;
  case SidsOption::Latitude:
    if (!ReadDecimal(value, degrees) || degrees < -90 || degrees > 90) {
      message = std::string("--latitude: ") + value +
                " is not decimal degrees from -90 (south) to 90 (north)";
      return false;
    }
    s.Latitude = degrees;
    s.LatitudeGiven = true;
    return true;
  case SidsOption::Longitude:
    if (!ReadDecimal(value, degrees) || degrees < -180 || degrees > 180) {
      message = std::string("--longitude: ") + value +
                " is not decimal degrees from -180 (west) to 180 (east)";
      return false;
    }
    s.Longitude = degrees;
    s.LongitudeGiven = true;
    return true;
  case SidsOption::Norad:
    if (!ReadNorad(value, s.Norad)) {
      message = std::string("--norad: ") + value + " is not a catalogue number (1 to 999999999)";
      return false;
    }
    return true;
  case SidsOption::DryRun:
    s.DryRun = true;
    return true;
  }
  return true;
}

bool CheckSidsSettings(const SidsSettings& settings, std::string& message) {
  const SidsSettings& s = settings;
  const bool any = !s.Url.empty() || !s.Callsign.empty() || s.LatitudeGiven || s.LongitudeGiven ||
                   s.Norad != 0 || s.DryRun;
  if (!any) return true;
  std::string missing;
  const struct {
    bool Given;
    const char* Option;
  } required[] = {{!s.Url.empty(), "--sids"},
                  {!s.Callsign.empty(), "--callsign"},
                  {s.LatitudeGiven, "--latitude"},
                  {s.LongitudeGiven, "--longitude"},
                  {s.Norad != 0, "--norad"}};
  for (const auto& r : required)
    if (!r.Given) missing += std::string(missing.empty() ? "" : ", ") + r.Option;
  if (missing.empty()) return true;
  message = "submission needs " + missing +
            ": the convention asks for the server, the station's callsign and position, and "
            "the satellite's catalogue number";
  return false;
}

bool IsFromSatellite(const FrameHeaderFields& header) {
  if (header.Addresses < 2 || header.CallsLength < 2 * CallLength) return false;
  // The source is the second address: its call, then blanks up to six characters.
  const char* source = header.Calls + CallLength;
  const size_t length = std::strlen(SidsSatelliteCall);
  if (std::memcmp(source, SidsSatelliteCall, length) != 0) return false;
  for (size_t c = length; c < CallLength; ++c)
    if (source[c] != ' ') return false;
  return true;
}

size_t FrameHeaderBytes(const FrameHeaderFields& header, uint8_t* bytes) {
  const FrameHeaderFields& h = header;
  if (h.Addresses < 2 || h.Addresses > static_cast<uint32_t>(EventAddressCapacity) ||
      h.CallsLength != CallLength * h.Addresses)
    return 0;
  size_t n = 0;
  // Each address: six characters, each in bits 7-1 of its byte, then the SSID byte.
  for (uint32_t address = 1; address <= h.Addresses; ++address) {
    const char* call = h.Calls + (address - 1) * CallLength;
    for (int c = 0; c < CallLength; ++c) bytes[n++] = static_cast<uint8_t>(call[c] << 1);
    bytes[n++] = h.SsidBytes[address];
  }
  bytes[n++] = h.Control;
  if (h.HasPid) bytes[n++] = h.Pid;
  return n;
}

std::string DegreesText(double degrees, char positive, char negative) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", std::fabs(degrees));
  std::string out = text;
  // 41.500000 -> 41.5, 2.000000 -> 2
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out + (degrees < 0 && out != "0" ? negative : positive);
}

std::string FormEncoded(const std::string& value) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c != 0 && std::strchr("-._~", c) != nullptr)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += Hex[c >> 4];
      out += Hex[c & 0x0F];
    }
  }
  return out;
}

std::string SidsFormBody(const SidsSettings& settings, const std::string& version, const Moment& at,
                         const uint8_t* frame, size_t length) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    hex += Hex[frame[i] >> 4];
    hex += Hex[frame[i] & 0x0F];
  }
  const std::pair<const char*, std::string> fields[] = {
      {"noradID", std::to_string(settings.Norad)},
      {"source", settings.Callsign},
      {"timestamp", std::string(View(ReceiveTimeText(at)))},
      {"frame", hex},
      {"locator", "longLat"},
      {"longitude", DegreesText(settings.Longitude, 'E', 'W')},
      {"latitude", DegreesText(settings.Latitude, 'N', 'S')},
      {"version", version},
  };
  std::string body;
  for (const auto& [name, value] : fields)
    body += (body.empty() ? "" : "&") + std::string(name) + "=" + FormEncoded(value);
  return body;
}
