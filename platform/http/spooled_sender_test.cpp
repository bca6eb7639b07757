// SPDX-License-Identifier: GPL-3.0-or-later
// The spooled sender against a real HTTP server on 127.0.0.1 that answers as a test
// tells it: the order kept, each status taken as it should be, the pauses, the stop.
#include "platform/http/spooled_sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/http/http_client.h"

namespace {

using namespace std::chrono_literals;

// Answers each POST with the next status of its script (200 once the script is used up),
// after a delay; one request a connection. Keeps the bodies it was sent, in order.
class ScriptedServer {
public:
  explicit ScriptedServer(std::deque<int> statuses, std::chrono::milliseconds delay = 0ms)
      : Statuses(std::move(statuses)), Delay(delay) {
    Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(Listener, 8);
    socklen_t length = sizeof address;
    getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length);
    Url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/telemetry/";
    Thread = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    shutdown(Listener, SHUT_RDWR);
    Thread.join();
    close(Listener);
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(Lock);
    return Received;
  }
  // Waits until count requests have come in.
  bool WaitFor(size_t count) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, 20s, [&] { return Received.size() >= count; });
  }
  std::string Url;

private:
  void Serve() {
    for (;;) {
      const int peer = accept(Listener, nullptr, nullptr);
      if (peer < 0) return;
      std::string request;
      char buffer[4096];
      size_t headerEnd = std::string::npos, length = 0;
      while (headerEnd == std::string::npos || request.size() < headerEnd + 4 + length) {
        const ssize_t n = read(peer, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
        headerEnd = request.find("\r\n\r\n");
        const size_t field = request.find("Content-Length: ");
        if (field != std::string::npos && field < headerEnd)
          length = std::stoul(request.substr(field + 16));
      }
      int status = 200;
      {
        std::lock_guard lock(Lock);
        if (headerEnd != std::string::npos) Received.push_back(request.substr(headerEnd + 4));
        if (!Statuses.empty()) {
          status = Statuses.front();
          Statuses.pop_front();
        }
        Changed.notify_all();
      }
      std::this_thread::sleep_for(Delay);
      const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                 " As Told\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                                 "told\nso\r\n";
      (void)!write(peer, answer.data(), answer.size());
      close(peer);
    }
  }
  int Listener = -1;
  std::deque<int> Statuses;
  std::chrono::milliseconds Delay;
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Received;
  std::thread Thread;
};

SenderSettings QuickSettings(const std::string& url) {
  SenderSettings s;
  s.Url = url;
  s.UserAgent = "orvanex-test/1";
  s.FirstPauseSeconds = 0.05;
  s.LastPauseSeconds = 0.2;
  return s;
}

// Reports as "Sent 1", "Rejected 2 404 told", "Failing 0 500 told", "Taking 1", until
// count have come.
std::vector<std::string> WaitReports(size_t count) {
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd wake = {SenderWakeDescriptor(), POLLIN, 0};
    poll(&wake, 1, 100);
    std::vector<SenderReport> reports;
    TakeSenderReports(reports);
    static constexpr const char* Names[] = {"Sent", "Rejected", "Failing", "Taking",
                                            "SpoolNotDurable"};
    for (const SenderReport& r : reports) {
      std::string line =
          std::string(Names[static_cast<int>(r.Kind)]) + " " + std::to_string(r.Sequence);
      if (r.Kind == SenderReportKind::Rejected || r.Kind == SenderReportKind::Failing)
        line += " " + std::to_string(r.Status) + " " + r.Detail.substr(0, 4);
      seen.push_back(line);
    }
  }
  return seen;
}

