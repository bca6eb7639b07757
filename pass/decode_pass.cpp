// SPDX-License-Identifier: GPL-3.0-or-later
// The batch decode loop and its set-up and end, in the order the interactive replay
// opens and closes things, so that the captures come out byte for byte the same.
#include "pass/decode_pass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>

#include "monitor/dump_feed.h"
#include "monitor/frame_decoder.h"
#include "monitor/kiss.h"
#include "monitor/monitor_line.h"
#include "monitor/receive_times.h"
#include "pass/json_lines.h"
#include "pass/output_paths.h"
#include "pass/page_table.h"
#include "pass/pass_chart.h"
#include "pass/pass_stats.h"
#include "pass/recorded_times.h"
#include "pass/safe_text.h"
#include "pass/sids_submit.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/system.h"
#include "platform/dos/text_file.h"
#include "state/capture_set.h"
#include "state/current_byte.h"
#include "state/mode_flags.h"
#include "telemetry/collectors.h"
#include "telemetry/telemetry_page.h"

namespace {

constexpr size_t ReadSize = 1 << 20;
constexpr double ProgressAfter = 1.0;       // seconds before the first progress line
constexpr double ProgressEvery = 0.25;      // seconds between progress lines on a terminal
constexpr double ProgressEveryLog = 5.0;    // and when stderr is a file
constexpr size_t KissCheckSize = 64 * 1024; // the head of a dump looked at for the warning

uint8_t DumpBuffer[ReadSize];
volatile sig_atomic_t BreakSeen = 0;
bool EndingNormally = false;
ExitHandler SavedExitProc = nullptr;
ReportFile JsonlFile; // the JSON Lines

struct ProgressRecord {
  double Start = 0;      // monotonic seconds at the first byte
  double LastShown = -1; // when the last line was written; -1 before the first
  long long Size = -1;   // the dump's size, -1 when unknown
  bool Terminal = false; // stderr is a terminal: lines overwrite each other
};
ProgressRecord Progress;

// What the head of a dump looked like: a KISS dump has a FEND, and control bytes in its
// frames (the KISS type byte 00 at least); a text file has neither.
struct KissCheckRecord {
  size_t Seen = 0;      // bytes looked at, up to KissCheckSize
  bool Fend = false;    // a FEND among them
  bool Control = false; // a byte below 20h other than TAB, LF, FF, CR among them
  bool Judged = false;  // the warning has been given or found needless
};
KissCheckRecord KissCheck;

// The first telemetry frame from another source, for the note at the dump's end.
struct ForeignRecord {
  uint64_t Count = 0;             // such frames in the dump
  unsigned long long FirstAt = 0; // byte of the dump at which the first was met
  std::string FirstSource;        // its source, safe for a terminal
};
ForeignRecord Foreign;

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void OnBreak(int) {
  BreakSeen = 1;
}

// The reader of a pipe went away (| head): the run ends at once as any stage of a pipeline
// does, by the signal, and takes the table and chart under their temporary names with it.
// The signal comes only from a write, never while those names are being changed.
void OnPipeClosed(int sig) {
  for (const ReportFile* file : {&PageTable.File, &PassChart.File, &JsonlFile})
    if (!file->TempPath.empty()) unlink(file->TempPath.c_str());
  raise(sig);
}

// First in the exit chain: the table and chart are never left half-written. A run-time
// error stop (a capture write failed) ends with the write-failure code.
void DecodeExitHandler() {
  int error = errno;
  ExitProc = SavedExitProc;
  EndJsonLinesBeside(); // its thread writes into the JSON Lines' file
  DiscardReportFile(PageTable.File);
  DiscardReportFile(PassChart.File);
  DiscardReportFile(JsonlFile);
  if (EndingNormally) return;
  if (BreakSeen) {
    std::fputs("\norvanex-decode: interrupted; no table or chart written\n", stderr);
    return;
  }
  while (ExitProc != nullptr) {
    ExitHandler next = ExitProc;
    ExitProc = nullptr;
    next();
  }
  std::fprintf(stderr, "orvanex-decode: a capture file could not be written (%s); stopped\n",
               error != 0 ? std::strerror(error) : "write failed");
  _exit(ExitWriteFailed);
}

void InstallExitAndBreak() {
  SavedExitProc = ExitProc;
  ExitProc = DecodeExitHandler;
  struct sigaction action {};
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  // Once only, and with the default action back for the raise inside. Where the caller
  // ignores the signal, a closed pipe is a failed write, told with exit code 1.
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;
  action.sa_handler = OnPipeClosed;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigaction(SIGPIPE, &action, nullptr);
}

void ShowProgress(unsigned long long done, bool last) {
  ProgressRecord& p = Progress;
  double now = Now(), elapsed = now - p.Start;
  if (elapsed < ProgressAfter) return;
  if (!last && p.LastShown >= 0 &&
      now - p.LastShown < (p.Terminal ? ProgressEvery : ProgressEveryLog))
    return;
  if (last && p.LastShown < 0) return; // a quick run says nothing
  p.LastShown = now;
  double mb = done / 1e6;
  if (p.Size > 0)
    std::fprintf(stderr, "%sorvanex-decode: %.1f of %.1f MB (%.0f%%), %.1f MB/s%s",
                 p.Terminal ? "\r" : "", mb, p.Size / 1e6, 100.0 * done / p.Size, mb / elapsed,
                 p.Terminal && !last ? "" : "\n");
  else
    std::fprintf(stderr, "%sorvanex-decode: %.1f MB, %.1f MB/s%s", p.Terminal ? "\r" : "", mb,
                 mb / elapsed, p.Terminal && !last ? "" : "\n");
}

void LookForKiss(const uint8_t* bytes, size_t count) {
  KissCheckRecord& k = KissCheck;
  size_t n = std::min(count, KissCheckSize - k.Seen);
  if (!k.Fend && std::memchr(bytes, Fend, n) != nullptr) k.Fend = true;
  for (size_t i = 0; i < n && !k.Control; ++i)
    if (bytes[i] < 0x20 && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\f' &&
        bytes[i] != '\r')
      k.Control = true;
  k.Seen += n;
}

// A warning, not a refusal: the decoder makes what it can of any bytes, as the replay does.
void JudgeKiss(const std::string& dump) {
  KissCheckRecord& k = KissCheck;
  if (k.Judged || k.Seen == 0) return;
  k.Judged = true;
  const char* why = nullptr;
  if (!k.Control)
    why = "it reads as text";
  else if (!k.Fend)
    why = k.Seen < KissCheckSize ? "no FEND byte in it" : "no FEND byte in its first 64 KiB";
  if (why != nullptr)
    std::fprintf(stderr, "orvanex-decode: warning: %s does not look like a KISS dump (%s)\n",
                 dump.c_str(), why);
}

bool FitsText(const std::string& name) {
  return name.size() <= static_cast<size_t>(TextCapacity);
}

// An output file must take writes before the decode starts; one the test had to create
// is removed again, so that only what the decode writes appears. A FIFO or a device is
// not opened twice: a reader of the FIFO would see its end after the test.
bool CheckWritable(const std::string& name) {
  struct stat before {};
  bool existed = stat(name.c_str(), &before) == 0;
  if (existed && !S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode)) return true;
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "orvanex-decode: cannot write %s: %s\n", name.c_str(),
                 std::strerror(errno));
    return false;
  }
  close(fd);
  if (!existed) unlink(name.c_str());
  return true;
}

