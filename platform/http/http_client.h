// SPDX-License-Identifier: GPL-3.0-or-later
// One HTTP POST of a form through libcurl: the answer's status, or why none came. Only
// http:// and https:// are spoken; an HTTPS server's certificate is checked against the
// system's authorities, as libcurl does by default.
#pragma once

#include <atomic>
#include <string>

struct HttpPostAnswer {
  long Status = 0;       // the final answer's HTTP status; 0 when none came
  std::string Failure;   // why no answer came (refused, timed out, a bad certificate)
  std::string BodyStart; // the first bytes of the answer's body, for a log line
};

struct HttpPostRequest {
  std::string Url;
  std::string Body;      // application/x-www-form-urlencoded
  std::string UserAgent; // "orvanex-log/1.0.0"
  long ConnectSeconds = 15;
  long AnswerSeconds = 30; // for the whole exchange, connection included
  // Looked at during the exchange: once true it is given up at once.
  const std::atomic<bool>* GiveUp = nullptr;
};

constexpr size_t AnswerBodyKept = 200; // bytes of an answer's body kept in BodyStart

// Once, before any thread posts.
void StartHttpClient();
HttpPostAnswer PostForm(const HttpPostRequest& request);
// The URL for a log line: user and password before an '@' of the authority become "***".
std::string RedactedUrl(const std::string& url);
// Whether the URL names an http:// or https:// server (the scheme in any case) in a form
// the library takes.
bool IsHttpUrl(const std::string& url);
