// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the decoder, monitor line and collector tests: a clean program state with a
// fixed clock and a headless console, capture files in a temporary folder, bytes fed to
// the decoder live (through the port's ring) or as a replay, and a small AX.25 encoder
// written from the address rules, independent of the decoder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/captures.h"
#include "monitor/frame_decoder.h"
#include "monitor/monitor_line.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/text_file.h"
#include "serial/serial_driver.h"
#include "state/capture_set.h"
#include "state/current_byte.h"
#include "state/decoder_events.h"
#include "state/end_of_mode.h"
#include "state/mode_flags.h"
#include "state/port_settings.h"
#include "telemetry/collectors.h"

// Monday 14 May 1990, 09:05:07.
inline const SystemDate TestDate{1990, 5, 14, 1};
inline const SystemTime TestTime{9, 5, 7, 0};
constexpr std::string_view TestStamp = "Mon 14-May-90 09:05:07";

// --- AX.25 encoder ---------------------------------------------------------------

struct Station {
  std::string Call;  // 1..6 characters
  int Ssid = 0;      // 0..15
  bool Bit7 = false; // C bit of destination and source, H bit of a repeater
};

// One 7-byte address: each call character shifted left one bit, blanks up to 6, then
// 0x60 | SSID << 1, with 0x80 for the C/H bit and 0x01 on the last address of the field.
inline std::string EncodeAddress(const Station& s, bool last) {
  std::string out;
  std::string call = s.Call;
  call.resize(6, ' ');
  for (char ch : call) out += static_cast<char>(static_cast<uint8_t>(ch) << 1);
  uint8_t ssid = static_cast<uint8_t>(0x60 | (s.Ssid << 1));
  if (s.Bit7) ssid |= 0x80;
  if (last) ssid |= 0x01;
  out += static_cast<char>(ssid);
  return out;
}

inline std::string EncodeAddressField(const Station& destination, const Station& source,
                                      const std::vector<Station>& repeaters = {}) {
  std::string out = EncodeAddress(destination, false);
  out += EncodeAddress(source, repeaters.empty());
  for (size_t i = 0; i < repeaters.size(); ++i)
    out += EncodeAddress(repeaters[i], i + 1 == repeaters.size());
  return out;
}

// A whole KISS frame: FEND, command 00, addresses, control, PID (if any), text, FEND.
// The text is KISS-escaped.
inline std::string KissFrame(const std::string& addresses, uint8_t control, int pid,
                             std::string_view text = {}) {
  std::string out = "\xC0";
  out += '\0';
  out += addresses;
  out += static_cast<char>(control);
  if (pid >= 0) out += static_cast<char>(pid);
  for (char ch : text) {
    if (static_cast<uint8_t>(ch) == 0xC0)
      out += "\xDB\xDC";
    else if (static_cast<uint8_t>(ch) == 0xDB)
      out += "\xDB\xDD";
    else
      out += ch;
  }
  out += "\xC0";
  return out;
}

// A UI frame with PID F0 from source to destination, no repeater.
inline std::string UiFrame(const std::string& destination, const std::string& source,
                           std::string_view text) {
  return KissFrame(EncodeAddressField({destination}, {source}), 0x03, 0xF0, text);
}

// --- feeding the decoder ---------------------------------------------------------

// Live reception: each byte is put into the port's ring as the receive handler would.
inline void FeedLive(std::string_view bytes) {
  SerialPortState& port = SerialPorts[PortSettings.PortNumber];
  for (char ch : bytes) {
    port.RingTail = 1;
    port.RingHead = 2;
    port.ReceiveRing[1] = static_cast<uint8_t>(ch);
    port.RingCount.store(1);
    DecodeByte();
  }
}

// A replay: the byte goes into CurrentByte before the call.
inline void FeedReplay(std::string_view bytes) {
  bool wasReplay = ReplayActive;
  ReplayActive = true;
  for (char ch : bytes) {
    CurrentByte = static_cast<uint8_t>(ch);
    DecodeByte();
  }
  ReplayActive = wasReplay;
}

// Rows first..last of the screen, their trailing blanks cut, joined by '|'.
inline std::string RowsText(int first, int last) {
  std::string out;
  for (int row = first; row <= last; ++row) {
    std::string text(View(ScreenRowText(row)));
    text.erase(text.find_last_not_of(' ') + 1);
    if (row > first) out += '|';
    out += text;
  }
  return out;
}

// A screen row as it shows the given text: blanks up to the 80 columns.
inline std::string PaddedRow(std::string text) {
  text.resize(ScreenColumns, ' ');
  return text;
}

