// SPDX-License-Identifier: GPL-3.0-or-later
// The frames gathered from the decoder's events, the requests through the spool to the
// sender, the sender's reports back into the spool, and the lines on stderr.
#include "pass/sids_submit.h"

#include <poll.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pass/safe_text.h"
#include "pass/sids_spool.h"
#include "platform/http/http_client.h"
#include "platform/http/spooled_sender.h"

SidsCountsRecord SidsCounts;

namespace {

constexpr int StopLookMs = 250; // the batch wait looks at its stop flag this often

// The satellite frame being gathered, from its header's event to its end's.
struct SidsFrameRecord {
  bool Open = false;        // a frame from the satellite is being gathered
  bool Known = false;       // its bytes so far are those off the air
  bool EscapeError = false; // a KISS escape error since the last frame's end
  bool Timed = false;       // At is its receive time
  Moment At{};
  size_t Length = 0;                  // bytes in Bytes
  uint8_t Bytes[SidsFrameCapacity]{}; // addresses, control, PID, information
};
SidsFrameRecord SidsFrame;

struct SidsSubmissionRecord {
  bool On = false;
  SidsSettings Settings;
  std::string Program;
  std::string Version;                // the form's: "orvanex-log 1.0.0"
  std::string Server;                 // the URL without user and password, for the messages
  std::vector<std::string> Made;      // bodies of the requests made since the last write-out
  std::deque<SpooledRequest> Waiting; // in the spool and with the sender, oldest first
  std::unordered_set<std::string_view> WaitingBodies; // views of Waiting's bodies
  uint64_t AlreadyWaiting = 0; // frames made again while their request still waited
  bool Failing = false;        // the server did not take the last try
  bool Behind = false;         // frames were said to wait: the end of the wait is said too
  std::string Failure;
};
SidsSubmissionRecord Sids;

void Say(const std::string& text) {
  std::fprintf(stderr, "%s: SiDS: %s\n", Sids.Program.c_str(), text.c_str());
  std::fflush(stderr);
}

bool Fail(const std::string& failure) {
  Sids.Failure = failure;
  return false;
}

std::string FramesText(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

std::string WaitingText() {
  return FramesText(Sids.Waiting.size()) + " waiting";
}

// Why the server did not take a request: its status and the start of its answer, or why
// no answer came. The answer is the server's text: shown, never acted on.
std::string ReasonOf(const SenderReport& report) {
  std::string_view detail = report.Detail;
  detail = detail.substr(0, detail.find_first_of("\r\n"));
  if (report.Status == 0) return SafeText(detail);
  return "HTTP " + std::to_string(report.Status) + (detail.empty() ? "" : ": ") + SafeText(detail);
}

// The sender answers the requests in the order they were queued: the oldest waiting one.
void TakeWaitingRequest(SpooledRequest& request) {
  SidsSubmissionRecord& s = Sids;
  assert(!s.Waiting.empty() && "a report for a request that does not wait");
  s.WaitingBodies.erase(s.Waiting.front().Body);
  request = std::move(s.Waiting.front());
  s.Waiting.pop_front();
}

bool TakeReport(const SenderReport& report) {
  SidsSubmissionRecord& s = Sids;
  SpooledRequest request;
  switch (report.Kind) {
  case SenderReportKind::Sent:
    TakeWaitingRequest(request);
    if (!MarkSidsSent(request.Sequence)) return Fail(SidsSpool.Failure);
    ++SidsCounts.Sent;
    return true;
  case SenderReportKind::Rejected:
    TakeWaitingRequest(request);
    if (!MarkSidsRejected(request.Sequence, report.Status, request.Body))
      return Fail(SidsSpool.Failure);
    ++SidsCounts.Rejected;
    Say(s.Server + " refused request " + std::to_string(request.Sequence) + " (" +
        ReasonOf(report) + "); kept in " + SidsSpool.Folder + RejectedFileName +
        ", not sent again");
    return true;
  case SenderReportKind::Failing:
    s.Failing = true;
    s.Behind = true;
    Say(s.Server + " does not take frames (" + ReasonOf(report) + "); " + WaitingText() +
        ", tried again with growing pauses");
    return true;
  case SenderReportKind::Taking:
    s.Failing = false;
    Say(s.Server + " takes frames again; " + WaitingText());
    return true;
  case SenderReportKind::SpoolNotDurable:
    return Fail("cannot write " + SidsSpoolPath() + ": " + report.Detail);
  }
  return true;
}

} // namespace

bool StartSidsSubmission(const SidsSettings& settings, const std::string& program,
                         const std::string& folder) {
  SidsSubmissionRecord& s = Sids;
  s = {};
  SidsCounts = {};
  SidsFrame.Open = false;
  SidsFrame.EscapeError = false;
  s.Settings = settings;
  s.Program = program;
  s.Version = program + " " ORVANEX_VERSION;
  s.Server = RedactedUrl(settings.Url);
  if (settings.DryRun) {
    s.On = true;
    Say("dry run: the requests for " + s.Server + " go to standard output; nothing is sent");
    return true;
  }
  std::vector<SpooledRequest> waiting;
  uint64_t damaged = 0;
  if (!OpenSidsSpool(folder, waiting, damaged)) return Fail(SidsSpool.Failure);
  if (damaged != 0)
    Say(std::to_string(damaged) + " damaged line(s) of " + SidsSpoolPath() + " left out");
  std::string why;
  SenderSettings sender;
  sender.Url = settings.Url;
  sender.UserAgent = program + "/" ORVANEX_VERSION;
  sender.SpoolDescriptor = SidsSpool.SpoolFd;
  if (!StartSpooledSender(sender, why)) {
    CloseSidsSpool();
    return Fail("cannot start the submission: " + why);
  }
  for (SpooledRequest& request : waiting) {
    QueueSpooledRequest(request.Sequence, request.Body);
    s.Waiting.push_back(std::move(request));
    s.WaitingBodies.insert(s.Waiting.back().Body);
  }
  SidsCounts.Waiting = s.Waiting.size();
  s.Behind = !s.Waiting.empty();
  s.On = true;
  Say("the frames from " + std::string(SidsSatelliteCall) + " go to " + s.Server + " as " +
      settings.Callsign + ", spooled in " + SidsSpoolPath() +
      (s.Behind ? "; " + WaitingText() + " from before, sent first" : ""));
  return true;
}

bool SidsSubmitting() {
  return Sids.On;
}

void TakeSidsEvent(const DecoderEvent& event) {
  if (!Sids.On) return;
  SidsFrameRecord& f = SidsFrame;
  switch (event.Kind) {
  case DecoderEventKind::FrameHeader:
    f.Open = IsFromSatellite(*event.Header);
    if (!f.Open) return;
    f.Length = FrameHeaderBytes(*event.Header, f.Bytes);
    // After an escape error the frame's bytes are not those the TNC had: never sent. (One
    // in the bytes between frames costs the next frame as well.)
    f.Known = f.Length != 0 && !f.EscapeError;
    f.Timed = event.Header->Timed;
    f.At = event.Header->At;
    return;
  case DecoderEventKind::InfoRun:
    if (!f.Open || !f.Known) return;
    if (event.Length > SidsFrameCapacity - f.Length) {
      f.Known = false;
      return;
    }
    std::memcpy(f.Bytes + f.Length, event.Bytes, event.Length);
    f.Length += event.Length;
    return;
  case DecoderEventKind::KissEscapeError:
    f.EscapeError = true;
    f.Known = false;
    return;
  case DecoderEventKind::FrameEnd:
    f.EscapeError = false;
    if (!f.Open) return;
    f.Open = false;
    // A frame is never sent with a moment that is not its own.
    if (!f.Timed)
      ++SidsCounts.Untimed;
    else if (!f.Known)
      ++SidsCounts.Unsendable;
    else
      Sids.Made.push_back(SidsFormBody(Sids.Settings, Sids.Version, f.At, f.Bytes, f.Length));
    return;
  default:
    return;
  }
}

bool SidsRequestsMade() {
  return !Sids.Made.empty();
}

bool WriteOutSidsRequests() {
  SidsSubmissionRecord& s = Sids;
  if (!s.On || s.Made.empty()) return true;
  for (std::string& body : s.Made) {
    if (s.Settings.DryRun) {
      std::printf("POST %s %s\n", s.Server.c_str(), body.c_str());
      ++SidsCounts.Printed;
      continue;
    }
    // Run again over a dump whose requests still wait, a frame is not spooled twice.
    if (s.WaitingBodies.contains(body)) {
      ++s.AlreadyWaiting;
      continue;
    }
    uint64_t sequence = 0;
    if (!AppendSidsRequest(body, sequence)) return Fail(SidsSpool.Failure);
    QueueSpooledRequest(sequence, body);
    s.Waiting.push_back({sequence, std::move(body)});
    s.WaitingBodies.insert(s.Waiting.back().Body);
  }
  s.Made.clear();
  SidsCounts.Waiting = s.Waiting.size();
  if (s.Settings.DryRun && (std::fflush(stdout) != 0 || std::ferror(stdout)))
    return Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
  return true;
}

int SidsWakeDescriptor() {
  return Sids.On && !Sids.Settings.DryRun ? SenderWakeDescriptor() : -1;
}

bool TakeSidsReports() {
  SidsSubmissionRecord& s = Sids;
  if (!s.On || s.Settings.DryRun) return true;
  std::vector<SenderReport> reports;
  TakeSenderReports(reports);
  for (const SenderReport& report : reports)
    if (!TakeReport(report)) return false;
  SidsCounts.Waiting = s.Waiting.size();
  if (s.Behind && s.Waiting.empty() && !s.Failing) {
    s.Behind = false;
    Say("every waiting frame sent");
  }
  return true;
}

std::string SidsStatusText() {
  const SidsCountsRecord& c = SidsCounts;
  char text[160];
  if (Sids.Settings.DryRun)
    std::snprintf(text, sizeof text, "SiDS dry run, %llu requests printed",
                  static_cast<unsigned long long>(c.Printed));
  else
    std::snprintf(
        text, sizeof text, "SiDS %llu sent, %llu waiting, %llu rejected, %llu not submitted",
        static_cast<unsigned long long>(c.Sent), static_cast<unsigned long long>(c.Waiting),
        static_cast<unsigned long long>(c.Rejected),
        static_cast<unsigned long long>(c.Untimed + c.Unsendable));
  return text;
}

SidsWaitEnd WaitForSidsSubmission(const volatile sig_atomic_t& stop) {
  for (;;) {
    if (!TakeSidsReports()) return SidsWaitEnd::Failed;
    if (Sids.Waiting.empty()) return SidsWaitEnd::AllSent;
    if (stop) return SidsWaitEnd::Stopped;
    pollfd wake = {SidsWakeDescriptor(), POLLIN, 0};
    poll(&wake, 1, StopLookMs);
  }
}

bool StopSidsSubmission() {
  SidsSubmissionRecord& s = Sids;
  if (!s.On) return true;
  bool written = true;
  if (!s.Settings.DryRun) {
    StopSpooledSender();
    written = TakeSidsReports();
    if (!s.Waiting.empty())
      Say(WaitingText() + " in " + SidsSpoolPath() + ", sent first at the next start");
    CloseSidsSpool();
  }
  const SidsCountsRecord& c = SidsCounts;
  if (c.Untimed + c.Unsendable != 0)
    Say(FramesText(c.Untimed + c.Unsendable) + " from " + SidsSatelliteCall + " not submitted: " +
        std::to_string(c.Untimed) + " without a receive time, " + std::to_string(c.Unsendable) +
        " whose bytes are not known (a KISS escape error, an address field not kept whole, "
        "more than 4096 bytes)");
  if (s.AlreadyWaiting != 0)
    Say(FramesText(s.AlreadyWaiting) + " already waiting from before, not spooled again");
  s.On = false;
  return written;
}

const std::string& SidsFailure() {
  return Sids.Failure;
}
