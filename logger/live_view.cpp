// SPDX-License-Identifier: GPL-3.0-or-later
// The live view: the stations heard and the day's counts from the decoder's events, the
// frames and pages as --jsonl forms them, published to the web server. Events go out as
// they come (a frame at its end, a station at its frame's header, a page with its frame);
// the snapshots that a page loads first are formed at most every PublishEveryMs.
#include "logger/live_view.h"

#include <sys/stat.h>

#include "logger/day_pages.h"
#include "logger/day_sets.h"
#include "logger/web_assets.h"
#include "monitor/frame_types.h"
#include "monitor/monitor_line.h"
#include "monitor/receive_times.h"
#include "pass/day_files.h"
#include "pass/safe_text.h"
#include "platform/http/http_server.h"
#include "telemetry/calibration.h"
#include "telemetry/telemetry_page.h"

LiveViewRecord LiveView;

namespace {

constexpr size_t HeardCapacity = 4096; // stations kept a day; the longest unheard makes room
// The kind of each frame type, in FrameType's order: I, RR, RNR, REJ, UI, C, D, UA, DM, FRMR.
constexpr FrameKind KindOf[FrameTypeCount] = {IFrame, SFrame, SFrame, SFrame, UFrame,
                                              UFrame, UFrame, UFrame, UFrame, UFrame};
static_assert(static_cast<int>(FrameType::I) == 0 && static_cast<int>(FrameType::REJ) == 3 &&
                  static_cast<int>(FrameType::UI) == 4 && FrameTypeCount == 10,
              "the supervisory types follow I, the unnumbered ones them");
constexpr long PublishEveryMs = 250;
constexpr std::string_view DaySetExtensions[] = {".RAW", ".TIM", ".ASC",  ".TLM",
                                                 ".WOD", ".CSV", ".JSONL"};

// Only the page's own files run, nothing inline; no markup may be made from a string.
constexpr std::string_view PagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
    "require-trusted-types-for 'script'; trusted-types 'none'";

std::vector<HttpRoute> Routes() {
  std::vector<HttpRoute> routes;
  for (size_t k = 0; k < WebAssetCount; ++k)
    routes.push_back({WebAssets[k].Path, HttpRouteKind::Asset, WebAssets[k].ContentType,
                      WebAssets[k].Body, "", nullptr});
  const HttpRoute api[] = {
      {"/api/status", HttpRouteKind::Snapshot, JsonContentType, "", "", nullptr},
      {"/api/heard", HttpRouteKind::Snapshot, JsonContentType, "", "", nullptr},
      {"/api/page", HttpRouteKind::Snapshot, JsonContentType, "", "", nullptr},
      {"/api/channels", HttpRouteKind::Snapshot, JsonContentType, "", "", nullptr},
      {"/api/frames", HttpRouteKind::History, "", "", "frame", nullptr},
      {"/api/events", HttpRouteKind::Events, "", "", "", nullptr},
      {"/api/pages", HttpRouteKind::Query, "", "", "", AnswerPagesInRange},
      {"/api/files", HttpRouteKind::Query, "", "", "", AnswerDaySetList},
      {"/files/", HttpRouteKind::Query, "", "", "", AnswerDaySetFile},
  };
  routes.insert(routes.end(), std::begin(api), std::end(api));
  return routes;
}

Moment Now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return {t.tv_sec, static_cast<int>(t.tv_nsec / 1000000)};
}

void AppendMoment(std::string& out, const Moment& at) {
  out += '"';
  out += View(ReceiveTimeText(at));
  out += '"';
}

// {"id":N, the start of every event's data and every snapshot.
std::string Opening(uint64_t id) {
  return "{\"id\":" + std::to_string(id);
}

// Events are numbered across their kinds: {"id":N opens each one's data.
uint64_t NextEventId() {
  return ++LiveView.EventId;
}

// Text from the air as a JSON string, in the one text form of air text.
void AppendAirText(std::string& out, std::string_view bytes) {
  AppendJsonString(out, AirText(bytes));
}

