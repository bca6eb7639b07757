// SPDX-License-Identifier: GPL-3.0-or-later
// JSON Lines of a decoded stream: one object per line, in arrival order, for programs to
// read. Each frame's object comes when the frame ends, followed by what its information
// field carried (a telemetry page, WOD records, KISS escape errors). The writer takes the
// decoder's events, so any loop that feeds the decoder (a batch decode, an unattended
// station) can write it. Lines are written as a stream, member by member, the strings
// escaped by the JSON library. docs/jsonl.md describes the objects.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "state/decoder_events.h"

struct JsonLinesRecord {
  std::FILE* Out = nullptr; // where the lines go; null while no writer is started
  // When set, each finished object goes here instead of to Out, without its line end: a
  // writer of its own for a program that keeps the objects (the live view).
  void (*TakeObject)(std::string_view object) = nullptr;
  std::string DumpMember;  // ,"dump":"NAME" after every type; empty: not named
  uint64_t Frames = 0;     // frame objects numbered so far (1 = the first frame)
  uint64_t Pages = 0;      // page objects numbered so far, as the table numbers its rows
  bool FrameOpen = false;  // a frame's header has come and its end not yet
  std::string Frame;       // the open frame's object up to its information field
  std::string Received;    // its receive time as a JSON value: a string, or null
  std::string Info;        // its information field after unescaping
  bool InfoEscape = false; // its next byte follows a FESC the decoder took in the PID's place
  std::string Carried;     // the lines of its pages, WOD records and escape errors
  std::string Pending;     // whole lines not yet handed to Out, written in large pieces
};
extern JsonLinesRecord JsonLines;

// Starts writing to out (a file or stdout), the frames numbered from 1; dump, when not
// empty, is named in every object (one stream of several dumps).
void StartJsonLines(std::FILE* out, const std::string& dump = "");
// The lines are formed on a thread of their own from now on, until FinishJsonLines: the
// events go there with copies of all they point to, the page's texts formed here (a
// batch decode, whose other outputs take the rest of its time). After StartJsonLines.
void FormJsonLinesBeside();
// The thread of FormJsonLinesBeside ended, after what was handed to it, when a run stops
// before FinishJsonLines (its file is then discarded); nothing when none runs.
void EndJsonLinesBeside();
// Every event of the decoder, in order.
void TakeJsonLinesEvent(const DecoderEvent& event);
// The same for a writer of its own (one whose objects go to its TakeObject).
void TakeJsonLinesEventInto(JsonLinesRecord& writer, const DecoderEvent& event);
// Hands Out the lines of the frames ended so far (they wait to be written in large pieces).
void FlushJsonLines();
// The end of the stream: a frame still open is written as far as it came; all flushed.
void FinishJsonLines();

// The hex and, where every byte is printable, text forms of a field (for tests too).
std::string HexOf(std::string_view bytes);
bool PrintableText(std::string_view bytes);
// text as a JSON string, quotes included: escaped by the JSON library, and besides DEL
// and the C1 controls (U+0080..U+009F) as \u00XX, so that no byte of it acts on a
// terminal. Text that is not valid UTF-8 is first put in the screen's PC glyphs. Text
// from the air (calls, the TIME text) comes in its one text form, AirText, first.
void AppendJsonString(std::string& out, std::string_view text);
