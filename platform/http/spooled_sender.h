// SPDX-License-Identifier: GPL-3.0-or-later
// The spooled sender: a thread that posts queued requests to one server, one at a time and
// in their order. A request leaves the queue only when the server answered 2xx, or when it
// refused it for good (a 4xx other than 408 and 429); anything else (no answer, 408, 429,
// 5xx, an unfollowed redirect) is tried again after a pause that doubles each time. Before
// a request's first attempt the spool it was written to is made durable. What becomes of
// the requests, and each change of the server's state, is reported to the main flow, which
// takes the reports when the wake descriptor is readable; it never waits for the thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SenderSettings {
  std::string Url;
  std::string UserAgent;
  // Made durable (fdatasync) before the first attempt of a request queued since; -1 none.
  int SpoolDescriptor = -1;
  double FirstPauseSeconds = 1;  // after the first failure
  double LastPauseSeconds = 300; // the pauses double up to this
  long ConnectSeconds = 15;
  long AnswerSeconds = 30;
};

enum class SenderReportKind : uint8_t {
  Sent,            // Sequence: the server answered 2xx
  Rejected,        // Sequence, Status, Detail: refused for good; not tried again
  Failing,         // Status or Detail: the server stopped taking requests; tried again
  Taking,          // after Failing: the server answered a request again
  SpoolNotDurable, // Detail: the spool could not be made durable (the disk's reason)
};

struct SenderReport {
  SenderReportKind Kind = SenderReportKind::Sent;
  uint64_t Sequence = 0;
  long Status = 0;    // the HTTP status; 0 when no answer came
  std::string Detail; // why no answer came, or the first bytes of the answer's body
};

// Starts the thread; false with the reason when it cannot start.
bool StartSpooledSender(const SenderSettings& settings, std::string& why);
// Queues a request after those queued before; it is posted once they are done with.
void QueueSpooledRequest(uint64_t sequence, std::string body);
// Readable while reports wait (for poll); -1 while the sender is not running.
int SenderWakeDescriptor();
// Takes every report that came since the last call, in order.
void TakeSenderReports(std::vector<SenderReport>& reports);
// Stops the thread: no request is begun any more, the one being posted is let finish (its
// own time limits bound the wait). Requests still queued are dropped from memory; the
// reports given up to the end can still be taken.
void StopSpooledSender();
