// SPDX-License-Identifier: GPL-3.0-or-later
// The web server: cpp-httplib parses the requests and writes the answers; the listening,
// the bound on connections and on a request's bytes, and the sockets' timeouts are this
// file's, so that a client past the bound is refused at once and no client can make a
// request without end. Events go to each stream client through a queue of its own, which
// the main flow fills and never waits on: a client whose queue is full is dropped.
#include "platform/http/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using SharedText = std::shared_ptr<const std::string>;

// The library's request handling, driven on sockets this file accepts. Its content
// providers run while it believes it listens: the listening socket is set for that.
class LibraryServer : public httplib::Server {
public:
  bool ServeRequest(httplib::Stream& stream, bool last, bool& closed) {
    return process_request(stream, last, closed, nullptr);
  }
  void SetListening(int socket) { svr_sock_ = socket; }
};

struct KeptEvent {
  uint64_t Id = 0;
  std::string Kind;
  SharedText Wire;      // the event as sent: id, event and data lines
  size_t DataStart = 0; // where the data begins in Wire
  size_t DataLength = 0;
};

struct StreamClient {
  std::deque<SharedText> Queue; // events not yet taken by its connection's thread
  size_t QueuedBytes = 0;
  bool Dropped = false;                         // its queue overflowed: the connection ends
  int Socket = -1;                              // its connection's, open while the client is listed
  std::chrono::steady_clock::time_point SentAt; // its last event or heartbeat
};

struct ConnectionSlot {
  std::thread Thread;
  int Socket = -1;   // open while its thread serves it; -1 once the thread lets it go
  bool Busy = false; // its thread runs; a finished one is joined before the slot is used
};

struct HttpServerRecord {
  HttpServerSettings Settings;
  std::unique_ptr<LibraryServer> Library;
  int Listener = -1;
  int Port = 0;
  bool LoopbackOnly = false; // listening on this machine alone: only its own names are served
  int Wake[2] = {-1, -1};    // written at the stop: the accepting thread ends
  std::thread Accepting;
  bool Running = false; // the main flow's own view: set at the start, cleared at the stop
  std::vector<std::string> KeptKinds; // the event kinds a History route lists
  std::string MethodRefusal;          // the whole answer to a method the library reads not
  std::mutex Lock;                    // guards everything below
  std::condition_variable Changed;    // an event queued, a client dropped, the stop
  bool Stopping = false;
  std::vector<ConnectionSlot> Slots;
  std::vector<std::shared_ptr<StreamClient>> Streams;
  std::deque<KeptEvent> History;
  std::map<std::string, SharedText, std::less<>> Snapshots;
  HttpServerCounts Counts;
};
HttpServerRecord HttpServer;

// Set by a route that wants its connection closed after the answer (a refused method).
thread_local bool CloseAfterAnswer = false;
// The socket of the connection the thread serves.
thread_local int ServedSocket = -1;

constexpr std::string_view TooManyClients = "HTTP/1.1 503 Service Unavailable\r\n"
                                            "Content-Type: text/plain\r\n"
                                            "Content-Length: 17\r\n"
                                            "Retry-After: 5\r\n"
                                            "Connection: close\r\n"
                                            "\r\n"
                                            "too many clients\n";