// A frame's text as the screen shows it, its lines apart: CR LF, CR and LF each end a
// line; the rest in the one text form of air text.
void AppendFrameText(std::string& out, std::string_view bytes) {
  std::string text;
  for (size_t end; (end = bytes.find_first_of("\r\n")) != std::string_view::npos;) {
    text += AirText(bytes.substr(0, end));
    text += '\n';
    const bool crlf = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n';
    bytes.remove_prefix(end + (crlf ? 2 : 1));
  }
  text += AirText(bytes);
  AppendJsonString(out, text);
}

std::string CallText(const FrameHeaderFields& header, uint32_t address) {
  return std::string(CallOf(header, address)) +
         std::string(SsidSuffixOf(header.SsidBytes[address]));
}

// Address n of the header as --jsonl writes it: its call and SSID as one JSON string.
void AppendCall(std::string& out, const FrameHeaderFields& header, uint32_t address) {
  AppendAirText(out, CallText(header, address));
}

std::string PathOf(const FrameHeaderFields& header) {
  std::string out = "[";
  const uint32_t addresses = std::min<uint32_t>(header.Addresses, EventAddressCapacity);
  for (uint32_t n = 3; n <= addresses; ++n) {
    if (n > 3) out += ',';
    out += "{\"call\":";
    AppendCall(out, header, n);
    out += (header.SsidBytes[n] & CommandOrRepeatedBit) ? ",\"h\":true}" : ",\"h\":false}";
  }
  return out + "]";
}

std::string StationJson(const HeardStation& s) {
  std::string out = "{\"call\":";
  AppendAirText(out, s.Call);
  out += ",\"frames\":" + std::to_string(s.Frames) +
         ",\"i\":" + std::to_string(s.KindFrames[IFrame]) +
         ",\"s\":" + std::to_string(s.KindFrames[SFrame]) +
         ",\"u\":" + std::to_string(s.KindFrames[UFrame]) + ",\"pids\":[";
  for (int pid = 0; pid < 256; ++pid)
    if (s.Pids[pid / 64] & (uint64_t{1} << (pid % 64))) {
      if (out.back() != '[') out += ',';
      out += std::to_string(pid);
    }
  out += "],\"path\":" + s.Path + ",\"first\":";
  AppendMoment(out, s.First);
  out += ",\"last\":";
  AppendMoment(out, s.Last);
  return out + "}";
}

// The station of the call, made when it is new; a full table gives the place of the
// station heard longest ago.
HeardStation& StationOf(const std::string& call) {
  LiveViewRecord& v = LiveView;
  if (const auto found = v.HeardIndex.find(call); found != v.HeardIndex.end())
    return v.Heard[found->second];
  size_t place = v.Heard.size();
  if (place == HeardCapacity) {
    place = 0;
    for (size_t k = 1; k < v.Heard.size(); ++k)
      if (v.Heard[k].Last.Seconds < v.Heard[place].Last.Seconds) place = k;
    v.HeardIndex.erase(v.Heard[place].Call);
  } else {
    v.Heard.emplace_back();
  }
  v.Heard[place] = HeardStation{};
  v.Heard[place].Call = call;
  v.HeardIndex[call] = place;
  return v.Heard[place];
}

void TakeHeader(const FrameHeaderFields& header) {
  LiveViewRecord& v = LiveView;
  ++v.Frames;
  v.FrameHeard = true;
  v.LastFrame = header.At;
  v.FrameLine = "null";
  if (header.Line != nullptr) {
    v.FrameLine.clear();
    AppendAirText(v.FrameLine, std::string_view(header.Line, header.LineLength));
  }
  HeardStation& s = StationOf(CallText(header, 2));
  if (s.Frames++ == 0) s.First = header.At;
  s.Last = header.At;
  ++s.KindFrames[KindOf[static_cast<int>(FrameTypeOf(header.Control))]];
  if (header.HasPid) s.Pids[header.Pid / 64] |= uint64_t{1} << (header.Pid % 64);
  s.Path = PathOf(header);
  v.HeardDue = true;
  const uint64_t id = NextEventId();
  PublishHttpEvent(id, "heard", Opening(id) + ",\"station\":" + StationJson(s) + "}");
}

