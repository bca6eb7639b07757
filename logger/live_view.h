// SPDX-License-Identifier: GPL-3.0-or-later
// The station in a browser (--http): what the page shows, kept from the decoder's events
// and from what the station tells (its line, its day's set), and handed to the web server
// as JSON: the status, the stations heard and the last telemetry page as snapshots, and
// each frame, each change of a station, each page and the status as events. Frames and
// pages are the objects --jsonl writes, from a JSON Lines writer of the view's own. With
// the view off none of it runs.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "pass/json_lines.h"
#include "platform/dos/dos_services.h"
#include "state/decoder_events.h"

// The kinds a station's frames are counted by: I; RR, RNR, REJ; the unnumbered.
enum FrameKind : uint8_t { IFrame, SFrame, UFrame, FrameKindCount };

// A station heard today, by its source call.
struct HeardStation {
  std::string Call;    // with -SSID, as the monitor line shows it (bytes from the air)
  uint64_t Frames = 0; // frames from it
  uint64_t KindFrames[FrameKindCount] = {}; // of them of each kind
  uint64_t Pids[4] = {};  // bit p of word p / 64: PID p seen in an I or UI frame from it
  std::string Path;       // the repeaters of its last frame, as the JSON array --jsonl gives
  Moment First{}, Last{}; // its first and its last frame's moments
};

struct LiveViewRecord {
  bool On = false;
  std::string Address;   // where the server listens, as given
  std::string Line;      // the line's setting, as the operator gave it
  bool LineUp = false;   // the line is connected (a tty open, a TCP connection made)
  Moment LineSince{};    // since when the line is as LineUp says
  std::string LineWhy;   // why it is down; empty while up
  uint64_t EventId = 0;  // of the last event published; events are numbered from 1
  JsonLinesRecord Json;  // the view's JSON Lines writer, its objects to the view
  std::string FrameLine; // the open frame's monitor line as a JSON value (a string, or null)
  // The day's: the stations heard (the index by call), the counts, the last frame's moment.
  std::vector<HeardStation> Heard;
  std::unordered_map<std::string, size_t> HeardIndex;
  uint64_t Frames = 0, Pages = 0, WodRecords = 0, EscapeErrors = 0;
  uint64_t DropsAtDayStart = 0; // the line's dropped bytes when the day began
  uint64_t Drops = 0;           // the line's dropped bytes, as last told
  bool FrameHeard = false;      // a frame came today
  Moment LastFrame{};           // the moment of its monitor line
  std::string PageLines;        // the last page's lines as a JSON array, from its page event
  bool StatusDue = false;       // the status has changed since it was last published
  bool HeardDue = false;        // the stations likewise
  timespec PublishedAt{};       // the snapshots were last published then (a coarse clock)
};
extern LiveViewRecord LiveView;

struct LiveViewSettings {
  std::string Address = "127.0.0.1";
  int Port = 0;
  std::string Line;   // the line's setting, shown on the page
  std::string Folder; // where the day sets are, with its trailing slash
};

// Starts the web server and the view; false with the reason when it cannot listen.
bool StartLiveView(const LiveViewSettings& settings, std::string& failure);
// The server's address as it listens, e.g. http://127.0.0.1:8080/ (after the start).
std::string LiveViewAddress();
// Every event of the decoder, in order.
void TakeLiveViewEvent(const DecoderEvent& event);
// The line's state: up or down, changed since the last telling or not (an outage's cause
// told anew), and why it is down in the operator's words.
void TellLiveViewLink(bool up, bool changed, const std::string& why);
// A new day's set is open: the day's stations and counts start from nothing.
void TellLiveViewNewDay();
// The snapshots and the status event, at most every 250 ms while things change (the
// frame ends of a busy line); dropped: the bytes the line has dropped so far.
void PublishLiveViewWhenDue(uint64_t dropped);
// The same at once.
void PublishLiveView(uint64_t dropped);
// Milliseconds until PublishLiveViewWhenDue has something to publish; -1: nothing is due.
int LiveViewDueInMs();
// Stops the server; the view is off.
void StopLiveView();