constexpr std::string_view StreamStart = "retry: 2000\n\n"; // the browser's reconnect delay
constexpr std::string_view Heartbeat = ":\n\n";
constexpr size_t FileChunkBytes = 65536;
// The methods the library reads a request of (it answers any other 400 itself, before a
// route could say 405), and the longest a method is looked at.
constexpr std::string_view LibraryMethods[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                               "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
constexpr size_t LongestMethod = 16;
constexpr std::string_view OnlyGetAndHead = "only GET and HEAD\n";
// How often a quiet stream looks whether its client has gone (closed its side).
constexpr std::chrono::milliseconds GoneCheck{500};
constexpr int ListenBacklog = 16;

// Waits until the socket is ready for events (POLLIN or POLLOUT) or the time is over.
bool WaitReady(int socket, short events, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p = {socket, events, 0};
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          end - std::chrono::steady_clock::now())
                                          .count());
    const int ready = poll(&p, 1, std::max(left, 0));
    if (ready > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// A connection's socket as the library reads and writes it: reads buffered, each request
// given RequestBytes to arrive in, every wait bounded by the limits' timeouts.
class ConnectionStream : public httplib::Stream {
public:
  ConnectionStream(int socket, const HttpLimits& limits) : Socket(socket), Limits(limits) {}

  void StartRequest() { Budget = Limits.RequestBytes; }
  bool WaitForRequest() { return Held < Filled || WaitReady(Socket, POLLIN, Limits.IdleMs); }

  bool is_readable() const override {
    return Held < Filled || WaitReady(Socket, POLLIN, Limits.ReadTimeoutMs);
  }
  bool is_writable() const override { return WaitReady(Socket, POLLOUT, Limits.WriteTimeoutMs); }
  // The request took all its bytes: the connection cannot go on.
  bool Overran() const { return Budget == 0; }

  // The next request's method, looked at before the library reads the request: the bytes
  // before the first blank, received as far as that takes (at most LongestMethod of them).
  // False when the client sends nothing more in time, or closes.
  bool PeekMethod(std::string_view& method) {
    for (;;) {
      const std::string_view held(Buffer + Held, Filled - Held);
      const size_t blank = held.find(' ');
      if (blank != std::string_view::npos || held.size() >= LongestMethod) {
        method = held.substr(0, std::min(blank, LongestMethod));
        return true;
      }
      std::memmove(Buffer, Buffer + Held, held.size());
      Filled = held.size();
      Held = 0;
      if (!WaitReady(Socket, POLLIN, Limits.ReadTimeoutMs)) return false;
      const ssize_t got = recv(Socket, Buffer + Filled, sizeof Buffer - Filled, MSG_DONTWAIT);
      if (got <= 0) return false;
      Filled += static_cast<size_t>(got);
    }
  }

  ssize_t read(char* out, size_t size) override {
    if (Budget == 0) return -1; // the request is larger than the limit
    if (Held == Filled) {
      if (!WaitReady(Socket, POLLIN, Limits.ReadTimeoutMs)) return -1;
      const ssize_t got = recv(Socket, Buffer, sizeof Buffer, MSG_DONTWAIT);
      if (got <= 0) return -1;
      Held = 0;
      Filled = static_cast<size_t>(got);
    }
    const size_t n = std::min({size, Filled - Held, Budget});
    std::memcpy(out, Buffer + Held, n);
    Held += n;
    Budget -= n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* data, size_t size) override {
    if (!WaitReady(Socket, POLLOUT, Limits.WriteTimeoutMs)) return -1;
    const ssize_t sent = send(Socket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent < 0 ? -1 : sent;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    AddressOf(getsockname, ip, port);
  }
  socket_t socket() const override { return Socket; }

private:
  void AddressOf(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[INET6_ADDRSTRLEN] = "";
    port = -1;
    if (name(Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    if (address.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
      inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
      port = ntohs(v6.sin6_port);
    }
    ip = text;
  }

  int Socket;
  const HttpLimits& Limits;
  char Buffer[4096];
  size_t Held = 0, Filled = 0; // Buffer[Held..Filled) is received and not yet read
  size_t Budget = 0;           // bytes the request may still take
};

// ?NAME=DIGITS or the header, as an event id; false when given but not a number.
bool ReadEventId(const std::string& text, uint64_t& id) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  id = std::stoull(text);
  return true;
}

void AnswerText(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(text.data(), text.size(), "text/plain; charset=utf-8");
}

// 405, as the routes answer it, for a method the library would refuse as a bad request.
std::string MethodRefusal(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out =
      "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(OnlyGetAndHead.size()) +
      "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += OnlyGetAndHead;
  return out;
}

bool LibraryReads(std::string_view method) {
  return std::find(std::begin(LibraryMethods), std::end(LibraryMethods), method) !=
         std::end(LibraryMethods);
}

const HttpRoute* FindRoute(const std::string& path, std::string& tail) {
  for (const HttpRoute& route : HttpServer.Settings.Routes) {
    if (route.Path == path) return &route;
    if (route.Kind == HttpRouteKind::Query && route.Path.ends_with('/') &&
        path.starts_with(route.Path) && path.size() > route.Path.size()) {
      tail = path.substr(route.Path.size());
      return &route;
    }
  }
  return nullptr;
}

void AnswerSnapshot(const HttpRoute& route, httplib::Response& res) {
  SharedText body;
  {
    std::lock_guard<std::mutex> lock(HttpServer.Lock);
    auto found = HttpServer.Snapshots.find(route.Path);
    if (found != HttpServer.Snapshots.end()) body = found->second;
  }
  if (!body) return AnswerText(res, 404, "nothing yet\n");
  res.set_header("Cache-Control", "no-store");
  res.set_content(*body, std::string(route.ContentType));
}

// The kept events are taken under the lock as pointers and written out after it.
std::vector<KeptEvent> KeptSince(uint64_t since, std::string_view kind) {
  std::vector<KeptEvent> out;
  std::lock_guard<std::mutex> lock(HttpServer.Lock);
  for (const KeptEvent& event : HttpServer.History)
    if (event.Id > since && (kind.empty() || event.Kind == kind)) out.push_back(event);
  return out;
}

void AnswerHistory(const HttpRoute& route, const httplib::Request& req, httplib::Response& res) {
  uint64_t since = 0;
  if (req.has_param("since") && !ReadEventId(req.get_param_value("since"), since))
    return AnswerText(res, 400, "since: not an event id\n");
  std::string body = "[";
  for (const KeptEvent& event : KeptSince(since, route.EventKind)) {
    if (body.size() > 1) body += ',';
    body.append(*event.Wire, event.DataStart, event.DataLength);
  }
  body += "]";
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, std::string(JsonContentType));
}

// A stream's client sends nothing after its request: anything to read is its end.
bool ClientGone(int socket) {
  pollfd p = {socket, POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0;
}

// Waits a while for queued events and sends them, or a heartbeat when the stream has been
// quiet that long; false ends the stream (the stop, a drop, a client gone).
bool SendQueued(StreamClient& client, httplib::DataSink& sink) {
  HttpServerRecord& s = HttpServer;
  std::deque<SharedText> taken;
  {
    std::unique_lock<std::mutex> lock(s.Lock);
    s.Changed.wait_for(lock, GoneCheck,
                       [&] { return s.Stopping || client.Dropped || !client.Queue.empty(); });
    if (s.Stopping || client.Dropped) return false;
    taken.swap(client.Queue);
    client.QueuedBytes = 0;
  }
  const auto now = std::chrono::steady_clock::now();
  if (taken.empty()) {
    if (ClientGone(client.Socket)) return false;
    if (now - client.SentAt < std::chrono::milliseconds(s.Settings.Limits.HeartbeatMs)) return true;
    taken.push_back(std::make_shared<const std::string>(Heartbeat));
  }
  client.SentAt = now;
  for (const SharedText& text : taken)
    if (!sink.write(text->data(), text->size())) return false;
  return true;
}

void AnswerEvents(const httplib::Request& req, httplib::Response& res) {
  HttpServerRecord& s = HttpServer;
  uint64_t since = 0;
  bool replay = false;
  const std::string last = req.has_header("Last-Event-ID") ? req.get_header_value("Last-Event-ID")
                                                           : req.get_param_value("since");
  if (!last.empty()) {
    if (!ReadEventId(last, since)) return AnswerText(res, 400, "not an event id\n");
    replay = true;
  }
  res.set_header("Cache-Control", "no-store");
  if (req.method == "HEAD") {
    res.set_content("", "text/event-stream");
    return;
  }
  auto client = std::make_shared<StreamClient>();
  client->Socket = ServedSocket;
  client->SentAt = std::chrono::steady_clock::now();
  client->Queue.push_back(std::make_shared<const std::string>(StreamStart));
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    if (replay)
      for (const KeptEvent& event : s.History)
        if (event.Id > since) {
          client->Queue.push_back(event.Wire);
          client->QueuedBytes += event.Wire->size();
        }
    s.Streams.push_back(client);
    ++s.Counts.Streams;
  }
  res.set_chunked_content_provider(
      "text/event-stream",
      [client](size_t, httplib::DataSink& sink) { return SendQueued(*client, sink); },
      [client](bool) {
        std::lock_guard<std::mutex> lock(HttpServer.Lock);
        auto& streams = HttpServer.Streams;
        streams.erase(std::remove(streams.begin(), streams.end(), client), streams.end());
        --HttpServer.Counts.Streams;
      });
}

// A name safe inside the quotes of a Content-Disposition.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu"
                                                 "vwxyz0123456789._-") == std::string::npos;
}