void OpenCapture(TextFile& file, bool& on, const std::string& name) {
  OpenTextFileForAppend(file, MakeText(name));
  on = true;
}

// What a run takes of the decoder's events, set for each run from its options.
struct DecodeOutputsRecord {
  bool Stats = false, Table = false, Chart = false, Jsonl = false, Sids = false;
};
DecodeOutputsRecord DecodeOutputs;

// The kinds of event the run's outputs take: the summary its counts, the table and the
// chart the pages, JSON Lines and submission everything; the note on foreign telemetry
// frames is always given.
uint16_t EventsTakenBy(const DecodeOutputsRecord& o) {
  using K = DecoderEventKind;
  uint16_t wanted = KindBit(K::ForeignTelemetry);
  if (o.Stats)
    wanted |= KindBit(K::FrameHeader) | KindBit(K::TelemetryPage) | KindBit(K::WodRecord);
  if (o.Table || o.Chart) wanted |= KindBit(K::TelemetryPage);
  if (o.Jsonl || o.Sids) wanted = EveryEvent;
  return wanted;
}

// A telemetry frame from another source: counted, the first noted for the dump's end.
void NoteForeignFrame(const FrameHeaderFields& header) {
  if (Foreign.Count++ == 0) {
    Foreign.FirstAt = header.PidOffset + 1;
    Foreign.FirstSource = SafeText(CallOf(header, 2));
  }
}

