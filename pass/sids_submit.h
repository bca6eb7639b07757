// SPDX-License-Identifier: GPL-3.0-or-later
// The submission of the satellite's frames to a SiDS server, beside the decode: the
// decoder's events gather each frame from VESKA; at its end it becomes a request, written
// to the spool (or, in a dry run, printed) when the program writes its requests out, and
// posted by the spooled sender in order. The main flow takes the sender's reports, marks
// the requests done with and says each change of the server's state on stderr. Nothing
// here waits for the server.
//
// Once: a frame is sent again only when the server took it but its answer did not come
// (a time limit, the connection lost), or when the program was killed between the answer
// and the line of SIDS.SENT that records it (milliseconds). Servers that keep one frame
// per frame and timestamp, as the SatNOGS DB does, keep such a frame once.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "pass/sids_form.h"
#include "state/decoder_events.h"

struct SidsCountsRecord {
  uint64_t Sent = 0;       // answered 2xx, in this run
  uint64_t Rejected = 0;   // refused for good, in this run
  uint64_t Waiting = 0;    // in the spool, not yet done with (those from before too)
  uint64_t Untimed = 0;    // satellite frames without a receive time: not submitted
  uint64_t Unsendable = 0; // satellite frames whose bytes are not known: not submitted
  uint64_t Printed = 0;    // in a dry run, the requests printed
};
extern SidsCountsRecord SidsCounts;

// Starts the submission from the folder's spool (the waiting requests from before first);
// program names the messages and the form's version. In a dry run nothing is opened.
// False with SidsFailure() telling why.
bool StartSidsSubmission(const SidsSettings& settings, const std::string& program,
                         const std::string& folder);
bool SidsSubmitting(); // started and not stopped
// A decoder event: the frames from VESKA are gathered, and made a request at their end.
void TakeSidsEvent(const DecoderEvent& event);
// Requests were made since the last write-out.
bool SidsRequestsMade();
// The requests made since the last call, into the spool and to the sender (in a dry run, on
// standard output). The program calls it once what the frames came from is on the disk.
// False with SidsFailure() telling why.
bool WriteOutSidsRequests();
// Readable when the sender has reports (for poll); -1 none.
int SidsWakeDescriptor();
// The sender's reports: the spool brought up to date, changes said. False as above.
bool TakeSidsReports();
// The counts for the status line: "SiDS 40 sent, 0 waiting, 1 rejected, 0 not submitted".
std::string SidsStatusText();

enum class SidsWaitEnd { AllSent, Stopped, Failed };
// For a batch run: waits until nothing waits, the stop flag is set, or a failure.
SidsWaitEnd WaitForSidsSubmission(const volatile sig_atomic_t& stop);
// The sender stopped once its request in flight is answered, the last reports taken, the
// spool closed, and what still waits said. False as above.
bool StopSidsSubmission();
// "cannot write /var/lib/orvanex-log/SIDS.SPOOL: No space left on device"
const std::string& SidsFailure();