void AnswerQuery(const HttpRoute& route, const std::string& tail, const httplib::Request& req,
                 httplib::Response& res) {
  HttpQuery query;
  query.Tail = tail;
  for (const auto& [name, value] : req.params) query.Params.emplace(name, value);
  HttpAnswer answer = route.Query(query);
  // A success is left to the library, which makes it 206 for a range.
  if (answer.Status != 200) res.status = answer.Status;
  res.set_header("Cache-Control", "no-store");
  if (PlainFileName(answer.DownloadName))
    res.set_header("Content-Disposition", "attachment; filename=\"" + answer.DownloadName + "\"");
  if (answer.FilePath.empty()) return res.set_content(answer.Body, answer.ContentType);
  if (answer.FileLength == 0) return res.set_content("", answer.ContentType);
  const int file = open(answer.FilePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (file < 0) return AnswerText(res, 404, "no such file\n");
  res.set_content_provider(
      answer.FileLength, answer.ContentType,
      [file](size_t offset, size_t length, httplib::DataSink& sink) {
        char chunk[FileChunkBytes];
        const ssize_t got =
            pread(file, chunk, std::min(length, sizeof chunk), static_cast<off_t>(offset));
        return got > 0 && sink.write(chunk, static_cast<size_t>(got));
      },
      [file](bool) { close(file); });
}

// A name of this machine's own loopback: localhost, 127.x.x.x or [::1], with or without a port.
bool NamesLoopback(std::string_view host) {
  if (host.rfind("[::1]", 0) == 0) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  if (host == "localhost") return true;
  // 127.0.0.1 to 127.255.255.255 as numbers, never a name that begins so.
  return host.rfind("127.", 0) == 0 && std::count(host.begin(), host.end(), '.') == 3 &&
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Every request comes here before the library's own routing, and is answered here.
httplib::Server::HandlerResponse Route(const httplib::Request& req, httplib::Response& res) {
  using Handled = httplib::Server::HandlerResponse;
  // A view on the loopback answers only to its own names: a page of another site that
  // has a name of its own resolve to 127.0.0.1 (DNS rebinding) reads nothing.
  if (HttpServer.LoopbackOnly && !NamesLoopback(req.get_header_value("Host"))) {
    AnswerText(res, 421, "this view answers to localhost, 127.0.0.1 and [::1] only\n");
    CloseAfterAnswer = true;
    return Handled::Handled;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.set_header("Allow", "GET, HEAD");
    AnswerText(res, 405, OnlyGetAndHead);
    // Its body, if any, is not read: the connection cannot go on.
    CloseAfterAnswer = true;
    return Handled::Handled;
  }
  // GET and HEAD carry no body; one that comes is not read, and ends the connection.
  const std::string length = req.get_header_value("Content-Length");
  if ((!length.empty() && length != "0") || req.has_header("Transfer-Encoding")) {
    AnswerText(res, 413, "a request with a body\n");
    CloseAfterAnswer = true;
    return Handled::Handled;
  }
  std::string tail;
  const HttpRoute* route = FindRoute(req.path, tail);
  if (route == nullptr) {
    AnswerText(res, 404, "not found\n");
    return Handled::Handled;
  }
  switch (route->Kind) {
  case HttpRouteKind::Asset:
    res.set_header("Cache-Control", "no-cache");
    res.set_content(route->Body.data(), route->Body.size(), std::string(route->ContentType));
    break;
  case HttpRouteKind::Snapshot:
    AnswerSnapshot(*route, res);
    break;
  case HttpRouteKind::History:
    AnswerHistory(*route, req, res);
    break;
  case HttpRouteKind::Events:
    AnswerEvents(req, res);
    break;
  case HttpRouteKind::Query:
    AnswerQuery(*route, tail, req, res);
    break;
  }
  return Handled::Handled;
}

void ServeConnection(size_t index) {
  HttpServerRecord& s = HttpServer;
  int socket = -1;
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    socket = s.Slots[index].Socket;
  }
  const HttpLimits& limits = s.Settings.Limits;
  ConnectionStream stream(socket, limits);
  ServedSocket = socket;
  for (int served = 0; served < limits.RequestsPerConnection; ++served) {
    if (!stream.WaitForRequest()) break;
    std::string_view method;
    if (!stream.PeekMethod(method)) break;
    if (!LibraryReads(method)) {
      std::string_view refusal = s.MethodRefusal;
      for (ssize_t sent;
           !refusal.empty() && (sent = stream.write(refusal.data(), refusal.size())) > 0;)
        refusal.remove_prefix(static_cast<size_t>(sent));
      break;
    }
    stream.StartRequest();
    CloseAfterAnswer = false;
    bool closed = false;
    const bool last = served + 1 == limits.RequestsPerConnection;
    if (!s.Library->ServeRequest(stream, last, closed) || closed || CloseAfterAnswer ||
        stream.Overran())
      break;
  }
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    s.Slots[index].Socket = -1;
    s.Slots[index].Busy = false;
    --s.Counts.Connections;
  }
  shutdown(socket, SHUT_WR);
  close(socket);
}

