// SPDX-License-Identifier: GPL-3.0-or-later
// The station's loop: one received byte per turn through DecodeByte, as the batch tool
// feeds a dump; a turn without a byte writes the files out and sleeps in one poll until a
// byte, a signal, a change of the link, the day's end or the next summary.
#include "logger/station_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "logger/day_set_lock.h"
#include "logger/journal_lines.h"
#include "logger/live_view.h"
#include "monitor/dump_feed.h"
#include "monitor/frame_decoder.h"
#include "monitor/kiss.h"
#include "monitor/monitor_line.h"
#include "pass/day_files.h"
#include "pass/decode_pass.h"
#include "pass/json_lines.h"
#include "pass/safe_text.h"
#include "pass/sids_submit.h"
#include "platform/console/console.h"
#include "platform/dos/system.h"
#include "platform/dos/text_file.h"
#include "platform/pc_serial/io_ports.h"
#include "platform/pc_serial/serial_line.h"
#include "serial/serial_driver.h"
#include "state/capture_set.h"
#include "state/decoder_events.h"
#include "state/mode_flags.h"
#include "telemetry/collectors.h"

StationCountsRecord StationCounts;

namespace {

constexpr uint8_t Port = 1;
constexpr long SetChangeGraceSeconds = 60; // a new set without a frame end to wait for comes anyway
constexpr int DrainQuietMs = 50;           // at a stop: the line has given all it had
constexpr int DrainLimitMs = 2000;         // at a stop: a peer that never pauses
constexpr int BytesBetweenClockLooks = 4096;

volatile sig_atomic_t StopSignal = 0;   // the signal that asks for the stop; 0 none
volatile sig_atomic_t ReopenSignal = 0; // SIGHUP came
int SignalPipe[2] = {-1, -1};           // wakes the wait at a signal
ExitHandler SavedExitProc = nullptr;
bool EndingNormally = false;

struct StationRecord {
  LogOptions Options;
  long DayChangeAt = 0;    // UTC seconds of the next midnight: the set's day ends there
  double NextStatusAt = 0; // monotonic seconds of the next summary; 0 none
  uint32_t LinkChangesSeen = 0;
  uint32_t OutagesSeen = 0;
  bool LinkUp = false;
  bool KissServer = false;      // a TCP line, which is connected anew when it goes away
  bool LineGone = false;        // a serial line hung up: its device is gone
  bool AtFrameEnd = true;       // the last byte was a FEND, or none came since the set opened
  double ReopenAskedAt = 0;     // monotonic seconds of the SIGHUP that asks for a new set; 0 none
  timespec SubmittedAt{};       // the submission was last looked at then (a coarse monotonic clock)
  double WrittenOutAt = 0;      // monotonic seconds of the last write-out while quiet
  uint64_t WrittenOutBytes = 0; // StationCounts.Bytes then
};
StationRecord Station;

double Monotonic() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double WallClock() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void OnStop(int signal) {
  StopSignal = signal;
  char byte = 1;
  (void)!write(SignalPipe[1], &byte, 1);
}

void OnReopen(int) {
  ReopenSignal = 1;
  char byte = 1;
  (void)!write(SignalPipe[1], &byte, 1);
}

void InstallSignals() {
  if (pipe2(SignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::perror("orvanex-log: pipe");
    std::exit(LogExitWriteFailed);
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnStop;
  for (int sig : {SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &action, nullptr);
  action.sa_handler = OnReopen;
  sigaction(SIGHUP, &action, nullptr);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
}

void Say(const std::string& line, LinePriority priority = LinePriority::Info) {
  SayOnStderr(priority, line);
}

// A run-time error stop is a file that could not be written: said, then the exit code of
// a write failure once the chain has written out what it can.
void StationExitHandler() {
  int error = errno;
  ExitProc = SavedExitProc;
  if (EndingNormally) return;
  while (ExitProc != nullptr) {
    ExitHandler next = ExitProc;
    ExitProc = nullptr;
    next();
  }
  Say(std::string("disk error: the files under ") + Station.Options.OutDir +
          " could not be written (" + (error != 0 ? std::strerror(error) : "write failed") +
          "); what could be written is there; stopped",
      LinePriority::Error);
  _exit(LogExitWriteFailed);
}

[[noreturn]] void End(int code) {
  EndingNormally = true;
  EndProgram(code);
}

[[noreturn]] void FailToOpen(const std::string& name) {
  Say("disk error: cannot write " + name + ": " + std::strerror(errno) + "; stopped",
      LinePriority::Error);
  End(LogExitWriteFailed);
}

// The submission's spool is one of the station's files: one that cannot be written stops
// the run as any other does.
void CheckSubmission(bool written) {
  if (written) return;
  Say("disk error: " + SidsFailure() + "; stopped", LinePriority::Error);
  End(LogExitWriteFailed);
}

// The requests of the frames that ended go to the spool once the bytes they came from are
// on the disk; the server's answers are taken into it.
void Submit() {
  if (!SidsSubmitting()) return;
  if (SidsRequestsMade()) {
    FlushOpenFiles();
    CheckSubmission(WriteOutSidsRequests());
  }
  CheckSubmission(TakeSidsReports());
}

// While bytes stream in, at most every FlushIntervalMs.
void SubmitWhenDue() {
  timespec& last = Station.SubmittedAt;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  if ((now.tv_sec - last.tv_sec) * 1000 + (now.tv_nsec - last.tv_nsec) / 1000000 < FlushIntervalMs)
    return;
  last = now;
  Submit();
}

void CloseSet() {
  AnnounceInputEnd();
  CloseDayFiles();
}

// The set of the day of now, from its record: the decoder and the derived files where the
// record leaves them, told when there was anything to decode or bring back.
void OpenSetOf(time_t now) {
  std::string failed;
  DaySetOpening opening;
  if (!OpenDayFiles(now, opening, failed)) FailToOpen(failed);
  for (const std::string& note : opening.Notes) Say(note);
  if (opening.RecordBytes > 0 || !opening.Rewritten.empty()) {
    char took[64];
    std::snprintf(took, sizeof took, "%.3f s", opening.Seconds);
    Say("set restored from " + DayFiles.Base + ".RAW: " + std::to_string(opening.RecordBytes) +
        " bytes decoded in " + took +
        (opening.Rewritten.empty() ? "" : "; brought to its decode: " + opening.Rewritten));
  }
  StationRecord& s = Station;
  s.DayChangeAt = (DayNumberOf(now) + 1) * SecondsPerDay;
  s.AtFrameEnd = true;
}

void SayFiles(const char* what) {
  Say(std::string(what) + DayFiles.Base + ".RAW, .TIM, .ASC, .TLM, .WOD" +
      (DayFiles.Csv ? ", .CSV" : "") + (DayFiles.Jsonl ? ", .JSONL" : ""));
}

// A new set is due at the day's end and asked for by SIGHUP (after a rotation, new files;
// otherwise the same ones, from their record). It is taken between two frames: before the
// next FEND, or at once while the line is quiet after a frame's end; when no frame ends,
// once the grace is over.
void CheckSetChange(bool atBoundary) {
  StationRecord& s = Station;
  if (ReopenSignal) {
    ReopenSignal = 0;
    if (s.ReopenAskedAt == 0) s.ReopenAskedAt = Monotonic();
  }
  const time_t now = time(nullptr);
  const bool dayOver = now >= s.DayChangeAt;
  const bool reopen = s.ReopenAskedAt != 0;
  if (!dayOver && !reopen) return;
  const bool graceOver = (dayOver && now >= s.DayChangeAt + SetChangeGraceSeconds) ||
                         (reopen && Monotonic() >= s.ReopenAskedAt + SetChangeGraceSeconds);
  if (!atBoundary && !graceOver) return;
  CloseSet();
  OpenSetOf(now);
  s.ReopenAskedAt = 0;
  if (dayOver && LiveView.On) TellLiveViewNewDay();
  if (dayOver) SayFiles("new day's files: ");
  if (reopen) SayFiles("files reopened: ");
}

void SayLinkChanges() {
  StationRecord& s = Station;
  const LineLink link = SerialLineLink(Port);
  // A TCP line that cannot connect says why, once an outage (a tty that hangs up ends).
  const bool outage = s.KissServer && link.Outages != s.OutagesSeen;
  s.OutagesSeen = link.Outages;
  if (link.Changes == s.LinkChangesSeen && !outage) return;
  // Changes between two looks (down and up again at once) are told too; the outage's cause
  // belongs to the line's last time down.
  const bool changed = link.Changes != s.LinkChangesSeen;
  if (link.Changes - s.LinkChangesSeen >= 2)
    Say((link.Up ? "disconnected: " : "connected: ") + s.Options.Line, LinePriority::Warning);
  if (changed && !link.Up) Say("disconnected: " + s.Options.Line, LinePriority::Warning);
  if (outage) Say("cannot connect: " + s.Options.Line + ": " + link.Cause, LinePriority::Warning);
  if (changed && link.Up) Say("connected: " + s.Options.Line);
  s.LinkChangesSeen = link.Changes;
  s.LinkUp = link.Up;
  if (LiveView.On)
    TellLiveViewLink(link.Up, changed,
                     outage         ? link.Cause
                     : s.KissServer ? "the KISS TCP server went away; connecting again"
                                    : "the line hung up");
  // A tty that hangs up has lost its device (an adapter unplugged, a TNC's pseudo-terminal
  // closed): the run ends, and the service, started again, opens the path anew.
  if (!link.Up && !s.KissServer) s.LineGone = true;
}

void SayStatus() {
  const StationCountsRecord& c = StationCounts;
  const bool submitting = !Station.Options.Sids.Url.empty();
  char line[320];
  std::snprintf(line, sizeof line,
                "status: %llu frames, %llu pages, %llu WOD records, %llu escape errors, %llu "
                "bytes dropped, %llu foreign telemetry frames, %llu bytes since the start; line %s",
                static_cast<unsigned long long>(c.Frames),
                static_cast<unsigned long long>(c.TelemetryPages),
                static_cast<unsigned long long>(c.WodRecords),
                static_cast<unsigned long long>(c.EscapeErrors),
                static_cast<unsigned long long>(SerialPorts[Port].RingDrops),
                static_cast<unsigned long long>(c.ForeignTelemetryFrames),
                static_cast<unsigned long long>(c.Bytes), Station.LinkUp ? "up" : "down");
  Say(line + (submitting ? "; " + SidsStatusText() : ""));
}

void CheckStatus() {
  StationRecord& s = Station;
  if (s.NextStatusAt == 0) return;
  const double now = Monotonic();
  if (now < s.NextStatusAt) return;
  SayStatus();
  const double every = s.Options.StatusEveryMinutes * 60.0;
  while (s.NextStatusAt <= now) s.NextStatusAt += every;
}

// Every event of the decoder: the counts, the day's derived files.
void TakeStationEvent(const DecoderEvent& event) {
  StationCountsRecord& c = StationCounts;
  switch (event.Kind) {
  case DecoderEventKind::FrameHeader:
    ++c.Frames;
    break;
  case DecoderEventKind::TelemetryPage:
    ++c.TelemetryPages;
    break;
  case DecoderEventKind::WodRecord:
    ++c.WodRecords;
    break;
  case DecoderEventKind::KissEscapeError:
    ++c.EscapeErrors;
    break;
  case DecoderEventKind::ForeignTelemetry:
    ++c.ForeignTelemetryFrames;
    Say("telemetry frame from " + SafeText(CallOf(*event.Header, 2)) +
        ", not VESKA: counted and passed over");
    break;
  default:
    break;
  }
  TakeDayFilesEvent(event);
  TakeSidsEvent(event);
  if (LiveView.On) TakeLiveViewEvent(event);
}

// One received byte, through the decoder as the batch tool feeds a dump's bytes.
void TakeByte(uint8_t b) {
  FeedDumpByte(b);
  ++StationCounts.Bytes;
  // Only the foreign-telemetry notice asks for it here: the headless page pause reads
  // Enter, never Esc. The frame is passed over, as orvanex-decode does.
  ReplayAbort = false;
}

// The line is quiet: after a frame's end the files are written out at once; in the
// middle of a frame (a slow line, a TNC gone mid-frame) at most every FlushIntervalMs.
void WriteOutWhenQuiet() {
  StationRecord& s = Station;
  if (s.WrittenOutBytes == StationCounts.Bytes) return;
  const double now = Monotonic();
  if (!s.AtFrameEnd && now < s.WrittenOutAt + FlushIntervalMs / 1000.0) return;
  if (DayFiles.Jsonl) FlushJsonLines(); // the lines of the frames ended so far
  FlushOpenFiles();
  s.WrittenOutAt = now;
  s.WrittenOutBytes = StationCounts.Bytes;
}

// Milliseconds the idle wait may sleep: until the day's end, the next summary, the end of
// a new set's grace, or the moment that bytes still held in the middle of a frame are to
// be written out.
int WaitLimitMs() {
  const StationRecord& s = Station;
  double limit = 3600.0;
  if (s.WrittenOutBytes != StationCounts.Bytes)
    limit = s.WrittenOutAt + FlushIntervalMs / 1000.0 - Monotonic();
  double untilMidnight = s.DayChangeAt - WallClock();
  if (untilMidnight < 0) untilMidnight = s.DayChangeAt + SetChangeGraceSeconds - WallClock();
  if (untilMidnight < limit) limit = untilMidnight;
  if (s.ReopenAskedAt != 0 && s.ReopenAskedAt + SetChangeGraceSeconds - Monotonic() < limit)
    limit = s.ReopenAskedAt + SetChangeGraceSeconds - Monotonic();
  if (s.NextStatusAt != 0 && s.NextStatusAt - Monotonic() < limit)
    limit = s.NextStatusAt - Monotonic();
  if (LiveView.On && LiveViewDueInMs() >= 0 && LiveViewDueInMs() / 1000.0 < limit)
    limit = LiveViewDueInMs() / 1000.0;
  if (limit < 0) return 0;
  return static_cast<int>(limit * 1000) + 1;
}

// Sleeps until a byte may be there, a signal came, the link changed, or timeoutMs. What
// came before the wait was announced is looked at once more.
void WaitForWork(int timeoutMs) {
  // Announce the wait first, so a byte delivered from now on wakes the poll.
  PrepareSerialWait();
  if (ByteAvailable(Port) || StopSignal || ReopenSignal) return;
  const LineLink link = SerialLineLink(Port);
  if (link.Changes != Station.LinkChangesSeen || link.Outages != Station.OutagesSeen) return;
  pollfd fds[3] = {{SerialWakeDescriptor(), POLLIN, 0},
                   {SignalPipe[0], POLLIN, 0},
                   {SidsWakeDescriptor(), POLLIN, 0}}; // -1 without a submission: not looked at
  poll(fds, 3, timeoutMs);
  char drain[16];
  while (read(SignalPipe[0], drain, sizeof drain) > 0) {
  }
}

void RunTurns() {
  StationRecord& s = Station;
  int sinceClockLook = 0;
  while (!StopSignal && !s.LineGone) {
    if (ByteAvailable(Port)) {
      uint8_t b = 0;
      ReceiveByte(Port, b);
      // A new set begins with a FEND, so its .RAW decodes alone as it was decoded.
      if (b == Fend || ++sinceClockLook == BytesBetweenClockLooks) {
        sinceClockLook = 0;
        CheckSetChange(b == Fend);
        SayLinkChanges();
        CheckStatus();
        SubmitWhenDue();
        if (LiveView.On) PublishLiveViewWhenDue(SerialPorts[Port].RingDrops);
      }
      TakeByte(b);
      s.AtFrameEnd = b == Fend;
      continue;
    }
    CheckSetChange(s.AtFrameEnd);
    SayLinkChanges();
    if (s.LineGone) break;
    CheckStatus();
    WriteOutWhenQuiet();
    Submit();
    if (LiveView.On) PublishLiveViewWhenDue(SerialPorts[Port].RingDrops);
    WaitForWork(WaitLimitMs());
  }
}

// At a stop: what the line still holds is decoded, until it pauses.
void DrainLine() {
  const double limit = Monotonic() + DrainLimitMs / 1000.0;
  while (Monotonic() < limit) {
    if (ByteAvailable(Port)) {
      uint8_t b = 0;
      ReceiveByte(Port, b);
      TakeByte(b);
      continue;
    }
    PrepareSerialWait();
    if (ByteAvailable(Port)) continue;
    pollfd wake = {SerialWakeDescriptor(), POLLIN, 0};
    if (poll(&wake, 1, DrainQuietMs) == 0) break;
  }
}

void OpenLine(const LogOptions& options) {
  setenv("ORVANEX_COM1", options.Line.c_str(), 1);
  OpenPort(Port, options.Rate, 'N', 8, 1);
  if (SerialLinePresence(Port) != LinePresence::Present) {
    const std::string_view why = LineOpenFailureText(Port);
    Say("the line cannot be opened (" + (why.empty() ? options.Line : SafeText(why)) + "); stopped",
        LinePriority::Error);
    End(LogExitNoLine);
  }
  const bool tcp = LineIsKissServer(Port);
  Station.KissServer = tcp;
  if (options.KissInit && tcp) Say("--kiss-init: a KISS TCP server is in KISS mode; not sent");
  if (options.KissInit && !tcp) {
    SendKissModeTexts(Port);
    if (!TncNotReadyText.empty()) Say(std::string(TncNotReadyText), LinePriority::Warning);
  }
}

// The view in a browser, on the day's set just opened.
void StartView(const LogOptions& options) {
  LiveViewSettings view;
  view.Address = options.HttpAddress;
  view.Port = options.HttpPort;
  view.Line = options.Line;
  view.Folder = DayFiles.Folder;
  std::string failure;
  if (!StartLiveView(view, failure)) {
    Say("--http: cannot listen on " + options.HttpAddress + " port " +
            std::to_string(options.HttpPort) + ": " + failure + "; stopped",
        LinePriority::Error);
    End(LogExitNoView);
  }
  Say("the view in a browser: " + LiveViewAddress());
}

} // namespace

void RunStationLog(const LogOptions& options) {
  StationRecord& s = Station;
  s.Options = options;
  SavedExitProc = ExitProc;
  ExitProc = StationExitHandler;
  InstallSignals();
  Console.Discarding = true; // the monitor and the pages are drawn on no screen
  SerialInit();

  // One writer for the folder, taken before the line is opened, so that a second instance
  // takes none of the first one's bytes. A folder not there yet has no writer: the line
  // comes first then, so that a run that cannot record leaves no folder behind. The line's
  // bytes wait in its buffer until the first turn.
  struct stat folder {};
  const bool folderThere = stat(options.OutDir.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
  if (const int code = folderThere ? TakeDaySetLock(options.OutDir) : 0) End(code);
  OpenLine(options);
  // A folder that is not there is made, as orvanex-decode makes its --out.
  if (!MakeFolders(options.OutDir)) FailToOpen(options.OutDir);
  if (const int code = folderThere ? 0 : TakeDaySetLock(options.OutDir)) End(code);
  DayFiles.Folder = options.OutDir.back() == '/' ? options.OutDir : options.OutDir + "/";
  DayFiles.Csv = options.Csv;
  DayFiles.Jsonl = options.Jsonl;
  // The batch tool's decode: the view on, the page pause answered at once.
  ReplayAbort = false;
  DecoderEventSlot = TakeStationEvent;
  DecoderEvents.Wanted = EveryEvent;
  StartDumpFeed();
  // A frame's moment is when the line read its PID byte, however long it then waited.
  FrameMomentSlot = [](uint64_t, Moment& at) { return LastReceivedByteMoment(Port, at); };
  OpenSetOf(time(nullptr));
  if (options.Http) StartView(options);
  if (!options.Sids.Url.empty())
    CheckSubmission(StartSidsSubmission(options.Sids, "orvanex-log", options.OutDir));
  Say("recording " + options.Line + " into " + DayFiles.Base + ".*");
  if (options.StatusEveryMinutes > 0)
    s.NextStatusAt = Monotonic() + options.StatusEveryMinutes * 60.0;

  RunTurns();
  const int signal = StopSignal;
  DrainLine();
  CloseSet();
  // The last frames' requests, and the answer to the one in flight, into the spool.
  Submit();
  CheckSubmission(StopSidsSubmission());
  ClosePort(Port);
  if (LiveView.On) StopLiveView();
  SayStatus();
  if (signal == 0) {
    Say("the line " + options.Line + " hung up; everything received is written; stopped",
        LinePriority::Error);
    End(LogExitNoLine);
  }
  Say(std::string("stopped by ") + (signal == SIGINT    ? "SIGINT"
                                    : signal == SIGQUIT ? "SIGQUIT"
                                                        : "SIGTERM"));
  End(LogExitStopped);
}