// The shell's end of mode stands in as a count: the decoder's tests see that it ran.
// Every event the decoder announced, one line each, with its fields (all but the header's
// moment and line, which come from the clock); DecoderEventSlot = LogEvent to record them.
inline std::string EventLog;
inline void LogEvent(const DecoderEvent& event) {
  static constexpr const char* Kinds[] = {"header", "info", "end",   "kiss-error", "page",
                                          "wod",    "time", "wodch", "foreign"};
  std::string& out = EventLog;
  auto hex = [&](const void* data, size_t count) {
    static constexpr char Hex[] = "0123456789abcdef";
    for (size_t k = 0; k < count; ++k) {
      const uint8_t b = static_cast<const uint8_t*>(data)[k];
      out += Hex[b >> 4];
      out += Hex[b & 0x0F];
    }
  };
  out += Kinds[static_cast<int>(event.Kind)];
  const FrameHeaderFields& h = *event.Header;
  switch (event.Kind) {
  case DecoderEventKind::FrameHeader:
    out += " at " + std::to_string(h.PidOffset) + " addresses " + std::to_string(h.Addresses) +
           " calls '" + std::string(h.Calls, h.CallsLength) + "' ssids ";
    hex(h.SsidBytes + 1, std::min<uint32_t>(h.Addresses, EventAddressCapacity));
    out += " control " + std::to_string(h.Control) + " pid " + std::to_string(h.Pid) +
           (h.HasPid ? " has" : " none") + (h.Timed ? " timed" : "");
    break;
  case DecoderEventKind::InfoRun:
    out += ' ';
    hex(event.Bytes, event.Length);
    break;
  case DecoderEventKind::KissEscapeError:
    out += " at " + std::to_string(event.Offset) + " byte " + std::to_string(event.Byte);
    break;
  case DecoderEventKind::TelemetryPage:
    out += ' ' + std::to_string(event.Page->Number);
    for (int k = 0; k < 61; ++k) out += ' ' + std::to_string(event.Page->RawChannels[k]);
    break;
  case DecoderEventKind::WodRecord:
    out += ' ' + std::to_string(event.Wod->Number) + ' ';
    hex(event.Wod->Values, event.Wod->ValueCount);
    break;
  case DecoderEventKind::TimeText:
  case DecoderEventKind::WodchText:
    out += ' ';
    hex(event.Text, event.Length);
    break;
  default:
    break;
  }
  out += '\n';
}

inline int EndModeRuns = 0;
inline void CountEndMode() {
  ++EndModeRuns;
}

// --- the fixture -----------------------------------------------------------------

class DecoderWorld : public ::testing::Test {
protected:
  void SetUp() override {
    ResetWorld();
    char pattern[] = "/tmp/orvanex-monitor-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Folder = pattern;
  }

  // The program as it starts, captures closed; a table of cases runs it before each case.
  void ResetWorld() {
    InitHeadlessConsole();
    SetFixedClock(&TestDate, &TestTime);
    ResetDecoder();
    DecoderEventSlot = nullptr;
    DecoderEvents.Wanted = 0;
    FrameMomentSlot = nullptr;
    ReplayActive = TelemetryView = ReplayAbort = false;
    EndModeSlot = CountEndMode;
    EndModeRuns = 0;
    CaptureSet.RawOn = CaptureSet.AscOn = CaptureSet.TlmOn = CaptureSet.WodOn = false;
  }

  void TearDown() override {
    for (TextFile* file :
         {&CaptureSet.RawFile, &CaptureSet.TimFile, &CaptureSet.AscFile, &CaptureSet.WodFile})
      CloseTextFile(*file);
    CaptureSet.RawOn = CaptureSet.AscOn = CaptureSet.WodOn = false;
    SetFixedClock(nullptr, nullptr);
    std::filesystem::remove_all(Folder);
  }

  std::string PathOf(std::string_view name) const { return Folder + "/" + std::string(name); }

  void OpenCapture(TextFile& file, bool& on, std::string_view name) {
    OpenTextFileForAppend(file, MakeText(PathOf(name)));
    on = true;
  }
  // T.RAW and T.TIM beside it, as the capture prompt opens them.
  void OpenRaw() { OpenRawCapture(MakeText(PathOf("T"))); }
  void OpenAsc() { OpenCapture(CaptureSet.AscFile, CaptureSet.AscOn, "T.ASC"); }
  void OpenWod() { OpenCapture(CaptureSet.WodFile, CaptureSet.WodOn, "T.WOD"); }

  // Closes the capture, gives its bytes and removes it, so the next case starts afresh.
  std::string CloseAndRead(TextFile& file, bool& on, std::string_view name) {
    CloseTextFile(file);
    on = false;
    std::string bytes;
    {
      std::ifstream in(PathOf(name), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(PathOf(name));
    return bytes;
  }
  std::string RawBytes() {
    bool timOpen = IsOpen(CaptureSet.TimFile);
    CloseTextFile(CaptureSet.TimFile);
    std::string raw = CloseAndRead(CaptureSet.RawFile, CaptureSet.RawOn, "T.RAW");
    // Read with the .RAW: the .TIM goes with it.
    bool unused = false;
    TimText = timOpen ? CloseAndRead(CaptureSet.TimFile, unused, "T.TIM") : "";
    return raw;
  }
  std::string AscBytes() { return CloseAndRead(CaptureSet.AscFile, CaptureSet.AscOn, "T.ASC"); }
  std::string WodBytes() { return CloseAndRead(CaptureSet.WodFile, CaptureSet.WodOn, "T.WOD"); }

  std::string Folder;
  std::string TimText; // the T.TIM that went with the last RawBytes()
};
