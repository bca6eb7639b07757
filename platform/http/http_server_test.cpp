// SPDX-License-Identifier: GPL-3.0-or-later
// The web server over real TCP on 127.0.0.1: the methods it takes, its routes, the event
// stream and its history, and the bounds (clients, a request's size, a stream client that
// never reads).
#include "platform/http/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Fifteen bytes long, which the HEAD check relies on when it looks for "Content-Length: 15".
constexpr std::string_view PageBody = "<p>the page</p>";
// EchoQuery is called through a plain function pointer and can capture nothing, so the path
// reaches it by this variable. It is set before Start, while no server thread can be reading it.
std::string FilePath; // the file the query operation hands out

// Gives back what the server decoded, so that a test can read it in the body. Params is a map, so
// names come out sorted whatever their order in the URL: "/q/a%20b?x=1&y=%3Cz%3E&x=2" becomes
// "tail=a b x=1 y=<z>", the second x being left out.
HttpAnswer EchoQuery(const HttpQuery& query) {
  HttpAnswer answer;
  answer.ContentType = "text/plain";
  if (query.Tail == "file" || query.Tail == "empty") {
    answer.FilePath = FilePath;
    // Both lengths differ from the 18 bytes the test writes, so an answer sized by the file itself
    // would show.
    answer.FileLength = query.Tail == "file" ? 10 : 0;
    answer.DownloadName = "day.raw";
    return answer;
  }
  answer.Body = "tail=" + query.Tail;
  for (const auto& [name, value] : query.Params) answer.Body += " " + name + "=" + value;
  return answer;
}

// The views point at literals and constants, which live as long as the program and so outlast any
// server started here. Only "frame" is a History kind: an event of another kind reaches the open
// streams but is not kept. "/q/" ends in '/' and so matches as a prefix.
const std::vector<HttpRoute> Routes = {
    {"/", HttpRouteKind::Asset, "text/html", PageBody, "", nullptr},
    {"/snap", HttpRouteKind::Snapshot, JsonContentType, "", "", nullptr},
    {"/frames", HttpRouteKind::History, "", "", "frame", nullptr},
    {"/events", HttpRouteKind::Events, "", "", "", nullptr},
    {"/q/", HttpRouteKind::Query, "", "", "", EchoQuery},
};

// The caller owns the returned socket and closes it. The check is an EXPECT because gtest's ASSERT
// needs a function that returns void.
int Connect(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return s;
}

// What the server sends until it closes, or until the text holds `until`, or 5 s.
std::string Receive(int s, std::string_view until = {}) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    // The whole text is searched again each round, so a marker split over two reads is still
    // found. What comes back may run on past the marker.
    if (!until.empty() && got.find(until) != std::string::npos) break;
    pollfd p = {s, POLLIN, 0};
    // Short waits bring the loop back to its deadline even when the server sends nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    // A close by the server (0) and an error both end the wait, and what came before is still
    // returned.
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Reads until the server closes. A request that leaves the connection open therefore costs the
// wait up to Receive's 5 s, though its answer is still returned.
std::string Exchange(int port, const std::string& request) {
  const int s = Connect(port);
  // With MSG_NOSIGNAL, a connection the server has already closed gives a failed check here, not a
  // SIGPIPE that would end the whole test program.
  EXPECT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer = Receive(s);
  close(s);
  return answer;
}

// Each line in headers must bring its own "\r\n", as in "Range: bytes=2-5\r\n", since the blank
// line that ends the request follows directly.
std::string Get(int port, const std::string& target, const std::string& headers = "") {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                            headers + "\r\n");
}

// An answer without the blank line after its headers gives "" just as an empty body does, so a
// test for an empty body needs the status line checked too.
std::string BodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