// Every event of the decoder to what the run writes.
void TakeDecodeEvent(const DecoderEvent& event) {
  const DecodeOutputsRecord& o = DecodeOutputs;
  if (o.Stats) TakePassStatsEvent(event);
  if (o.Jsonl) TakeJsonLinesEvent(event);
  if (o.Sids) TakeSidsEvent(event);
  if (event.Kind == DecoderEventKind::TelemetryPage) {
    const FrameHeaderFields& header = *event.Header;
    if (o.Table) {
      const Text received = header.Timed ? ReceiveTimeText(header.At) : Text{};
      AddPageTableRow(event.Page->Number, View(received));
    }
    if (o.Chart) {
      CalibratePage();
      AddChartPage(ChannelReadings, View(PageTimeText), header.Timed ? &header.At : nullptr);
    }
  } else if (event.Kind == DecoderEventKind::ForeignTelemetry) {
    NoteForeignFrame(*event.Header);
  }
}

// A file that the run reads: a dump, or the receive times beside one.
struct RunInput {
  OutputIdentity Identity;
  std::string What; // "the dump NAME itself", "the receive times NAME"
};

// No output may be a dump, receive times being read or another output of the run: a table
// written over the recording, or a CSV over the capture being appended, would destroy it.
// Standard output counts when the summary or an output named '-' goes there and it is a
// file, a pipe or a socket (two outputs into one pipe would be shuffled); a terminal or
// /dev/null does not. Each path is looked up once and met in one map, so a run over
// thousands of dumps costs each of them the same.
bool OutputsAreDistinct(const DecodeOptions& options, const std::vector<RunInput>& inputs,
                        const std::vector<std::string>& paths) {
  std::map<OutputIdentity, std::string> read, written; // what each file is, for the message
  for (const RunInput& input : inputs) read.emplace(input.Identity, input.What);
  std::vector<std::pair<std::string, OutputIdentity>> outputs;
  struct stat out {};
  bool toStdout = options.Stats || options.Sids.DryRun;
  for (const std::string& path : paths) toStdout = toStdout || path == StandardOutputName;
  if (toStdout && fstat(STDOUT_FILENO, &out) == 0 && !S_ISCHR(out.st_mode))
    outputs.emplace_back("standard output", IdentityOfDescriptor(STDOUT_FILENO));
  for (const std::string& path : paths)
    if (path != StandardOutputName)
      outputs.emplace_back("the output " + path, IdentityOfPath(path));
  for (const auto& [name, identity] : outputs) {
    if (auto input = read.find(identity); input != read.end()) {
      std::fprintf(stderr, "orvanex-decode: %s is %s; refused\n", name.c_str(),
                   input->second.c_str());
      return false;
    }
    if (auto [earlier, added] = written.emplace(identity, name); !added) {
      std::fprintf(stderr, "orvanex-decode: %s and %s are the same file; refused\n",
                   earlier->second.c_str(), name.c_str());
      return false;
    }
  }
  return true;
}

