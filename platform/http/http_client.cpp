// SPDX-License-Identifier: GPL-3.0-or-later
// The POST through libcurl. Each thread keeps one handle, so that a run of requests to
// one server goes over one connection (one TLS handshake, not one a request).
#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace {

constexpr long MostRedirects = 3;

// A thread's handle, cleaned up when the thread ends.
struct ThreadHandle {
  CURL* Curl = nullptr;
  ~ThreadHandle() {
    if (Curl != nullptr) curl_easy_cleanup(Curl);
  }
};
thread_local ThreadHandle Handle;

size_t KeepBodyStart(char* bytes, size_t size, size_t count, void* context) {
  std::string& kept = *static_cast<std::string*>(context);
  const size_t length = size * count;
  if (kept.size() < AnswerBodyKept)
    kept.append(bytes, std::min(length, AnswerBodyKept - kept.size()));
  return length;
}

int CheckGiveUp(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* giveUp = static_cast<const std::atomic<bool>*>(context);
  return giveUp != nullptr && giveUp->load() ? 1 : 0;
}

} // namespace

void StartHttpClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpPostAnswer PostForm(const HttpPostRequest& request) {
  HttpPostAnswer answer;
  if (Handle.Curl == nullptr) Handle.Curl = curl_easy_init();
  CURL* curl = Handle.Curl;
  if (curl == nullptr) {
    answer.Failure = "the HTTP library could not start";
    return answer;
  }
  curl_easy_reset(curl);
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A server that moved its address answers with a redirect; the form goes after it as a
  // POST still, not as the GET libcurl would otherwise make of it.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MostRedirects);
  curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.Body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.Body.size()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, request.UserAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.ConnectSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.AnswerSeconds);
  // No signals from the library: it runs on a thread of its own, its name lookups too.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBodyStart);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.BodyStart);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckGiveUp);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.GiveUp);
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    answer.Failure = error[0] != '\0' ? error : curl_easy_strerror(result);
    answer.BodyStart.clear();
    return answer;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.Status);
  return answer;
}

std::string RedactedUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t start = scheme + 3;
  const size_t end = url.find_first_of("/?#", start);
  const size_t at = url.rfind('@', end == std::string::npos ? url.size() - 1 : end - 1);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + "***" + url.substr(at);
}

bool IsHttpUrl(const std::string& url) {
  // As the library itself will read it: a scheme it knows and a host.
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool http = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host[0] != '\0';
  http = http && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parsed);
  return http;
}
