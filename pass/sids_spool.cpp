// SPDX-License-Identifier: GPL-3.0-or-later
// The spool's three files: read and rewritten on opening, appended to while running.
#include "pass/sids_spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

SidsSpoolRecord SidsSpool;

namespace {

constexpr const char* NewSpoolFileName = "SIDS.SPOOL.new";

bool Fail(const std::string& name) {
  SidsSpool.Failure = "cannot write " + name + ": " + std::strerror(errno);
  return false;
}

// The whole file; a file that is not there is empty.
bool ReadWhole(const std::string& path, std::string& data) {
  data.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return n == 0;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The LF-ended lines of a file; a last piece without its LF is left out.
std::vector<std::string_view> LinesOf(std::string_view data) {
  std::vector<std::string_view> lines;
  for (size_t at = 0, end; (end = data.find('\n', at)) != std::string_view::npos; at = end + 1)
    lines.push_back(data.substr(at, end - at));
  return lines;
}

bool ReadSequence(std::string_view text, uint64_t& sequence) {
  if (text.empty() || text.size() > 19 || text[0] == '0') return false;
  sequence = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    sequence = sequence * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// What FormEncoded writes, and the separators between the fields.
bool IsBodyCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("-._~%=&", c) != nullptr);
}

std::string LineOf(uint64_t sequence, const std::string& body) {
  return std::to_string(sequence) + " " + body + "\n";
}

// The spool replaced by one that holds the waiting requests alone, durable before and
// after the rename.
bool RewriteSpool(const std::vector<SpooledRequest>& waiting) {
  SidsSpoolRecord& s = SidsSpool;
  const std::string path = s.Folder + NewSpoolFileName;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(path);
  std::string text;
  for (const SpooledRequest& request : waiting) text += LineOf(request.Sequence, request.Body);
  if (!WriteAll(fd, text) || fdatasync(fd) != 0) {
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    errno = error;
    return Fail(path);
  }
  close(fd);
  if (rename(path.c_str(), SidsSpoolPath().c_str()) != 0 || fsync(s.FolderFd) != 0)
    return Fail(SidsSpoolPath());
  return true;
}

bool OpenForAppend(const std::string& name, int flags, int& fd) {
  const std::string path = SidsSpool.Folder + name;
  fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | flags, 0644);
  return fd >= 0 || Fail(path);
}

} // namespace

bool ParseSpoolLine(std::string_view line, SpooledRequest& request) {
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos || !ReadSequence(line.substr(0, blank), request.Sequence))
    return false;
  const std::string_view body = line.substr(blank + 1);
  if (body.empty()) return false;
  for (const char c : body)
    if (!IsBodyCharacter(c)) return false;
  request.Body = body;
  return true;
}

std::string SidsSpoolPath() {
  return SidsSpool.Folder + SpoolFileName;
}

bool OpenSidsSpool(const std::string& folder, std::vector<SpooledRequest>& waiting,
                   uint64_t& damaged) {
  SidsSpoolRecord& s = SidsSpool;
  CloseSidsSpool();
  s = {};
  s.Folder = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
  waiting.clear();
  damaged = 0;
  s.FolderFd = open(s.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s.FolderFd < 0) return Fail(s.Folder);
  if (flock(s.FolderFd, LOCK_EX | LOCK_NB) != 0) {
    s.Failure = SidsSpoolPath() + " is in use by another program submitting from " + s.Folder;
    CloseSidsSpool();
    return false;
  }
  std::string spool, sent;
  if (!ReadWhole(SidsSpoolPath(), spool) || !ReadWhole(s.Folder + SentFileName, sent)) {
    s.Failure = "cannot read the spool in " + s.Folder + ": " + std::strerror(errno);
    CloseSidsSpool();
    return false;
  }
  std::unordered_set<uint64_t> done;
  uint64_t last = 0;
  for (const std::string_view line : LinesOf(sent)) {
    uint64_t sequence = 0;
    if (!ReadSequence(line, sequence)) continue; // at worst a request is sent again
    done.insert(sequence);
    if (sequence > last) last = sequence;
  }
  uint64_t spooledLast = 0;
  for (const std::string_view line : LinesOf(spool)) {
    SpooledRequest request;
    if (!ParseSpoolLine(line, request) || request.Sequence <= spooledLast) {
      ++damaged;
      continue;
    }
    spooledLast = request.Sequence;
    if (!done.contains(request.Sequence)) waiting.push_back(std::move(request));
  }
  // Sequences go on from the highest either file names, so that none is ever given twice.
  s.NextSequence = std::max(last, spooledLast) + 1;
  s.Waiting = waiting.size();
  // The spool first: a SIDS.SENT left behind by a kill names only requests no longer there.
  if (!RewriteSpool(waiting) || !OpenForAppend(SpoolFileName, 0, s.SpoolFd) ||
      !OpenForAppend(SentFileName, O_TRUNC, s.SentFd) ||
      !OpenForAppend(RejectedFileName, 0, s.RejectedFd)) {
    CloseSidsSpool();
    return false;
  }
  return true;
}

bool AppendSidsRequest(const std::string& body, uint64_t& sequence) {
  SidsSpoolRecord& s = SidsSpool;
  sequence = s.NextSequence;
  if (!WriteAll(s.SpoolFd, LineOf(sequence, body))) return Fail(SidsSpoolPath());
  ++s.NextSequence;
  ++s.Waiting;
  return true;
}

bool MarkSidsSent(uint64_t sequence) {
  SidsSpoolRecord& s = SidsSpool;
  if (!WriteAll(s.SentFd, std::to_string(sequence) + "\n")) return Fail(s.Folder + SentFileName);
  if (s.Waiting > 0) --s.Waiting;
  if (s.Waiting != 0) return true;
  // Nothing waits: the spool is emptied first, so that a kill in between leaves only
  // lines of SIDS.SENT that name no request.
  if (ftruncate(s.SpoolFd, 0) != 0) return Fail(SidsSpoolPath());
  if (ftruncate(s.SentFd, 0) != 0) return Fail(s.Folder + SentFileName);
  return true;
}

bool MarkSidsRejected(uint64_t sequence, long status, const std::string& body) {
  SidsSpoolRecord& s = SidsSpool;
  if (!WriteAll(s.RejectedFd,
                std::to_string(sequence) + " " + std::to_string(status) + " " + body + "\n"))
    return Fail(s.Folder + RejectedFileName);
  return MarkSidsSent(sequence);
}

void CloseSidsSpool() {
  SidsSpoolRecord& s = SidsSpool;
  for (int* fd : {&s.SpoolFd, &s.SentFd, &s.RejectedFd, &s.FolderFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}