bool CommitReports(const DecodeOptions& options) {
  bool ok = true;
  if (!options.JsonlPath.empty()) {
    if (!CommitReportFile(JsonlFile)) {
      std::fprintf(stderr, "orvanex-decode: cannot write %s: %s\n", options.JsonlPath.c_str(),
                   std::strerror(errno));
      ok = false;
    }
  }
  if (!options.CsvPath.empty() && !FinishPageTable()) {
    std::fprintf(stderr, "orvanex-decode: cannot write %s: %s\n", options.CsvPath.c_str(),
                 std::strerror(errno));
    ok = false;
  }
  if (!options.ChartPath.empty()) {
    std::string svg = PassChartSvg();
    std::fwrite(svg.data(), 1, svg.size(), PassChart.File.Stream);
    if (!CommitReportFile(PassChart.File)) {
      std::fprintf(stderr, "orvanex-decode: cannot write %s: %s\n", options.ChartPath.c_str(),
                   std::strerror(errno));
      ok = false;
    }
  }
  return ok;
}

// The frames of the dump so far go to the spool, and the server's answers into it.
void SubmitFramesSoFar() {
  if (WriteOutSidsRequests() && TakeSidsReports()) return;
  std::fprintf(stderr, "orvanex-decode: %s; stopped\n", SidsFailure().c_str());
  EndDecode(ExitWriteFailed); // the table, chart and JSON Lines are discarded on the way
}

// Feeds the dump to the decoder; false after a read error (errno set).
bool DecodeDump(int fd, const std::string& dump, const DecodeOptions& options) {
  const bool timed = !RecordedTimes.Path.empty();
  unsigned long long done = 0;
  for (;;) {
    ssize_t n = read(fd, DumpBuffer, ReadSize);
    if (n < 0 && errno == EINTR && !BreakSeen) continue;
    if (BreakSeen) {
      PassStats.Bytes = done;
      EndProgram(255);
    }
    if (n < 0) {
      ShowProgress(done, true);
      return false;
    }
    if (n == 0) break;
    if (KissCheck.Seen < KissCheckSize) {
      LookForKiss(DumpBuffer, static_cast<size_t>(n));
      if (KissCheck.Seen == KissCheckSize) JudgeKiss(dump);
    }
    // Without receive times, the frames of one read are received at the moment of that
    // read: their lines' times have a second's resolution, and a read takes milliseconds
    // to decode. From a pipe a read gives what has come so far: a frame's time is its coming.
    Moment readAt{};
    if (!timed) {
      readAt = ReadClock();
      HoldClock(&readAt);
    }
    // Bytes up to the next page or notice in one step.
    for (size_t i = 0; i < static_cast<size_t>(n);) {
      i += DecodeReplayBytes(DumpBuffer + i, static_cast<size_t>(n) - i);
      if (!ReplayAbort) [[likely]]
        continue;
      // Only the foreign-telemetry notice asks for it here: the headless page pause
      // reads Enter, never Esc.
      if (!options.StopAtForeign) {
        ReplayAbort = false; // the frame is not collected; the decode goes on
        continue;
      }
      const unsigned long long at = done + i;
      if (!timed) HoldClock(nullptr);
      JudgeKiss(dump);
      ShowProgress(at, true);
      PassStats.Bytes = at;
      PassStats.StopReason =
          "byte " + std::to_string(at) + ", telemetry frame from " + Foreign.FirstSource;
      std::fprintf(stderr,
                   "orvanex-decode: stopped at byte %llu of %s: a telemetry frame from %s, not "
                   "VESKA; the replay stops there too\n",
                   at, dump.c_str(), Foreign.FirstSource.c_str());
      return true;
    }
    if (!timed) HoldClock(nullptr);
    SubmitFramesSoFar();
    done += static_cast<unsigned long long>(n);
    PassStats.Bytes = done;
    ShowProgress(done, false);
  }
  JudgeKiss(dump);
  ShowProgress(done, true);
  if (Foreign.Count != 0)
    std::fprintf(stderr,
                 "orvanex-decode: %s: %llu telemetry frame%s not from VESKA passed over, the first "
                 "at byte %llu from %s (--stop-at-foreign stops there, as the replay does)\n",
                 dump.c_str(), static_cast<unsigned long long>(Foreign.Count),
                 Foreign.Count == 1 ? "" : "s", Foreign.FirstAt, Foreign.FirstSource.c_str());
  return true;
}

