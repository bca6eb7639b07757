// SPDX-License-Identifier: GPL-3.0-or-later
// The spool of SiDS requests in a folder: what waits to be sent survives a stop, a kill
// at any moment and days without the server. Three files of LF-ended lines, each only
// ever appended to:
//   SIDS.SPOOL     a request before its first attempt:  <sequence> <form body>
//   SIDS.SENT      a request done with (the server answered 2xx, or refused it for
//                  good):                               <sequence>
//   SIDS.REJECTED  a request refused for good:          <sequence> <status> <form body>
// Sequences rise by one from request to request. A request waits while its sequence is in
// SIDS.SPOOL and not in SIDS.SENT. A last line without its LF (cut by a crash or a full
// disk) is no line; a line that is not of the form is left out and counted. On opening,
// the spool is rewritten with the waiting requests alone (a new file, made durable, renamed
// over it) and SIDS.SENT emptied; whenever nothing waits, both are emptied, the spool
// first. The folder is locked while the spool is open: one program submits from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SpooledRequest {
  uint64_t Sequence = 0;
  std::string Body;
};

struct SidsSpoolRecord {
  std::string Folder;  // with its trailing slash
  int FolderFd = -1;   // the folder, locked; -1 while closed
  int SpoolFd = -1;    // SIDS.SPOOL, appended to
  int SentFd = -1;     // SIDS.SENT, appended to
  int RejectedFd = -1; // SIDS.REJECTED, appended to
  uint64_t NextSequence = 1;
  uint64_t Waiting = 0; // requests in the spool not yet done with
  std::string Failure;  // after a false result: what failed, "cannot write NAME: reason"
};
extern SidsSpoolRecord SidsSpool;

constexpr const char* SpoolFileName = "SIDS.SPOOL";
constexpr const char* SentFileName = "SIDS.SENT";
constexpr const char* RejectedFileName = "SIDS.REJECTED";

// One spool line without its LF; false when it is not a sequence, a blank and a form body.
bool ParseSpoolLine(std::string_view line, SpooledRequest& request);
// Opens (creating) the spool in the folder, which must exist: the waiting requests in their
// order, and the count of lines left out as damaged. False with Failure set.
bool OpenSidsSpool(const std::string& folder, std::vector<SpooledRequest>& waiting,
                   uint64_t& damaged);
// Appends a request, written (not yet made durable) when true; its sequence.
bool AppendSidsRequest(const std::string& body, uint64_t& sequence);
// The request is done with; false with Failure set.
bool MarkSidsSent(uint64_t sequence);
// The request is refused for good: into SIDS.REJECTED, then done with.
bool MarkSidsRejected(uint64_t sequence, long status, const std::string& body);
void CloseSidsSpool();
std::string SidsSpoolPath(); // Folder + SIDS.SPOOL