TEST(SpooledSender, EachStatusIsTakenRefusedOrTriedAgain) {
  const struct {
    int Status;
    std::vector<std::string> Reports; // for the request, answered 200 when tried again
  } cases[] = {
      {200, {"Sent 1"}},
      {201, {"Sent 1"}},
      {204, {"Sent 1"}},
      {400, {"Rejected 1 400 told"}},
      {401, {"Rejected 1 401 told"}},
      {403, {"Rejected 1 403 told"}},
      {404, {"Rejected 1 404 told"}},
      {413, {"Rejected 1 413 told"}},
      {408, {"Failing 1 408 told", "Taking 1", "Sent 1"}},
      {429, {"Failing 1 429 told", "Taking 1", "Sent 1"}},
      {500, {"Failing 1 500 told", "Taking 1", "Sent 1"}},
      {503, {"Failing 1 503 told", "Taking 1", "Sent 1"}},
      {302, {"Failing 1 302 told", "Taking 1", "Sent 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Status);
    ScriptedServer server({c.Status});
    std::string why;
    ASSERT_TRUE(StartSpooledSender(QuickSettings(server.Url), why)) << why;
    QueueSpooledRequest(1, "frame=C0FFEE");
    EXPECT_EQ(WaitReports(c.Reports.size()), c.Reports);
    StopSpooledSender();
    const size_t tries = c.Reports.size() == 3 ? 2 : 1;
    EXPECT_EQ(server.Bodies(), std::vector<std::string>(tries, "frame=C0FFEE"));
  }
}

TEST(SpooledSender, RequestsGoInTheirOrderTheOldestTriedAgainFirst) {
  ScriptedServer server({500, 503, 200, 200, 404, 200});
  std::string why;
  ASSERT_TRUE(StartSpooledSender(QuickSettings(server.Url), why)) << why;
  for (uint64_t n = 1; n <= 4; ++n) QueueSpooledRequest(n, "n=" + std::to_string(n));
  EXPECT_EQ(WaitReports(6), (std::vector<std::string>{"Failing 1 500 told", "Taking 1", "Sent 1",
                                                      "Sent 2", "Rejected 3 404 told", "Sent 4"}));
  StopSpooledSender();
  EXPECT_EQ(server.Bodies(), (std::vector<std::string>{"n=1", "n=1", "n=1", "n=2", "n=3", "n=4"}));
}

TEST(SpooledSender, NoServerIsToldOnceAndTheStopDoesNotWaitForThePause) {
  SenderSettings settings;
  {
    ScriptedServer gone({});
    settings = QuickSettings(gone.Url);
  }
  settings.FirstPauseSeconds = settings.LastPauseSeconds = 60;
  std::string why;
  ASSERT_TRUE(StartSpooledSender(settings, why)) << why;
  QueueSpooledRequest(7, "n=7");
  const std::vector<std::string> reports = WaitReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].substr(0, 12), "Failing 7 0 ");
  const auto before = std::chrono::steady_clock::now();
  StopSpooledSender();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "the pause is not waited out";
  std::vector<SenderReport> more;
  TakeSenderReports(more);
  EXPECT_TRUE(more.empty()) << "it was said once";
}

TEST(SpooledSender, TheStopLetsTheRequestInFlightBeAnswered) {
  ScriptedServer server({}, 600ms);
  std::string why;
  ASSERT_TRUE(StartSpooledSender(QuickSettings(server.Url), why)) << why;
  QueueSpooledRequest(1, "n=1");
  QueueSpooledRequest(2, "n=2");
  ASSERT_TRUE(server.WaitFor(1));
  StopSpooledSender();
  std::vector<SenderReport> reports;
  TakeSenderReports(reports);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Kind, SenderReportKind::Sent);
  EXPECT_EQ(reports[0].Sequence, 1u);
  EXPECT_EQ(server.Bodies(), std::vector<std::string>{"n=1"}) << "nothing begun after the stop";
}

TEST(SpooledSender, ASpoolThatCannotBeMadeDurableStopsTheSending) {
  ScriptedServer server({});
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  SenderSettings settings = QuickSettings(server.Url);
  settings.SpoolDescriptor = pipeEnds[1]; // fdatasync fails on a pipe
  std::string why;
  ASSERT_TRUE(StartSpooledSender(settings, why)) << why;
  QueueSpooledRequest(1, "n=1");
  EXPECT_EQ(WaitReports(1), std::vector<std::string>{"SpoolNotDurable 1"});
  StopSpooledSender();
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_TRUE(server.Bodies().empty()) << "nothing posted that is not on the disk";
}

TEST(HttpClient, AUrlForTheLogHasNoPassword) {
  const struct {
    const char* Url;
    const char* Shown;
  } cases[] = {
      {"https://db.satnogs.org/api/telemetry/", "https://db.satnogs.org/api/telemetry/"},
      {"https://me:secret@example.org/sids", "https://***@example.org/sids"},
      {"http://me@example.org", "http://***@example.org"},
      {"http://a:b@c@example.org:8080/x?y=z@w", "http://***@example.org:8080/x?y=z@w"},
      {"http://example.org/x@y", "http://example.org/x@y"},
      {"no scheme:secret@x", "no scheme:secret@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactedUrl(c.Url), c.Shown) << c.Url;
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  EXPECT_TRUE(IsHttpUrl("http://127.0.0.1:8080/"));
  EXPECT_TRUE(IsHttpUrl("HTTPS://db.satnogs.org/api/telemetry/"));
  EXPECT_TRUE(IsHttpUrl("https://me:secret@db.satnogs.org:443/api/telemetry/?x=1"));
  for (const char* url : {"ftp://x/", "file:///etc/passwd", "https://", "db.satnogs.org", "",
                          "http://exa mple.org/", "http://example.org/\n", "gopher://x/"})
    EXPECT_FALSE(IsHttpUrl(url)) << url;
}

} // namespace