// Each dump is decoded as if alone: the decoder, the collectors and their texts as at
// start-up, the summary's counts from zero.
void StartDumpAfresh() {
  ResetDecoder();
  PassStats = {};
  KissCheck = {};
  Foreign = {};
  Progress.Start = Now();
  Progress.LastShown = -1;
}

// A dump opened for reading, and what it is; -1 (and the reason told) when it cannot be read.
int OpenDump(const std::string& path, struct stat& info) {
  if (path == StandardInputName) {
    if (fstat(STDIN_FILENO, &info) == 0) return STDIN_FILENO;
    std::fprintf(stderr, "orvanex-decode: cannot read standard input: %s\n", std::strerror(errno));
    return -1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && fstat(fd, &info) != 0) {
    close(fd);
    fd = -1;
  }
  if (fd >= 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    fd = -1;
    errno = EISDIR;
  }
  if (fd < 0)
    std::fprintf(stderr, "orvanex-decode: cannot read %s: %s\n", path.c_str(),
                 std::strerror(errno));
  return fd;
}

void DiscardReports() {
  DiscardReportFile(PageTable.File);
  DiscardReportFile(PassChart.File);
  DiscardReportFile(JsonlFile);
}

// The receive times of one dump: those named, else the .TIM beside it when there is one,
// checked against the dump before anything is decoded (the check decodes it from the
// decoder's start). One that does not fit is told and left out; false (the run ends) only
// when named ones cannot be used at all.
bool LoadRecordedTimes(const DecodeOptions& options, const std::string& dump, long long dumpSize,
                       FittingTimes& times) {
  times = {};
  std::string path = options.TimesPath;
  if (path.empty()) {
    if (dump == StandardInputName) return true;
    path = RecordedTimesPathFor(dump);
    struct stat info {};
    if (path.empty() || path == dump || stat(path.c_str(), &info) != 0) return true;
  }
  if (dumpSize < 0) {
    std::fprintf(stderr,
                 "orvanex-decode: %s: receive times need a dump whose length is known; %s not "
                 "used\n",
                 dump == StandardInputName ? "standard input" : dump.c_str(), path.c_str());
    return options.TimesPath.empty();
  }
  const int fd = open(dump.c_str(), O_RDONLY | O_CLOEXEC);
  StartDumpAfresh();
  std::string why;
  const TimesFile fits = fd < 0 ? TimesFile::Unreadable
                                : CheckRecordedTimes(path, fd, static_cast<uint64_t>(dumpSize),
                                                     TimesPastEnd::Refused, times, why);
  if (fd < 0)
    why = std::strerror(errno);
  else
    close(fd);
  switch (fits) {
  case TimesFile::Fits:
    if (const std::string note = LeftOutTimesNote(times); !note.empty())
      std::fprintf(stderr, "orvanex-decode: %s: %s\n", path.c_str(), note.c_str());
    return true;
  case TimesFile::Unreadable:
    std::fprintf(stderr, "orvanex-decode: cannot read %s: %s\n", path.c_str(), why.c_str());
    return options.TimesPath.empty();
  case TimesFile::DoesNotFit:
    std::fprintf(stderr,
                 "orvanex-decode: %s does not fit %s (%s); its receive times are not used\n",
                 path.c_str(), dump.c_str(), why.c_str());
    return true;
  }
  return true;
}

// A dump as the run knows it before anything is decoded. A regular file is closed once
// looked at and opened anew at its turn, so that a run holds one dump open at a time; a
// pipe, a FIFO or a device stays open, as a second open would be another stream.
struct DumpEntry {
  int Fd = -1;             // held open for its turn; -1 for a regular file until then
  OutputIdentity Identity; // the file, for the check that no output replaces it
  long long Size = -1;     // a regular file's length; -1 for a stream
};