// A connection past the bound: told so without waiting for its request, and closed.
void Refuse(int socket) {
  (void)!send(socket, TooManyClients.data(), TooManyClients.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(socket, SHUT_WR);
  close(socket);
}

void TakeConnection(int socket) {
  HttpServerRecord& s = HttpServer;
  std::lock_guard<std::mutex> lock(s.Lock);
  auto free = std::find_if(s.Slots.begin(), s.Slots.end(),
                           [](const ConnectionSlot& slot) { return !slot.Busy; });
  if (s.Stopping || free == s.Slots.end()) {
    ++s.Counts.Refused;
    Refuse(socket);
    return;
  }
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // events go out at once
  // A finished thread has only to return: joining it here is at once.
  if (free->Thread.joinable()) free->Thread.join();
  free->Busy = true;
  free->Socket = socket;
  ++s.Counts.Connections;
  free->Thread = std::thread(ServeConnection, static_cast<size_t>(free - s.Slots.begin()));
}

void AcceptConnections() {
  HttpServerRecord& s = HttpServer;
  for (;;) {
    pollfd fds[2] = {{s.Listener, POLLIN, 0}, {s.Wake[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int socket = accept4(s.Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket >= 0) {
      TakeConnection(socket);
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors: the waiting connection stays in the backlog meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// The listening socket of the first address of the name that takes it.
int Listen(const std::string& address, int port, std::string& failure) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    failure = std::string(gai_strerror(resolved));
    return -1;
  }
  int listener = -1;
  failure = "no address";
  for (addrinfo* a = found; a != nullptr && listener < 0; a = a->ai_next) {
    listener = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (listener < 0) continue;
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listener, a->ai_addr, a->ai_addrlen) != 0 || listen(listener, ListenBacklog) != 0) {
      failure = std::strerror(errno);
      close(listener);
      listener = -1;
    }
  }
  freeaddrinfo(found);
  return listener;
}

int PortOf(int listener) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

bool KindIsKept(std::string_view kind) {
  const auto& kept = HttpServer.KeptKinds;
  return std::find(kept.begin(), kept.end(), kind) != kept.end();
}

} // namespace

bool StartHttpServer(const HttpServerSettings& settings, std::string& failure) {
  HttpServerRecord& s = HttpServer;
  if (s.Running) StopHttpServer();
  const int listener = Listen(settings.Address, settings.Port, failure);
  if (listener < 0) return false;
  if (pipe2(s.Wake, O_CLOEXEC) != 0) {
    failure = std::strerror(errno);
    close(listener);
    return false;
  }
  s.Settings = settings;
  s.LoopbackOnly = NamesLoopback(settings.Address) || settings.Address == "::1";
  s.MethodRefusal = MethodRefusal(settings.Headers);
  s.Listener = listener;
  s.Port = PortOf(listener);
  s.KeptKinds.clear();
  for (const HttpRoute& route : settings.Routes)
    if (route.Kind == HttpRouteKind::History) s.KeptKinds.emplace_back(route.EventKind);
  s.Stopping = false;
  s.Slots = std::vector<ConnectionSlot>(static_cast<size_t>(settings.Limits.Clients));
  s.Counts = {};
  s.Library = std::make_unique<LibraryServer>();
  httplib::Headers headers = {{"X-Content-Type-Options", "nosniff"}};
  for (const auto& [name, value] : settings.Headers) headers.emplace(name, value);
  s.Library->set_default_headers(headers);
  s.Library->set_payload_max_length(settings.Limits.RequestBytes);
  s.Library->set_pre_routing_handler(Route);
  s.Library->SetListening(listener);
  // The server's threads take no signals: they stay the main flow's.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  s.Accepting = std::thread(AcceptConnections);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  s.Running = true;
  return true;
}

void StopHttpServer() {
  HttpServerRecord& s = HttpServer;
  if (!s.Running) return;
  s.Running = false;
  s.Library->SetListening(-1); // the content providers' loops end
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    s.Stopping = true;
    for (const ConnectionSlot& slot : s.Slots)
      if (slot.Socket >= 0) shutdown(slot.Socket, SHUT_RDWR);
  }
  s.Changed.notify_all();
  (void)!write(s.Wake[1], "x", 1);
  s.Accepting.join();
  for (ConnectionSlot& slot : s.Slots)
    if (slot.Thread.joinable()) slot.Thread.join();
  close(s.Listener);
  close(s.Wake[0]);
  close(s.Wake[1]);
  s.Listener = s.Wake[0] = s.Wake[1] = -1;
  s.Library.reset();
  s.Slots.clear();
  s.Streams.clear();
  s.History.clear();
  s.Snapshots.clear();
}

int HttpServerPort() {
  return HttpServer.Port;
}

void PublishHttpSnapshot(std::string_view path, std::string body) {
  HttpServerRecord& s = HttpServer;
  if (!s.Running) return;
  auto text = std::make_shared<const std::string>(std::move(body));
  std::lock_guard<std::mutex> lock(s.Lock);
  auto found = s.Snapshots.find(path);
  if (found == s.Snapshots.end())
    s.Snapshots.emplace(std::string(path), std::move(text));
  else
    found->second = std::move(text);
}

void PublishHttpEvent(uint64_t id, std::string_view kind, std::string data) {
  HttpServerRecord& s = HttpServer;
  if (!s.Running) return;
  std::string wire = "id: " + std::to_string(id) + "\nevent: ";
  wire += kind;
  wire += "\ndata: ";
  const size_t dataStart = wire.size();
  wire += data;
  wire += "\n\n";
  auto text = std::make_shared<const std::string>(std::move(wire));
  const bool kept = KindIsKept(kind);
  bool anyStream = false;
  {
    std::lock_guard<std::mutex> lock(s.Lock);
    if (kept) {
      s.History.push_back({id, std::string(kind), text, dataStart, data.size()});
      while (s.History.size() > s.Settings.Limits.HistoryEvents) s.History.pop_front();
    }
    for (const auto& client : s.Streams) {
      if (client->Dropped) continue;
      if (client->QueuedBytes + text->size() > s.Settings.Limits.ClientQueueBytes) {
        // Fallen behind: dropped, so that it costs nothing more; it may come again. Its
        // socket is shut at once, so that a send it is stuck in ends now.
        client->Dropped = true;
        client->Queue.clear();
        client->QueuedBytes = 0;
        shutdown(client->Socket, SHUT_RDWR);
        ++s.Counts.Dropped;
        continue;
      }
      client->Queue.push_back(text);
      client->QueuedBytes += text->size();
    }
    anyStream = !s.Streams.empty();
  }
  if (anyStream) s.Changed.notify_all();
}

HttpServerCounts HttpServerCountsNow() {
  std::lock_guard<std::mutex> lock(HttpServer.Lock);
  return HttpServer.Counts;
}