class HttpServerTest : public testing::Test {
protected:
  // The settings' port stays 0, so the system picks a free one and tests do not collide with other
  // programs; the number is known only once the server has started.
  void Start(HttpLimits limits = {}) {
    HttpServerSettings settings;
    settings.Limits = limits;
    settings.Routes = Routes;
    settings.Headers = {{"Content-Security-Policy", "default-src 'self'"}};
    std::string failure;
    ASSERT_TRUE(StartHttpServer(settings, failure)) << failure;
    Port = HttpServerPort();
    ASSERT_GT(Port, 0);
  }
  // Runs also after a failed ASSERT has left the test's body, so the next test does not meet a
  // server still running.
  void TearDown() override { StopHttpServer(); }
  // Waits for a count of the server to reach a value.
  template <typename Read> bool Eventually(Read read) {
    // The server's threads change the counts in their own time, so a single look could come too
    // early. The 20 s only bound a failure; a success returns within about 5 ms of the change.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (read()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  int Port = 0;
};

TEST_F(HttpServerTest, GetAndHeadAreAnsweredEveryOtherMethodIs405) {
  Start();
  struct Case {
    const char* Name;
    std::string Request;
    const char* StatusLine;
    const char* Body; // nullptr: not looked at
  };
  const std::string end = " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  // The row of 40 'X' has no space and no line end, so its 405 must come while the request line is
  // still open. In the Host rows 8080 need not be the port bound: the name decides, and it must
  // match whole, not just at its beginning.
  const Case cases[] = {
      {"GET the page", "GET /" + end, "HTTP/1.1 200 OK", "<p>the page</p>"},
      {"HEAD the page", "HEAD /" + end, "HTTP/1.1 200 OK", ""},
      {"POST", "POST /" + end, "HTTP/1.1 405 Method Not Allowed", nullptr},
      {"POST with a body", "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 405 Method Not Allowed", nullptr},
      {"PUT", "PUT /" + end, "HTTP/1.1 405 Method Not Allowed", nullptr},
      {"DELETE", "DELETE /" + end, "HTTP/1.1 405 Method Not Allowed", nullptr},
      {"PATCH", "PATCH /" + end, "HTTP/1.1 405 Method Not Allowed", nullptr},
      {"OPTIONS", "OPTIONS /" + end, "HTTP/1.1 405 Method Not Allowed", nullptr},
      {"TRACE", "TRACE /" + end, "HTTP/1.1 405 Method Not Allowed", nullptr},
      {"a method the library does not know", "PROPFIND /" + end, "HTTP/1.1 405 Method Not Allowed",
       "only GET and HEAD\n"},
      {"a made-up method", "FOO /" + end, "HTTP/1.1 405 Method Not Allowed", nullptr},
      {"get in lower case", "get /" + end, "HTTP/1.1 405 Method Not Allowed", nullptr},
      {"a method without end", std::string(40, 'X'), "HTTP/1.1 405 Method Not Allowed", nullptr},
      {"no such path", "GET /nowhere" + end, "HTTP/1.1 404 Not Found", nullptr},
      {"a snapshot not yet published", "GET /snap" + end, "HTTP/1.1 404 Not Found", nullptr},
      {"a prefix alone", "GET /q/" + end, "HTTP/1.1 200 OK", "tail="},
      {"a query, decoded", "GET /q/a%20b?x=1&y=%3Cz%3E&x=2" + end, "HTTP/1.1 200 OK",
       "tail=a b x=1 y=<z>"},
      {"history not a number", "GET /frames?since=x" + end, "HTTP/1.1 400 Bad Request", nullptr},
      {"by 127.0.0.1 and its port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
       "HTTP/1.1 200 OK", "<p>the page</p>"},
      {"by [::1]", "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "HTTP/1.1 200 OK", nullptr},
      // A page of another site whose name it made resolve to 127.0.0.1 (DNS rebinding).
      {"by another site's name", "GET / HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n",
       "HTTP/1.1 421 Misdirected Request", nullptr},
      {"by a name that begins like localhost", "GET / HTTP/1.1\r\nHost: localhost.evil\r\n\r\n",
       "HTTP/1.1 421 Misdirected Request", nullptr},
      {"by a name that begins like 127.0.0.1", "GET / HTTP/1.1\r\nHost: 127.0.0.1.evil\r\n\r\n",
       "HTTP/1.1 421 Misdirected Request", nullptr},
      {"with no Host", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 421 Misdirected Request", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string answer = Exchange(Port, c.Request);
    // Without any line end find gives npos and the whole answer is compared, so an empty answer
    // fails here too.
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.StatusLine);
    // The line ends on both sides make this match one whole header line. Both headers are wanted
    // on every row, the errors included.
    EXPECT_NE(answer.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\r\nContent-Security-Policy: default-src 'self'\r\n"),
              std::string::npos);
    if (answer.find(" 405 ") != std::string::npos) {
      EXPECT_NE(answer.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
    }
    // For the HEAD row the expected "" proves that no body follows the headers.
    if (c.Body != nullptr) {
      EXPECT_EQ(BodyOf(answer), c.Body);
    }
  }
  // HEAD tells the length of what GET gives.
  EXPECT_NE(Exchange(Port, "HEAD /" + end).find("\r\nContent-Length: 15\r\n"), std::string::npos);
}

TEST_F(HttpServerTest, SnapshotsAnswerWhatWasLastPublished) {
  Start();
  PublishHttpSnapshot("/snap", "{\"n\":1}");
  EXPECT_EQ(BodyOf(Get(Port, "/snap")), "{\"n\":1}");
  // The second publication replaces the first whole; nothing of it is merged or queued.
  PublishHttpSnapshot("/snap", "{\"n\":2}");
  const std::string answer = Get(Port, "/snap");
  EXPECT_EQ(BodyOf(answer), "{\"n\":2}");
  EXPECT_NE(answer.find("Content-Type: application/json; charset=utf-8"), std::string::npos);
}

TEST_F(HttpServerTest, EventsStreamInOrderAndAreKeptForTheHistoryAndReconnects) {
  Start();
  const int stream = Connect(Port);
  const std::string request = "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n";
  send(stream, request.data(), request.size(), MSG_NOSIGNAL);
  // The retry line shows that the stream is open before anything is published. "heard" is not a
  // kept kind, so a client joining after event 2 could not get it any more.
  ASSERT_NE(Receive(stream, "retry: 2000").find("text/event-stream"), std::string::npos);
  PublishHttpEvent(1, "frame", "{\"a\":1}");
  PublishHttpEvent(2, "heard", "{\"b\":2}");
  PublishHttpEvent(3, "frame", "{\"c\":3}");
  const std::string got = Receive(stream, "{\"c\":3}");
  close(stream);
  const size_t first = got.find("id: 1\nevent: frame\ndata: {\"a\":1}\n\n");
  const size_t second = got.find("id: 2\nevent: heard\ndata: {\"b\":2}\n\n");
  const size_t third = got.find("id: 3\nevent: frame\ndata: {\"c\":3}\n\n");
  // These must be ASSERTs: npos is the largest size_t, so a missing last event would still pass
  // the order checks below.
  ASSERT_NE(first, std::string::npos) << got;
  ASSERT_NE(second, std::string::npos) << got;
  ASSERT_NE(third, std::string::npos) << got;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);

  // The history keeps its kind only; a reconnect gets the kept events after its last id.
  EXPECT_EQ(BodyOf(Get(Port, "/frames")), "[{\"a\":1},{\"c\":3}]");
  // The bound is exclusive: since=1 leaves out event 1 itself, and since=3 leaves nothing, which
  // is an empty array and not an error.
  EXPECT_EQ(BodyOf(Get(Port, "/frames?since=1")), "[{\"c\":3}]");
  EXPECT_EQ(BodyOf(Get(Port, "/frames?since=3")), "[]");
  const int again = Connect(Port);
  // Browsers send this header by themselves when an event stream reconnects.
  const std::string resume = "GET /events HTTP/1.1\r\nHost: localhost\r\nLast-Event-ID: 1\r\n\r\n";
  send(again, resume.data(), resume.size(), MSG_NOSIGNAL);
  const std::string replayed = Receive(again, "{\"c\":3}");
  close(again);
  // Event 1 is missing because its id is not above 1; event 2 is above it, but its kind was not
  // kept.
  EXPECT_EQ(replayed.find("{\"a\":1}"), std::string::npos);
  EXPECT_EQ(replayed.find("{\"b\":2}"), std::string::npos);
  EXPECT_NE(replayed.find("id: 3\nevent: frame\ndata: {\"c\":3}\n\n"), std::string::npos);
}

TEST_F(HttpServerTest, HistoryKeepsTheNewestEventsOnly) {
  HttpLimits limits;
  limits.HistoryEvents = 3;
  Start(limits);
  // The data is the id as a bare number, itself valid JSON. With room for three, events 1 and 2
  // give way and the rest stay in order, oldest first.
  for (int id = 1; id <= 5; ++id) PublishHttpEvent(id, "frame", std::to_string(id));
  EXPECT_EQ(BodyOf(Get(Port, "/frames")), "[3,4,5]");
}

TEST_F(HttpServerTest, AFileIsServedInPartsAsAsked) {
  // A writable array, since mkstemp puts the name it chose in place of the X's.
  char name[] = "/tmp/orvanex-http-XXXXXX";
  const int file = mkstemp(name);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "0123456789and more", 18), 18);
  close(file);
  FilePath = name;
  Start();
  const std::string whole = Get(Port, "/q/file");
  EXPECT_EQ(BodyOf(whole), "0123456789"); // the length the operation gave, not the file's
  EXPECT_NE(whole.find("Content-Disposition: attachment; filename=\"day.raw\""), std::string::npos);
  // Both ends of a byte range count, so 2-5 is four bytes.
  const std::string part = Get(Port, "/q/file", "Range: bytes=2-5\r\n");
  EXPECT_EQ(part.substr(0, part.find("\r\n")), "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(BodyOf(part), "2345");
  // A file that is empty yet (a day's first moment) is an empty answer.
  const std::string empty = Get(Port, "/q/empty");
  EXPECT_EQ(empty.substr(0, empty.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_NE(empty.find("\r\nContent-Length: 0\r\n"), std::string::npos) << empty;
  EXPECT_EQ(BodyOf(empty), "");
  std::remove(name);
}

TEST_F(HttpServerTest, ConnectionsPastTheBoundAreRefusedAtOnce) {
  HttpLimits limits;
  limits.Clients = 2;
  Start(limits);
  // Two that send nothing hold both places.
  const int one = Connect(Port), two = Connect(Port);
  // connect returns once the system has completed the handshake, which may be before the server
  // has taken the connection. Without this wait the third client could get one of the two places.
  ASSERT_TRUE(Eventually([] { return HttpServerCountsNow().Connections == 2; }));
  const std::string refused = Get(Port, "/");
  EXPECT_EQ(refused.substr(0, refused.find("\r\n")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(HttpServerCountsNow().Refused, 1u);
  close(one);
  close(two);
  // The places come free only when the server's threads notice the closes, so the next request has
  // to wait for that.
  ASSERT_TRUE(Eventually([] { return HttpServerCountsNow().Connections == 0; }));
  EXPECT_EQ(BodyOf(Get(Port, "/")), PageBody);
}

TEST_F(HttpServerTest, ARequestPastItsSizeGetsNoAnswer) {
  HttpLimits limits;
  limits.RequestBytes = 4096;
  Start(limits);
  std::string manyHeaders;
  // 800 lines of 6 bytes make 4800, past the 4096 allowed although each header is tiny: the sum
  // counts, not the longest line.
  for (int i = 0; i < 800; ++i) manyHeaders += "A: b\r\n";
  struct Case {
    const char* Name;
    std::string Request;
  };
  const Case cases[] = {
      {"a long header",
       "GET / HTTP/1.1\r\nHost: localhost\r\nX-Long: " + std::string(5000, 'a') + "\r\n\r\n"},
      {"many headers", "GET / HTTP/1.1\r\nHost: localhost\r\n" + manyHeaders + "\r\n"},
      {"a long body", "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 8000\r\n\r\n" +
                          std::string(8000, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string answer = Exchange(Port, c.Request);
    // An error status or a bare close both pass; what must not come is the page.
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer.substr(0, 200);
    EXPECT_EQ(answer.find(PageBody), std::string::npos);
  }
  // The server must still serve others after the oversized requests.
  EXPECT_EQ(BodyOf(Get(Port, "/")), PageBody);
}

// A client that leaves its stream frees its place at once, long before a heartbeat
// would find it gone.
TEST_F(HttpServerTest, AStreamWhoseClientLeftEnds) {
  HttpLimits limits;
  // An hour, so no heartbeat can fall within the 20 s that Eventually waits; only noticing the
  // close itself can free the place in time.
  limits.HeartbeatMs = 3600000;
  Start(limits);
  const int stream = Connect(Port);
  const std::string request = "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n";
  send(stream, request.data(), request.size(), MSG_NOSIGNAL);
  ASSERT_NE(Receive(stream, "retry: 2000").find("200 OK"), std::string::npos);
  ASSERT_EQ(HttpServerCountsNow().Streams, 1);
  close(stream);
  EXPECT_TRUE(Eventually([] { return HttpServerCountsNow().Connections == 0; }));
  EXPECT_EQ(HttpServerCountsNow().Streams, 0);
}

// A stream client that never reads fills its socket, then its queue, and is dropped; a
// client that reads gets every event meanwhile, and publishing never waits for either.
TEST_F(HttpServerTest, AStreamClientThatNeverReadsIsDropped) {
  HttpLimits limits;
  limits.ClientQueueBytes = 1 << 20;
  Start(limits);
  const std::string request = "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n";
  const int stalled = Connect(Port);
  send(stalled, request.data(), request.size(), MSG_NOSIGNAL);
  const int reader = Connect(Port);
  send(reader, request.data(), request.size(), MSG_NOSIGNAL);
  // Both must be streaming before the first event, or the reader would miss some and its count
  // could not reach id.
  ASSERT_TRUE(Eventually([] { return HttpServerCountsNow().Streams == 2; }));

  // Counted on the reading thread and compared on the test's thread, hence atomic.
  std::atomic<size_t> eventsRead{0};
  std::thread reading([&] {
    std::string pending;
    char buffer[65536];
    for (;;) {
      const ssize_t n = recv(reader, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<size_t>(n));
      size_t at = 0, found;
      // Counts whole events by their event line. A marker cut off by the end of a read stays in
      // pending until the rest arrives.
      while ((found = pending.find("\nevent: frame\n", at)) != std::string::npos) {
        ++eventsRead;
        // One past the marker's first line end, so the same marker cannot match again, neither in
        // this loop nor after the erase below.
        at = found + 1;
      }
      pending.erase(0, at);
    }
  });
  const std::string data = "\"" + std::string(1000, 'x') + "\"";
  // A burst is 256 events of about 1 KiB, some 256 KiB in all. That is a quarter of the 1 MiB
  // queue, so a reader that catches up after each burst stays well within its bound.
  constexpr int Bursts = 128, EventsPerBurst = 256; // 32 MiB, far more than the sockets hold
  uint64_t id = 0;
  for (int burst = 0; burst < Bursts; ++burst) {
    for (int k = 0; k < EventsPerBurst; ++k) PublishHttpEvent(++id, "frame", data);
    // The reader is given time to keep up, so only the stalled client falls behind.
    ASSERT_TRUE(Eventually([&] { return eventsRead == id; })) << eventsRead << " of " << id;
  }
  EXPECT_EQ(HttpServerCountsNow().Dropped, 1u);
  ASSERT_TRUE(Eventually([] { return HttpServerCountsNow().Streams == 1; }));
  // Shutdown wakes the thread blocked in recv, which then gets 0 and returns. The descriptor is
  // closed only after the join, so the thread cannot be left using a number already given up.
  shutdown(reader, SHUT_RDWR);
  reading.join();
  close(reader);
  close(stalled);
}

} // namespace