bool LookAtDump(const std::string& path, DumpEntry& dump) {
  struct stat info {};
  const int fd = OpenDump(path, info);
  if (fd < 0) return false;
  dump.Identity = {info.st_dev, info.st_ino, {}};
  dump.Size = S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : -1;
  if (dump.Size < 0) {
    dump.Fd = fd;
  } else if (fd != STDIN_FILENO) {
    close(fd);
  }
  return true;
}

// The dump open for its turn, still the file that was checked; -1 (and why told) when it
// cannot be read.
int OpenAtItsTurn(const std::string& path, DumpEntry& dump) {
  int fd = dump.Fd;
  if (fd < 0 && path == StandardInputName) fd = STDIN_FILENO;
  if (fd < 0) {
    struct stat info {};
    fd = OpenDump(path, info);
    if (fd < 0) return -1;
    if (info.st_dev != dump.Identity.Device || info.st_ino != dump.Identity.Inode) {
      std::fprintf(stderr, "orvanex-decode: %s was replaced after the run began; not read\n",
                   path.c_str());
      close(fd);
      return -1;
    }
    dump.Size = S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : -1;
  }
  return fd;
}

// Frames the .TIM did not name, and entries that named no frame, are told at the dump's end.
void TellUnmatchedTimes() {
  const RecordedTimesRecord& r = RecordedTimes;
  if (r.Path.empty() || (r.FramesWithoutTime == 0 && r.TimesWithoutFrame == 0)) return;
  std::fprintf(stderr,
               "orvanex-decode: %s: %llu frame(s) had no receive time there (their monitor lines "
               "carry this run's clock), %llu receive time(s) named no frame\n",
               r.Path.c_str(), static_cast<unsigned long long>(r.FramesWithoutTime),
               static_cast<unsigned long long>(r.TimesWithoutFrame));
}

// The captures of one dump, each checked for writes before anything is decoded.
struct CaptureNames {
  std::string Asc, Tlm, Wod;
};

bool CheckCaptures(const DecodeOptions& options, const std::string& dump, CaptureNames& names,
                   int& code) {
  code = ExitDumpUnreadable;
  std::string base =
      dump == StandardInputName ? std::string() : CaptureBaseFor(dump, options.OutDir);
  if (base.empty()) {
    std::fprintf(stderr, "orvanex-decode: %s has no name to give the captures\n",
                 dump == StandardInputName ? "standard input" : dump.c_str());
    return false;
  }
  names = {base + ".ASC", base + ".TLM", base + ".WOD"};
  code = ExitWriteFailed;
  if (!FitsText(names.Asc)) {
    std::fprintf(stderr, "orvanex-decode: %s: capture names are limited to %d characters\n",
                 base.c_str(), TextCapacity);
    return false;
  }
  return (!options.Asc || CheckWritable(names.Asc)) && (!options.Tlm || CheckWritable(names.Tlm)) &&
         (!options.Wod || CheckWritable(names.Wod));
}

// The replay's set-up after its prompts: .TLM chosen, .WOD open, the view on. An .ASC
// capture is one the operator started before pressing F.
void StartReplayOf(const DecodeOptions& options, const CaptureNames& names) {
  if (options.Asc) OpenCapture(CaptureSet.AscFile, CaptureSet.AscOn, names.Asc);
  CaptureSet.TlmOn = options.Tlm;
  TlmPageFile.HeldOpen = true;
  if (options.Tlm) Assign(CaptureSet.TlmFileName, names.Tlm);
  if (options.Wod) OpenCapture(CaptureSet.WodFile, CaptureSet.WodOn, names.Wod);
  ReplayAbort = false;
  StartDumpFeed();
}

// The spool goes into --out, else beside the first dump.
bool StartSubmission(const DecodeOptions& options) {
  std::string folder = options.OutDir;
  if (folder.empty()) {
    const std::string& dump = options.DumpPaths.front();
    const size_t slash = dump.rfind('/');
    folder = slash == std::string::npos ? "." : dump.substr(0, slash + 1);
  } else if (!MakeFolders(folder)) {
    std::fprintf(stderr, "orvanex-decode: cannot make the folder %s: %s\n", folder.c_str(),
                 std::strerror(errno));
    return false;
  }
  if (StartSidsSubmission(options.Sids, "orvanex-decode", folder)) return true;
  std::fprintf(stderr, "orvanex-decode: %s\n", SidsFailure().c_str());
  return false;
}

