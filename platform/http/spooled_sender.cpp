// SPDX-License-Identifier: GPL-3.0-or-later
// The sender's thread and the two queues it shares with the main flow: requests in,
// reports out, each under the one lock. The thread holds the lock only to take a request
// or to give a report, never while it posts.
#include "platform/http/spooled_sender.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dos/system.h"
#include "platform/http/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// The signals are the main flow's; a thread of the library's never takes one.
constexpr int SenderBlockedSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE};

struct QueuedRequest {
  uint64_t Sequence = 0;
  std::string Body;
};

struct SenderRecord {
  SenderSettings Settings;
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<QueuedRequest> Queue;   // under Lock: not yet answered, oldest first
  uint64_t NewestQueued = 0;         // under Lock: the sequence queued last
  std::vector<SenderReport> Reports; // under Lock: not yet taken by the main flow
  bool Stopping = false;             // under Lock: no request is begun any more
  std::atomic<bool> GiveUp{false};   // the exit: the exchange in flight is given up at once
  int WakePipe[2] = {-1, -1};
  std::thread Thread;
  bool Running = false; // the main flow's view
  bool CleanupAdded = false;
};
SenderRecord Sender;

enum class Outcome { Taken, Refused, TryAgain };

// 2xx is taken; a 4xx refuses the request for good, but for 408 (the server gave up
// waiting) and 429 (too many requests), which ask for a later try; anything else (no
// answer, 5xx, a redirect too many) is tried again.
Outcome OutcomeOf(long status) {
  if (status >= 200 && status <= 299) return Outcome::Taken;
  if (status == 408 || status == 429) return Outcome::TryAgain;
  if (status >= 400 && status <= 499) return Outcome::Refused;
  return Outcome::TryAgain;
}

// Under the lock.
void Report(SenderReport report) {
  SenderRecord& s = Sender;
  s.Reports.push_back(std::move(report));
  char byte = 1;
  (void)!write(s.WakePipe[1], &byte, 1); // a full pipe is readable already
}

// Waits for the oldest request once its try is due; false when the sender stops.
bool TakeNextRequest(Clock::time_point tryAt, QueuedRequest& request, uint64_t& newest) {
  SenderRecord& s = Sender;
  std::unique_lock lock(s.Lock);
  for (;;) {
    if (s.Stopping) return false;
    if (s.Queue.empty())
      s.Changed.wait(lock);
    else if (Clock::now() < tryAt)
      s.Changed.wait_until(lock, tryAt);
    else
      break;
  }
  request = s.Queue.front();
  newest = s.NewestQueued;
  return true;
}

void RunSender() {
  SenderRecord& s = Sender;
  const SenderSettings& settings = s.Settings;
  double pause = settings.FirstPauseSeconds;
  bool failing = false;
  uint64_t durableUpTo = 0; // the spool's lines up to this sequence are on the disk
  Clock::time_point tryAt = Clock::now();
  QueuedRequest request;
  uint64_t newest = 0;
  while (TakeNextRequest(tryAt, request, newest)) {
    // Every line up to the newest queued was written before it was queued.
    if (settings.SpoolDescriptor >= 0 && request.Sequence > durableUpTo) {
      if (fdatasync(settings.SpoolDescriptor) != 0) {
        const int error = errno;
        std::lock_guard lock(s.Lock);
        Report({SenderReportKind::SpoolNotDurable, request.Sequence, 0, std::strerror(error)});
        return;
      }
      durableUpTo = newest;
    }
    const HttpPostAnswer answer =
        PostForm({settings.Url, request.Body, settings.UserAgent, settings.ConnectSeconds,
                  settings.AnswerSeconds, &s.GiveUp});
    if (s.GiveUp.load()) return;
    const Outcome outcome = OutcomeOf(answer.Status);
    std::lock_guard lock(s.Lock);
    if (outcome == Outcome::TryAgain) {
      if (!failing)
        Report({SenderReportKind::Failing, request.Sequence, answer.Status,
                answer.Status == 0 ? answer.Failure : answer.BodyStart});
      failing = true;
      tryAt = Clock::now() +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pause));
      pause = std::min(pause * 2, settings.LastPauseSeconds);
      continue;
    }
    if (failing) Report({SenderReportKind::Taking, request.Sequence, answer.Status, ""});
    failing = false;
    pause = settings.FirstPauseSeconds;
    s.Queue.pop_front();
    if (outcome == Outcome::Taken)
      Report({SenderReportKind::Sent, request.Sequence, answer.Status, ""});
    else
      Report({SenderReportKind::Rejected, request.Sequence, answer.Status, answer.BodyStart});
  }
}

// At any end of the program: the exchange in flight is given up, the thread ended.
void StopSenderAtExit() {
  Sender.GiveUp.store(true);
  StopSpooledSender();
}

} // namespace

bool StartSpooledSender(const SenderSettings& settings, std::string& why) {
  SenderRecord& s = Sender;
  if (s.WakePipe[0] < 0 && pipe2(s.WakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    why = std::strerror(errno);
    return false;
  }
  StartHttpClient();
  s.Settings = settings;
  s.Queue.clear();
  s.Reports.clear();
  s.NewestQueued = 0;
  s.Stopping = false;
  s.GiveUp.store(false);
  if (!s.CleanupAdded) {
    AddPlatformCleanup(StopSenderAtExit);
    s.CleanupAdded = true;
  }
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int signal : SenderBlockedSignals) sigaddset(&blocked, signal);
  // The thread inherits the mask, so no signal can reach it before it runs.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  s.Thread = std::thread(RunSender);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  s.Running = true;
  return true;
}

void QueueSpooledRequest(uint64_t sequence, std::string body) {
  SenderRecord& s = Sender;
  std::lock_guard lock(s.Lock);
  s.Queue.push_back({sequence, std::move(body)});
  s.NewestQueued = sequence;
  s.Changed.notify_one();
}

int SenderWakeDescriptor() {
  return Sender.Running ? Sender.WakePipe[0] : -1;
}

void TakeSenderReports(std::vector<SenderReport>& reports) {
  SenderRecord& s = Sender;
  reports.clear();
  if (s.WakePipe[0] < 0) return;
  // The pipe first: a report given after this look wakes the next wait.
  char drain[64];
  while (read(s.WakePipe[0], drain, sizeof drain) > 0) {
  }
  std::lock_guard lock(s.Lock);
  reports.swap(s.Reports);
}

void StopSpooledSender() {
  SenderRecord& s = Sender;
  if (!s.Running) return;
  {
    std::lock_guard lock(s.Lock);
    s.Stopping = true;
    s.Changed.notify_one();
  }
  s.Thread.join();
  s.Running = false;
  s.Queue.clear();
}
