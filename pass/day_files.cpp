// SPDX-License-Identifier: GPL-3.0-or-later
// The day's files: the set opened from its record (decoded, the derived files brought to
// that decode), then extended as frames come; closed as EndMode closes the captures.
#include "pass/day_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "monitor/captures.h"
#include "monitor/frame_decoder.h"
#include "monitor/receive_times.h"
#include "pass/json_lines.h"
#include "pass/page_table.h"
#include "pass/recorded_times.h"
#include "platform/dos/system.h"
#include "state/capture_set.h"
#include "state/mode_flags.h"
#include "telemetry/collectors.h"
#include "telemetry/telemetry_page.h"

DayFilesRecord DayFiles;

namespace {

// The derived files of a set as its record is decoded, each brought to what it writes.
struct DaySetRestoreRecord {
  RestoredFile Asc, Tlm, Wod, Csv, Jsonl;
  uint8_t Record[1 << 16]; // the .RAW's bytes being decoded
};
DaySetRestoreRecord Restore;

double Monotonic() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Tried first, so that a file that cannot be written is named; one the test had to
// create stays (the set has it anyway). False on failure.
bool TryOpen(const std::string& name) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The JSON Lines writer's stream: every piece it writes goes into DAY.JSONL's file as it
// comes, so that the file is written out with the others, after the record.
ssize_t WriteJsonlBytes(void*, const char* data, size_t size) {
  for (size_t at = 0; at < size;) {
    const size_t piece = std::min<size_t>(size - at, FileBufferSize);
    WriteFileText(DayFiles.JsonlFile, std::string_view(data + at, piece));
    at += piece;
  }
  return static_cast<ssize_t>(size);
}

std::FILE* JsonlStream() {
  DayFilesRecord& d = DayFiles;
  if (d.JsonlStream == nullptr) {
    const cookie_io_functions_t io{nullptr, WriteJsonlBytes, nullptr, nullptr};
    d.JsonlStream = fopencookie(nullptr, "w", io);
    if (d.JsonlStream == nullptr) RUNTIME_ERROR(errno);
    setvbuf(d.JsonlStream, nullptr, _IONBF, 0);
  }
  return d.JsonlStream;
}

std::string Name(const char* extension) {
  return DayFiles.Base + extension;
}

// The set's .TIM against its .RAW: used as far as it names the .RAW's bytes (a stop can
// leave its last lines ahead of the .RAW, or the last one cut), cut to that; one that
// does not fit is kept under another name and a new one begun. A .TIM beside an empty
// .RAW is OpenRawCapture's to keep aside.
bool LoadSetTimes(int rawFd, uint64_t rawLength, FittingTimes& times, DaySetOpening& opening,
                  std::string& failedName) {
  const std::string tim = Name(".TIM");
  struct stat info {};
  if (rawLength == 0 || stat(tim.c_str(), &info) != 0 || info.st_size == 0) return true;
  std::string why;
  switch (CheckRecordedTimes(tim, rawFd, rawLength, TimesPastEnd::LeftOut, times, why)) {
  case TimesFile::Fits:
    if (const std::string note = LeftOutTimesNote(times); !note.empty()) {
      opening.Notes.push_back(tim + ": " + note);
      if (truncate(tim.c_str(), static_cast<off_t>(times.Length)) != 0) {
        failedName = tim;
        return false;
      }
    }
    return true;
  case TimesFile::DoesNotFit: {
    const Text kept = KeepFileAside(MakeText(tim));
    opening.Notes.push_back(tim + " does not fit " + Name(".RAW") + " (" + why + "); kept as " +
                            std::string(View(kept)) + ", a new one begun");
    return true;
  }
  case TimesFile::Unreadable:
    failedName = tim;
    return false;
  }
  return true;
}

bool StartRestore(RestoredFile& restore, TextFile& file, const char* extension,
                  std::string& failedName) {
  if (!StartRestoredFile(restore, Name(extension))) {
    failedName = Name(extension);
    return false;
  }
  OpenTextFileForRestore(file, restore);
  return true;
}

// The derived files open on their restores, as the set's captures are opened.
bool StartRestores(std::string& failedName) {
  DayFilesRecord& d = DayFiles;
  CaptureSetRecord& c = CaptureSet;
  DaySetRestoreRecord& r = Restore;
  if (!StartRestore(r.Asc, c.AscFile, ".ASC", failedName) ||
      !StartRestore(r.Wod, c.WodFile, ".WOD", failedName) ||
      !StartRestore(r.Tlm, TlmPageFile.File, ".TLM", failedName) ||
      (d.Csv && !StartRestore(r.Csv, d.CsvFile, ".CSV", failedName)) ||
      (d.Jsonl && !StartRestore(r.Jsonl, d.JsonlFile, ".JSONL", failedName)))
    return false;
  c.AscOn = c.WodOn = c.TlmOn = true;
  Assign(c.TlmFileName, Name(".TLM"));
  TlmPageFile.HeldOpen = true;
  d.Pages = 0;
  if (d.Csv) WriteFileText(d.CsvFile, PageTableHeaderRow(false, true));
  if (d.Jsonl) StartJsonLines(JsonlStream());
  return true;
}

bool FinishRestore(RestoredFile& restore, TextFile& file, const char* extension,
                   bool absentWhenEmpty, DaySetOpening& opening, std::string& failedName) {
  CloseTextFile(file);
  RestoredEnd end = RestoredEnd::Kept;
  const bool hadBytes = restore.OldLength > 0;
  if (!FinishRestoredFile(restore, absentWhenEmpty, end)) {
    failedName = Name(extension);
    return false;
  }
  // A file made anew (empty before, the table's header now) was not brought back.
  if (end != RestoredEnd::Kept && hadBytes)
    opening.Rewritten += (opening.Rewritten.empty() ? "" : ", ") + std::string(extension);
  return true;
}

bool FinishRestores(DaySetOpening& opening, std::string& failedName) {
  DayFilesRecord& d = DayFiles;
  CaptureSetRecord& c = CaptureSet;
  DaySetRestoreRecord& r = Restore;
  c.AscOn = c.WodOn = c.TlmOn = false;
  if (d.Jsonl) FlushJsonLines(); // the lines of the frames ended so far
  return FinishRestore(r.Asc, c.AscFile, ".ASC", false, opening, failedName) &&
         FinishRestore(r.Wod, c.WodFile, ".WOD", false, opening, failedName) &&
         FinishRestore(r.Tlm, TlmPageFile.File, ".TLM", true, opening, failedName) &&
         (!d.Csv || FinishRestore(r.Csv, d.CsvFile, ".CSV", false, opening, failedName)) &&
         (!d.Jsonl || FinishRestore(r.Jsonl, d.JsonlFile, ".JSONL", false, opening, failedName));
}

// The record's bytes through the decoder, as they were decoded when they came: the
// derived files' events only (the information runs as the line's decode has them), the
// frames' moments from the .TIM.
bool DecodeRecord(int rawFd, bool timed, bool infoWanted) {
  DaySetRestoreRecord& r = Restore;
  // Without receive times a decode reads its clock once for what it reads, as
  // orvanex-decode does; its frames' moments are not known.
  Moment now = ReadClock();
  if (!timed) HoldClock(&now);
  FrameMomentSlot = timed ? RecordedMomentOf : nullptr;
  DecoderEventSlot = TakeDayFilesEvent;
  DecoderEvents.Wanted = infoWanted ? EveryEvent : EveryEvent & ~KindBit(DecoderEventKind::InfoRun);
  bool read = true;
  for (uint64_t at = 0;;) {
    ssize_t n = pread(rawFd, r.Record, sizeof r.Record, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read = n == 0;
      break;
    }
    for (size_t i = 0; i < static_cast<size_t>(n);) {
      i += DecodeReplayBytes(r.Record + i, static_cast<size_t>(n) - i);
      ReplayAbort = false; // a foreign telemetry frame is passed over, as when it came
    }
    at += static_cast<uint64_t>(n);
  }
  const int error = errno;
  FinishRecordedTimes();
  DecoderEventSlot = nullptr;
  DecoderEvents.Wanted = 0;
  FrameMomentSlot = nullptr;
  if (!timed) HoldClock(nullptr);
  errno = error;
  return read;
}

// The decoder and the derived files brought to what the set's record holds.
bool RestoreSet(bool infoWanted, DaySetOpening& opening, std::string& failedName) {
  const double started = Monotonic();
  const std::string raw = Name(".RAW");
  const int rawFd = open(raw.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (rawFd < 0 || fstat(rawFd, &info) != 0) {
    failedName = raw;
    if (rawFd >= 0) close(rawFd);
    return false;
  }
  const uint64_t rawLength = static_cast<uint64_t>(info.st_size);
  ResetDecoder();
  FittingTimes times;
  bool done = LoadSetTimes(rawFd, rawLength, times, opening, failedName);
  ResetDecoder();
  done = done && StartRestores(failedName);
  if (done) {
    UseRecordedTimes(times);
    done = DecodeRecord(rawFd, !RecordedTimes.Path.empty(), infoWanted);
    if (!done) failedName = raw;
    done = FinishRestores(opening, failedName) && done;
  }
  close(rawFd);
  opening.RecordBytes = rawLength;
  opening.Seconds = Monotonic() - started;
  return done;
}

// A derived file opened to be extended, written out after the record.
bool OpenDerived(TextFile& file, const char* extension, std::string& failedName) {
  if (!TryOpen(Name(extension))) {
    failedName = Name(extension);
    return false;
  }
  OpenTextFileForAppend(file, MakeText(Name(extension)));
  file.WrittenFirst = &CaptureSet.RawFile;
  return true;
}

// The set's files opened to be extended as frames come, the decoder where the record
// left it.
bool OpenFiles(DaySetOpening& opening, std::string& failedName) {
  DayFilesRecord& d = DayFiles;
  CaptureSetRecord& c = CaptureSet;
  const Text kept = OpenRawCapture(MakeText(d.Base));
  if (!IsEmpty(kept))
    opening.Notes.push_back(Name(".TIM") + " belonged to an earlier " + Name(".RAW") +
                            "; kept as " + std::string(View(kept)));
  // The .TIM's lines first: one that names bytes the .RAW did not get is cut at the next
  // start, while bytes of the .RAW without their line would have lost their moment.
  c.TimFile.WrittenFirst = nullptr;
  c.RawFile.WrittenFirst = &c.TimFile;
  // The decoder is where the decode of the record leaves it: a frame it is inside is one
  // the decode of the .RAW sees too.
  c.TimWaitsForFend = false;
  if (!OpenDerived(c.AscFile, ".ASC", failedName) || !OpenDerived(c.WodFile, ".WOD", failedName))
    return false;
  c.AscOn = c.WodOn = true;
  // Open from the start, so that its pages follow it when the set is renamed; removed at
  // the set's end if no page came.
  if (!OpenDerived(TlmPageFile.File, ".TLM", failedName)) return false;
  TlmPageFile.HeldOpen = true;
  c.TlmOn = true;
  Assign(c.TlmFileName, Name(".TLM"));
  return (!d.Csv || OpenDerived(d.CsvFile, ".CSV", failedName)) &&
         (!d.Jsonl || OpenDerived(d.JsonlFile, ".JSONL", failedName));
}

} // namespace

std::string DayNameOf(time_t moment) {
  tm utc{};
  gmtime_r(&moment, &utc);
  char name[32];
  strftime(name, sizeof name, "%Y-%m-%d", &utc);
  return name;
}

long DayNumberOf(time_t moment) {
  long seconds = static_cast<long>(moment);
  return seconds >= 0 ? seconds / SecondsPerDay : (seconds - SecondsPerDay + 1) / SecondsPerDay;
}

bool OpenDayFiles(time_t moment, DaySetOpening& opening, std::string& failedName) {
  DayFilesRecord& d = DayFiles;
  d.Day = DayNumberOf(moment);
  d.Base = d.Folder + DayNameOf(moment);
  opening = {};
  // Every file the set always has is tried first, so that one that cannot be written is
  // named before anything is decoded.
  const struct {
    const char* Extension;
    bool Written;
  } files[] = {{".RAW", true}, {".TIM", true},  {".ASC", true},
               {".WOD", true}, {".CSV", d.Csv}, {".JSONL", d.Jsonl}};
  for (const auto& file : files)
    if (file.Written && !TryOpen(Name(file.Extension))) {
      failedName = Name(file.Extension);
      return false;
    }
  // The slots are the record's while it is decoded, the line's again after.
  const DecoderEventOperation liveEvents = DecoderEventSlot;
  const FrameMomentOperation liveMoments = FrameMomentSlot;
  const uint16_t liveWanted = DecoderEvents.Wanted;
  DecoderEventSlot = nullptr;
  FrameMomentSlot = nullptr;
  DecoderEvents.Wanted = 0;
  const bool restored =
      RestoreSet(liveWanted & KindBit(DecoderEventKind::InfoRun), opening, failedName);
  DecoderEventSlot = liveEvents;
  FrameMomentSlot = liveMoments;
  DecoderEvents.Wanted = liveWanted;
  return restored && OpenFiles(opening, failedName);
}

void CloseDayFiles() {
  DayFilesRecord& d = DayFiles;
  if (d.Day < 0) return;
  FinishAllCaptures();
  CloseAndRemoveIfEmpty(TlmPageFile.File);
  TlmPageFile.HeldOpen = false;
  CaptureSet.TlmOn = false;
  CloseTextFile(d.CsvFile);
  if (d.Jsonl) FinishJsonLines();
  CloseTextFile(d.JsonlFile);
  d.Day = -1;
}

void TakeDayFilesEvent(const DecoderEvent& event) {
  DayFilesRecord& d = DayFiles;
  if (d.Jsonl) TakeJsonLinesEvent(event);
  if (event.Kind != DecoderEventKind::TelemetryPage || !d.Csv || !IsOpen(d.CsvFile)) return;
  // The page's row has its frame's receive time, as the .TIM has it.
  const FrameHeaderFields& header = *event.Header;
  const std::string received =
      header.Timed ? std::string(View(ReceiveTimeText(header.At))) : std::string();
  WriteFileText(d.CsvFile, PageTableRow(nullptr, ++d.Pages, &received));
}