// Once the outputs are written: the submitted frames are waited for until the server has
// taken them all or a signal stops the wait; those left wait in the spool.
int FinishSubmission() {
  SubmitFramesSoFar(); // those before a stop at a foreign frame too
  const SidsWaitEnd end = WaitForSidsSubmission(BreakSeen);
  const bool stopped = StopSidsSubmission();
  if (end == SidsWaitEnd::Failed || !stopped) {
    std::fprintf(stderr, "orvanex-decode: %s; stopped\n", SidsFailure().c_str());
    return ExitWriteFailed;
  }
  return end == SidsWaitEnd::AllSent ? ExitDone : ExitFramesWaiting;
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string CaptureBaseFor(const std::string& dumpPath, const std::string& outDir) {
  size_t slash = dumpPath.rfind('/');
  std::string folder = slash == std::string::npos ? "" : dumpPath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? dumpPath : dumpPath.substr(slash + 1);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.empty()) return "";
  if (!outDir.empty()) folder = outDir.back() == '/' ? outDir : outDir + "/";
  return folder + name;
}

bool MakeFolders(const std::string& path) {
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    std::string part = path.substr(0, at);
    struct stat info {};
    if (!part.empty() && stat(part.c_str(), &info) != 0 && mkdir(part.c_str(), 0777) != 0 &&
        errno != EEXIST)
      return false;
    if (at == std::string::npos) break;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

int RunDecode(const DecodeOptions& options) {
  InstallExitAndBreak();
  WriteTextFilesBehind();

  // Every dump is looked at, and every capture checked, before anything is written.
  std::vector<DumpEntry> dumps(options.DumpPaths.size());
  std::vector<FittingTimes> times(dumps.size());
  std::vector<RunInput> inputs;
  bool anyTimes = false;
  for (size_t n = 0; n < dumps.size(); ++n) {
    const std::string& path = options.DumpPaths[n];
    if (!LookAtDump(path, dumps[n])) return ExitDumpUnreadable;
    inputs.push_back({dumps[n].Identity, "the dump " + path + " itself"});
    if (!LoadRecordedTimes(options, path, dumps[n].Size, times[n])) return ExitDumpUnreadable;
    if (!options.Sids.Url.empty() && times[n].Path.empty()) {
      std::fprintf(stderr,
                   "orvanex-decode: %s has no receive times (no .TIM beside it that fits, no "
                   "--times): its frames cannot be submitted, a frame is never sent with a "
                   "moment not its own; refused\n",
                   path.c_str());
      return ExitDumpUnreadable;
    }
    if (times[n].Path.empty()) continue;
    inputs.push_back({IdentityOfPath(times[n].Path), "the receive times " + times[n].Path});
    anyTimes = true;
  }
  const bool captures = options.Asc || options.Tlm || options.Wod;
  if (captures && !options.OutDir.empty() && !MakeFolders(options.OutDir)) {
    std::fprintf(stderr, "orvanex-decode: cannot make the folder %s: %s\n", options.OutDir.c_str(),
                 std::strerror(errno));
    return ExitWriteFailed;
  }
  std::vector<CaptureNames> names(options.DumpPaths.size());
  std::vector<std::string> outputs;
  for (size_t n = 0; captures && n < names.size(); ++n) {
    int code = ExitDone;
    if (!CheckCaptures(options, options.DumpPaths[n], names[n], code)) return code;
    if (options.Asc) outputs.push_back(names[n].Asc);
    if (options.Tlm) outputs.push_back(names[n].Tlm);
    if (options.Wod) outputs.push_back(names[n].Wod);
  }
  if (!options.CsvPath.empty()) outputs.push_back(options.CsvPath);
  if (!options.ChartPath.empty()) outputs.push_back(options.ChartPath);
  if (!options.JsonlPath.empty()) outputs.push_back(options.JsonlPath);
  if (!OutputsAreDistinct(options, inputs, outputs)) return ExitDumpUnreadable;
  const bool several = options.DumpPaths.size() > 1;
  if (!options.CsvPath.empty() && !OpenPageTable(options.CsvPath, several, anyTimes)) {
    std::fprintf(stderr, "orvanex-decode: cannot write %s: %s\n", options.CsvPath.c_str(),
                 std::strerror(errno));
    return ExitWriteFailed;
  }
  if (!options.ChartPath.empty()) {
    PassChart.Channels = options.ChartChannels;
    if (!OpenReportFile(PassChart.File, options.ChartPath)) {
      std::fprintf(stderr, "orvanex-decode: cannot write %s: %s\n", options.ChartPath.c_str(),
                   std::strerror(errno));
      DiscardReports();
      return ExitWriteFailed;
    }
  }
  if (!options.JsonlPath.empty() && !OpenReportFile(JsonlFile, options.JsonlPath)) {
    std::fprintf(stderr, "orvanex-decode: cannot write %s: %s\n", options.JsonlPath.c_str(),
                 std::strerror(errno));
    DiscardReports();
    return ExitWriteFailed;
  }

  if (!options.Sids.Url.empty() && !StartSubmission(options)) return ExitWriteFailed;
  DecodeOutputs = {options.Stats, !options.CsvPath.empty(), !options.ChartPath.empty(),
                   !options.JsonlPath.empty(), !options.Sids.Url.empty()};
  DecoderEventSlot = TakeDecodeEvent;
  DecoderEvents.Wanted = EventsTakenBy(DecodeOutputs);
  for (size_t n = 0; n < dumps.size(); ++n) {
    const std::string& dump = options.DumpPaths[n];
    const int fd = OpenAtItsTurn(dump, dumps[n]);
    if (fd < 0) {
      DiscardReports();
      return ExitDumpUnreadable;
    }
    Progress.Size = dumps[n].Size;
    Progress.Terminal = isatty(STDERR_FILENO) != 0;
    StartDumpAfresh();
    PageTable.Dump = dump;
    if (!options.ChartPath.empty()) StartChartDump(FileNameOf(dump));
    UseRecordedTimes(times[n]);
    FrameMomentSlot = times[n].Path.empty() ? nullptr : RecordedMomentOf;
    if (!options.JsonlPath.empty()) {
      StartJsonLines(JsonlFile.Stream, several ? dump : "");
      // Formed beside the decode, unless the dry run's requests share standard output
      // with the lines and must come between them in their order.
      if (!(options.JsonlPath == StandardOutputName && options.Sids.DryRun)) FormJsonLinesBeside();
    }
    StartReplayOf(options, names[n]);
    bool read = DecodeDump(fd, dump, options);
    int readError = errno;
    AnnounceInputEnd();
    FinishRecordedTimes();
    if (fd != STDIN_FILENO) close(fd);
    EndDumpFeed(); // the replay's end, minus the screen
    if (IsOpen(TlmPageFile.File)) CloseTextFile(TlmPageFile.File);
    TellUnmatchedTimes();
    if (!options.JsonlPath.empty()) FinishJsonLines();
    if (!read) {
      std::fprintf(stderr, "orvanex-decode: reading %s failed after %llu bytes: %s\n", dump.c_str(),
                   static_cast<unsigned long long>(PassStats.Bytes), std::strerror(readError));
      DiscardReports();
      return ExitDumpUnreadable;
    }
    if (options.Stats) {
      std::string summary = PassStatsText();
      if (several) summary = (n == 0 ? "==> " : "\n==> ") + dump + " <==\n" + summary;
      std::fwrite(summary.data(), 1, summary.size(), stdout);
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "orvanex-decode: cannot write the summary to standard output: %s\n",
                     std::strerror(errno));
        DiscardReports();
        return ExitWriteFailed;
      }
    }
  }
  if (!CommitReports(options)) return ExitWriteFailed;
  return options.Sids.Url.empty() ? ExitDone : FinishSubmission();
}

[[noreturn]] void EndDecode(int code) {
  EndingNormally = true;
  EndProgram(code);
}