// The page just shown, its lines as a JSON array of texts.
std::string PageLinesJson() {
  std::string out = "[";
  std::string_view text(PageText.Chars, PageText.Length);
  for (size_t end; (end = text.find("\r\n")) != std::string_view::npos;
       text.remove_prefix(end + 2)) {
    if (out.size() > 1) out += ',';
    AppendAirText(out, text.substr(0, end));
  }
  return out + "]";
}

// Each object of the view's JSON Lines writer: a frame at its end, the page it brought.
void TakeViewObject(std::string_view object) {
  LiveViewRecord& v = LiveView;
  if (object.starts_with("{\"type\":\"frame\"")) {
    const uint64_t id = NextEventId();
    std::string data = Opening(id) + ",\"line\":" + v.FrameLine + ",\"text\":";
    AppendFrameText(data, v.Json.Info);
    data += ",\"frame\":";
    data += object;
    PublishHttpEvent(id, "frame", data + "}");
  } else if (object.starts_with("{\"type\":\"page\"")) {
    const uint64_t id = NextEventId();
    std::string data = Opening(id) + ",\"lines\":" + v.PageLines + ",\"page\":";
    data += object;
    data += '}';
    PublishHttpSnapshot("/api/page", data);
    PublishHttpEvent(id, "page", std::move(data));
  }
}

// The day set's files as they are on disk now.
void AppendDaySetFiles(std::string& out) {
  const std::string& base = DayFiles.Base;
  out += '[';
  for (std::string_view extension : DaySetExtensions) {
    const std::string name = base + std::string(extension);
    struct stat status {};
    if (stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    if (out.back() != '[') out += ',';
    out += "{\"name\":";
    AppendJsonString(out, std::string_view(name).substr(DayFiles.Folder.size()));
    out += ",\"size\":" + std::to_string(status.st_size) + "}";
  }
  out += ']';
}

std::string StatusJson() {
  const LiveViewRecord& v = LiveView;
  std::string out = Opening(v.EventId) + ",\"line\":{\"setting\":";
  AppendJsonString(out, v.Line);
  out += v.LineUp ? ",\"up\":true,\"since\":" : ",\"up\":false,\"since\":";
  AppendMoment(out, v.LineSince);
  out += ",\"why\":";
  if (v.LineUp)
    out += "null";
  else
    AppendJsonString(out, v.LineWhy);
  out += "},\"day\":";
  AppendJsonString(out, std::string_view(DayFiles.Base).substr(DayFiles.Folder.size()));
  out += ",\"counts\":{\"frames\":" + std::to_string(v.Frames) +
         ",\"pages\":" + std::to_string(v.Pages) +
         ",\"wod_records\":" + std::to_string(v.WodRecords) +
         ",\"kiss_escape_errors\":" + std::to_string(v.EscapeErrors) +
         ",\"bytes_dropped\":" + std::to_string(v.Drops - v.DropsAtDayStart) + "},\"files\":";
  AppendDaySetFiles(out);
  out += ",\"last_frame\":";
  if (v.FrameHeard)
    AppendMoment(out, v.LastFrame);
  else
    out += "null";
  const HttpServerCounts clients = HttpServerCountsNow();
  out += ",\"clients\":{\"connections\":" + std::to_string(clients.Connections) +
         ",\"streams\":" + std::to_string(clients.Streams) +
         ",\"refused\":" + std::to_string(clients.Refused) +
         ",\"dropped\":" + std::to_string(clients.Dropped) + "}";
  return out + "}";
}

std::string HeardJson() {
  const LiveViewRecord& v = LiveView;
  std::string out = Opening(v.EventId) + ",\"stations\":[";
  for (const HeardStation& s : v.Heard) {
    if (out.back() != '[') out += ',';
    out += StationJson(s);
  }
  return out + "]}";
}

std::string ChannelsJson() {
  std::string out = "[";
  for (int k = 0; k < ChannelCount; ++k) {
    if (k > 0) out += ',';
    out += "{\"channel\":" + std::to_string(k) + ",\"label\":";
    AppendJsonString(out, WithoutTrailingBlanks(CalibrationTable[k].Label));
    out += ",\"unit\":";
    AppendJsonString(out, CalibrationTable[k].Unit.substr(1, 1));
    out += '}';
  }
  return out + "]";
}

void StartViewJson() {
  LiveView.Json = {};
  LiveView.Json.TakeObject = TakeViewObject;
}

} // namespace

