// JSON Lines of a decoded stream: one object per line, in arrival order, for programs to
// read. Each frame's object comes when the frame ends, followed by what its information
// field carried (a telemetry page, WOD records, KISS escape errors). The writer watches
// the program-wide decoder state around each DecodeByte, so any loop that feeds the
// decoder (a batch decode, an unattended station) can write it. docs/jsonl.md describes
// the objects.
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/dos/dos_services.h"

constexpr int MaxAddresses = 42; // as many as AddressText holds, six characters each

struct JsonLinesRecord {
  std::FILE* Out = nullptr;        // where the lines go; null while no writer is started
  std::string Dump;                // named in every object after its type; empty: not named
  uint64_t Frames = 0;             // frame objects numbered so far (1 = the first frame)
  bool FrameOpen = false;          // a frame's header has been decoded and its end not yet seen
  nlohmann::ordered_json Frame;    // the open frame's object without its information field
  nlohmann::ordered_json Received; // its receive time as text, or null when unknown
  std::string Info;                // its information field after unescaping
  bool InfoEscape = false;         // its next byte follows a FESC the decoder did not unescape
  uint8_t SsidBytes[MaxAddresses + 1] = {}; // [n]: the SSID byte of address n of this frame
  std::vector<std::string> Carried;         // pages, WOD records, escape errors of the frame
  bool Before[4] = {};        // decoder state before the byte: PidDone, EscapePending, header, SSID
  uint32_t BeforeAddress = 0; // the address number before the byte
  uint8_t Byte = 0;           // the byte being decoded
  uint64_t Offset = 0;        // and its offset in the stream
  uint32_t PagesSeen = 0;     // TelemetryPagesStarted when last looked at
  uint64_t Pages = 0;         // page objects numbered so far, as the table numbers its rows
  uint32_t WodBytes = 0;      // information bytes of the open frame, if it is a WOD frame
  uint8_t WodRecord[10] = {}; // the WOD record being gathered
  bool WodFrame = false;      // the open frame feeds the WOD collector
};
extern JsonLinesRecord JsonLines;

// Starts writing to out (a file or stdout), from a decoder at rest, the frames numbered
// from 1; dump, when not empty, is named in every object (one stream of several dumps).
void StartJsonLines(std::FILE* out, const std::string& dump = "");
// Around every DecodeByte: before it with the byte and its offset in the stream; after it
// with the frame's receive time when a header was decoded at this byte and it is known.
void JsonLinesBeforeByte(uint8_t b, uint64_t offset);
void JsonLinesAfterByte(const Moment* received);
// Instead of the two for a run of plain information bytes that the decoder took in one
// step (no FEND, FESC or header among them).
void JsonLinesAfterRun(const uint8_t* bytes, size_t count);
// The end of the stream: a frame still open is written as far as it came.
void FinishJsonLines();

// The hex and, where every byte is printable, text forms of a field (for tests too).
std::string HexOf(const std::string& bytes);
bool PrintableText(const std::string& bytes);
