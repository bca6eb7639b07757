// SPDX-License-Identifier: GPL-3.0-or-later
// A small read-only web server beside the program's main flow: GET and HEAD only, a bounded
// number of connections each served on a thread of its own, a bounded request, and events
// pushed to the browser (Server-Sent Events) through a bounded queue per client, so that a
// slow or stalled client is dropped and never holds anything up. The main flow publishes
// what is answered (snapshots, events) and never waits on a client; the server calls into
// the program only through the query operations of its routes, which touch no state of the
// main flow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HttpLimits {
  int Clients = 32;                  // connections served at once; one more gets 503, closed
  int RequestsPerConnection = 100;   // then the connection is closed (a keep-alive bound)
  size_t RequestBytes = 16384;       // a request's line, headers and body together at most
  size_t ClientQueueBytes = 1 << 20; // events waiting for one stream client; beyond: dropped
  size_t HistoryEvents = 500;        // events of the history kinds kept, newest last
  int IdleMs = 5000;                 // a connection without a request for this long is closed
  int ReadTimeoutMs = 5000;          // a request that stalls this long is given up
  int WriteTimeoutMs = 5000;         // a client that takes nothing for this long is dropped
  int HeartbeatMs = 15000;           // a comment line on a quiet event stream
};

// JSON, as every JSON answer is sent. With its charset named the library leaves it
// uncompressed: its compressor (brotli at the best quality) takes far longer for a large
// answer than the bytes take on a station's network.
constexpr std::string_view JsonContentType = "application/json; charset=utf-8";

// A request as a query operation sees it (the path and parameters decoded).
struct HttpQuery {
  std::string Tail;                          // of a prefix route: what follows the prefix
  std::map<std::string, std::string> Params; // the first value of each parameter
};

struct HttpAnswer {
  int Status = 200;
  std::string ContentType = std::string(JsonContentType);
  std::string Body;
  std::string FilePath; // when not empty: the body is this file's first FileLength bytes
  uint64_t FileLength = 0;
  std::string DownloadName; // when not empty: sent as an attachment of that name
};

// Runs on a server thread, possibly on several at once: it may read files, nothing else
// of the program.
using HttpQueryOperation = HttpAnswer (*)(const HttpQuery& query);

enum class HttpRouteKind : uint8_t {
  Asset,    // Body, constant, as ContentType
  Snapshot, // what PublishHttpSnapshot last gave for the path (404 before), as ContentType
  History,  // the kept events of EventKind with an id above ?since=ID, a JSON array of data
  Events,   // the event stream, from the id in Last-Event-ID or ?since=ID on (kept ones first)
  Query,    // answered by Query; a Path ending in '/' is a prefix
};

struct HttpRoute {
  std::string_view Path;
  HttpRouteKind Kind = HttpRouteKind::Asset;
  std::string_view ContentType;
  std::string_view Body;
  std::string_view EventKind;
  HttpQueryOperation Query = nullptr;
};

struct HttpServerSettings {
  std::string Address = "127.0.0.1"; // numeric IPv4 or IPv6, or a name that resolves
  int Port = 0;                      // 0: any free port (HttpServerPort tells which)
  HttpLimits Limits;
  std::vector<HttpRoute> Routes;
  std::vector<std::pair<std::string, std::string>> Headers; // on every answer
};

// Binds and starts serving; false with the system's reason when the address cannot be had.
// The settings' routes and their texts must outlive the server.
bool StartHttpServer(const HttpServerSettings& settings, std::string& failure);
// Closes every connection and waits for the server's threads; nothing is served after.
void StopHttpServer();
int HttpServerPort();

// The body a Snapshot route answers from now on.
void PublishHttpSnapshot(std::string_view path, std::string body);
// An event to every stream client, as "id: ID", "event: KIND", "data: DATA"; ids rise. DATA
// holds no line end (a JSON text). Kept for History routes and reconnects when a History
// route lists KIND.
void PublishHttpEvent(uint64_t id, std::string_view kind, std::string data);

struct HttpServerCounts {
  uint64_t Refused = 0; // connections answered 503: too many at once
  uint64_t Dropped = 0; // stream clients dropped: their queue was full
  int Connections = 0;  // being served now
  int Streams = 0;      // event streams open now
};
HttpServerCounts HttpServerCountsNow();