bool StartLiveView(const LiveViewSettings& settings, std::string& failure) {
  LiveViewRecord& v = LiveView;
  v = {};
  v.Address = settings.Address;
  v.Line = settings.Line;
  v.LineSince = Now();
  v.LineWhy = "not connected yet";
  StartViewJson();
  SetDaySetFolder(settings.Folder);
  HttpServerSettings server;
  server.Address = settings.Address;
  server.Port = settings.Port;
  server.Routes = Routes();
  server.Headers = {{"Content-Security-Policy", std::string(PagePolicy)},
                    {"Referrer-Policy", "no-referrer"},
                    {"X-Frame-Options", "DENY"}};
  if (!StartHttpServer(server, failure)) return false;
  v.On = true;
  PublishHttpSnapshot("/api/channels", ChannelsJson());
  v.StatusDue = v.HeardDue = true;
  PublishLiveView(0);
  return true;
}

std::string LiveViewAddress() {
  const std::string& host = LiveView.Address;
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(HttpServerPort()) + "/";
}

void TakeLiveViewEvent(const DecoderEvent& event) {
  LiveViewRecord& v = LiveView;
  switch (event.Kind) {
  case DecoderEventKind::FrameHeader:
    TakeHeader(*event.Header);
    v.StatusDue = true;
    break;
  case DecoderEventKind::TelemetryPage:
    ++v.Pages;
    FormTelemetryPageText();
    v.PageLines = PageLinesJson();
    v.StatusDue = true;
    break;
  case DecoderEventKind::WodRecord:
    ++v.WodRecords;
    v.StatusDue = true;
    break;
  case DecoderEventKind::KissEscapeError:
    ++v.EscapeErrors;
    v.StatusDue = true;
    break;
  default:
    break;
  }
  TakeJsonLinesEventInto(v.Json, event);
}

void TellLiveViewLink(bool up, bool changed, const std::string& why) {
  LiveViewRecord& v = LiveView;
  v.LineUp = up;
  if (changed) v.LineSince = Now();
  v.LineWhy = up ? "" : why;
  v.StatusDue = true;
}

void TellLiveViewNewDay() {
  LiveViewRecord& v = LiveView;
  v.Heard.clear();
  v.HeardIndex.clear();
  v.Frames = v.Pages = v.WodRecords = v.EscapeErrors = 0;
  v.DropsAtDayStart = v.Drops;
  v.FrameHeard = false;
  // The day's set numbers its frames and pages from 1, as its DAY.JSONL does.
  StartViewJson();
  v.StatusDue = v.HeardDue = true;
}

int LiveViewDueInMs() {
  const LiveViewRecord& v = LiveView;
  if (!v.StatusDue && !v.HeardDue) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const timespec& last = v.PublishedAt;
  const long since = (now.tv_sec - last.tv_sec) * 1000 + (now.tv_nsec - last.tv_nsec) / 1000000;
  return since >= PublishEveryMs ? 0 : static_cast<int>(PublishEveryMs - since);
}

void PublishLiveViewWhenDue(uint64_t dropped) {
  LiveViewRecord& v = LiveView;
  if (dropped != v.Drops) v.StatusDue = true;
  if (LiveViewDueInMs() == 0) PublishLiveView(dropped);
}

void PublishLiveView(uint64_t dropped) {
  LiveViewRecord& v = LiveView;
  if (dropped != v.Drops) v.StatusDue = true;
  v.Drops = dropped;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &v.PublishedAt);
  if (v.HeardDue) PublishHttpSnapshot("/api/heard", HeardJson());
  if (v.StatusDue) {
    const uint64_t id = NextEventId();
    std::string status = StatusJson();
    PublishHttpSnapshot("/api/status", status);
    PublishHttpEvent(id, "status", std::move(status));
  }
  v.HeardDue = v.StatusDue = false;
}

void StopLiveView() {
  StopHttpServer();
  LiveView.On = false;
}
