// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a .TIM, checking it against its dump, and matching its moments to the frames.
#include "pass/recorded_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "monitor/dump_feed.h"
#include "monitor/frame_decoder.h"
#include "monitor/receive_times.h"
#include "state/capture_set.h"
#include "state/decoder_events.h"
#include "state/mode_flags.h"

RecordedTimesRecord RecordedTimes;

namespace {

// A line is an offset of 10 to 19 digits, a blank and a moment; the longest, with its CR LF.
constexpr size_t LongestOffset = 19;
constexpr size_t LongestTimesLine = LongestOffset + 1 + ReceiveTimeTextLength + 2;
// The header byte of one frame stands at least this far after the one before: a FEND, the
// KISS type byte, one address byte (its end bit makes it the control byte too), the PID
// byte. Before the first FEND bytes are no frame, so the first is at offset 3 at the least.
constexpr uint64_t ShortestFrame = 4;
// How a moment is written: '0' stands for a digit, then the line's CR.
constexpr std::string_view MomentForm = "0000-00-00T00:00:00.000Z\r";

enum class TimesLine { Whole, Cut, End };

// The next line without its CR LF; Cut: the rest has no CR LF where a line must have it
// (line is then what there is, up to a line's length), End: no bytes are left.
TimesLine ReadTimesLine(TimesReader& r, std::string_view& line) {
  for (;;) {
    const char* start = r.Buffer + r.Position;
    const size_t held = r.Length - r.Position;
    const std::string_view rest(start, held);
    const size_t end = rest.substr(0, LongestTimesLine).find("\r\n");
    if (end != std::string_view::npos) {
      line = rest.substr(0, end);
      r.Position += static_cast<uint32_t>(end + 2);
      return TimesLine::Whole;
    }
    if (held >= LongestTimesLine || r.Left == 0) {
      line = rest.substr(0, LongestTimesLine);
      return held == 0 ? TimesLine::End : TimesLine::Cut;
    }
    std::memmove(r.Buffer, start, held);
    r.Length = static_cast<uint32_t>(held);
    r.Position = 0;
    const size_t wanted = std::min<uint64_t>(sizeof r.Buffer - held, r.Left);
    ssize_t n = read(r.Descriptor, r.Buffer + held, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.Left = 0; // cut short meanwhile: what there is ends it
    } else {
      r.Length += static_cast<uint32_t>(n);
      r.Left -= static_cast<uint64_t>(n);
    }
  }
}

void StartReading(TimesReader& r, int fd, uint64_t length) {
  r.Descriptor = fd;
  r.Left = length;
  r.Length = r.Position = 0;
}

// The beginning of a line as it is written, as a write that a full disk stopped leaves it.
bool StartsALine(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits > LongestOffset) return false;
  if (digits == text.size()) return true;
  if (digits < ReceiveOffsetDigits || text[digits] != ' ') return false;
  const std::string_view moment = text.substr(digits + 1);
  if (moment.size() > MomentForm.size()) return false;
  for (size_t k = 0; k < moment.size(); ++k) {
    const bool digit = moment[k] >= '0' && moment[k] <= '9';
    if (MomentForm[k] == '0' ? !digit : moment[k] != MomentForm[k]) return false;
  }
  return true;
}

// The check of a .TIM: its lines read one by one as the decoder meets the frames they
// name, from the frame-moment slot, so a line is matched to the same header the decode
// will give it.
struct TimesCheckRecord {
  TimesReader Reader;      // the .TIM being checked
  uint64_t DumpLength = 0; // of the dump it is checked against
  TimesPastEnd PastEnd = TimesPastEnd::Refused;
  FittingTimes* Times = nullptr;    // what it is found to hold
  uint64_t NextOffset = UINT64_MAX; // of the line read and not yet met; UINT64_MAX: none
  uint64_t LastOffset = 0;          // of the line before it
  uint64_t NextBytes = 0;           // its bytes with its CR LF
  bool AllRead = false;             // no line is left
  bool Failed = false;              // it does not fit, for Why
  std::string Why;
  uint8_t Dump[1 << 16]; // the dump's bytes being decoded
};
TimesCheckRecord TimesCheck;

std::string LineName(uint64_t number) {
  return "line " + std::to_string(number);
}

// The next line into NextOffset, checked as far as it can be without the dump's frames;
// lines past the dump's end that are left out are read here to the end.
void CheckNextLine() {
  TimesCheckRecord& c = TimesCheck;
  FittingTimes& t = *c.Times;
  c.NextOffset = UINT64_MAX;
  for (;;) {
    std::string_view line;
    const TimesLine got = ReadTimesLine(c.Reader, line);
    const std::string where = LineName(t.Lines + t.AheadLines + 1);
    if (got == TimesLine::End) {
      c.AllRead = true;
      return;
    }
    if (got == TimesLine::Cut) {
      c.AllRead = true;
      if (c.Reader.Left == 0 && StartsALine(line)) {
        t.CutBytes = line.size();
        t.CutLine = std::string(line);
        return;
      }
      c.Failed = true;
      c.Why = where + " has no CR LF at its end";
      return;
    }
    uint64_t offset = 0;
    Moment at{};
    if (!ParseReceiveTimeLine(line, offset, at)) {
      c.Why = where + " is not an offset and a UTC moment";
    } else if (t.Lines + t.AheadLines > 0 && offset <= c.LastOffset) {
      c.Why = where + ": offset " + std::to_string(offset) + " does not follow " +
              std::to_string(c.LastOffset);
    } else if (offset >= c.DumpLength && c.PastEnd == TimesPastEnd::LeftOut) {
      c.LastOffset = offset;
      ++t.AheadLines;
      continue;
    } else if (offset >= c.DumpLength) {
      c.Why = where + ": offset " + std::to_string(offset) + " is past the dump's end (" +
              std::to_string(c.DumpLength) + " bytes)";
    } else if (t.AheadLines == 0) {
      c.NextOffset = offset;
      c.LastOffset = offset;
      c.NextBytes = line.size() + 2;
      return;
    }
    c.Failed = c.AllRead = true;
    return;
  }
}

void FailOnUnmetLine() {
  TimesCheckRecord& c = TimesCheck;
  c.Failed = c.AllRead = true;
  c.Why = LineName(c.Times->Lines + 1) + ": offset " + std::to_string(c.NextOffset) +
          " is no frame's PID byte in the dump";
}

// The slot during the check: the line that names this frame is whole; one that named an
// earlier offset named no frame.
bool CheckedMomentOf(uint64_t pidOffset, Moment&) {
  TimesCheckRecord& c = TimesCheck;
  if (c.AllRead) return false;
  if (c.NextOffset < pidOffset) {
    FailOnUnmetLine();
  } else if (c.NextOffset == pidOffset) {
    ++c.Times->Lines;
    c.Times->Length += c.NextBytes;
    CheckNextLine();
  }
  return false;
}

// Decodes the dump until every line is met or one fails; false when it could not be
// read (errno set).
bool DecodeAgainstTimes(int dumpFd) {
  TimesCheckRecord& c = TimesCheck;
  for (uint64_t at = 0; !c.AllRead;) {
    ssize_t n = pread(dumpFd, c.Dump, sizeof c.Dump, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      FailOnUnmetLine(); // the dump ended with a line not met
      break;
    }
    for (size_t i = 0; i < static_cast<size_t>(n) && !c.AllRead;) {
      i += DecodeReplayBytes(c.Dump + i, static_cast<size_t>(n) - i);
      ReplayAbort = false; // a foreign telemetry frame changes nothing of the framing
    }
    at += static_cast<uint64_t>(n);
  }
  return true;
}

// The next entry of the .TIM in use, or none (UINT64_MAX) past its last.
void TakeNextEntry() {
  RecordedTimesRecord& r = RecordedTimes;
  std::string_view line;
  r.NextOffset = UINT64_MAX;
  if (r.Reader.Descriptor < 0 || ReadTimesLine(r.Reader, line) != TimesLine::Whole) return;
  uint64_t offset = 0;
  // It was checked when opened; one changed since then ends here.
  if (ParseReceiveTimeLine(line, offset, r.NextAt)) r.NextOffset = offset;
}

// The next entry was met (or passed).
void MetEntry() {
  RecordedTimesRecord& r = RecordedTimes;
  if (r.Unmet > 0) --r.Unmet;
  TakeNextEntry();
}

} // namespace

std::string RecordedTimesPathFor(const std::string& dumpPath) {
  size_t slash = dumpPath.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = dumpPath.find('.', nameStart);
  if (dot == nameStart) return "";
  return dumpPath.substr(0, dot) + ".TIM";
}

uint64_t MostTimesBytesFor(uint64_t dumpLength) {
  // Offsets below the dump's length, so no more digits than its last one has.
  uint64_t digits = 1;
  for (uint64_t last = dumpLength > 0 ? dumpLength - 1 : 0; last >= 10; last /= 10) ++digits;
  const uint64_t lineBytes =
      std::max<uint64_t>(digits, ReceiveOffsetDigits) + 1 + ReceiveTimeTextLength + 2;
  const uint64_t lines = dumpLength / ShortestFrame;
  return lines > UINT64_MAX / lineBytes ? UINT64_MAX : lines * lineBytes;
}

TimesFile CheckRecordedTimes(const std::string& path, int dumpFd, uint64_t dumpLength,
                             TimesPastEnd pastEnd, FittingTimes& times, std::string& why) {
  times = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && fstat(fd, &info) != 0) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    why = std::strerror(errno);
    return TimesFile::Unreadable;
  }
  // Read twice (checked, then used), so it must be there to be read again.
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    why = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return TimesFile::Unreadable;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const uint64_t most = MostTimesBytesFor(dumpLength);
  if (size > most) {
    close(fd);
    why = std::to_string(size) + " bytes, more than the frames of a dump of " +
          std::to_string(dumpLength) + " bytes can be named by (" + std::to_string(most) + ")";
    return TimesFile::DoesNotFit;
  }
  assert(!CaptureSet.RawOn && !CaptureSet.AscOn && !CaptureSet.TlmOn && !CaptureSet.WodOn &&
         !IsOpen(CaptureSet.TimFile) && DecoderEventSlot == nullptr && FrameMomentSlot == nullptr &&
         "the check decodes the dump with nothing taking it");
  TimesCheckRecord& c = TimesCheck;
  StartReading(c.Reader, fd, size);
  c.DumpLength = dumpLength;
  c.PastEnd = pastEnd;
  c.Times = &times;
  c.AllRead = c.Failed = false;
  c.Why.clear();
  CheckNextLine();
  const bool replaying = ReplayActive, viewing = TelemetryView;
  StartDumpFeed();
  FrameMomentSlot = CheckedMomentOf;
  const bool read = DecodeAgainstTimes(dumpFd);
  const int readError = errno;
  FrameMomentSlot = nullptr;
  ReplayActive = replaying;
  TelemetryView = viewing;
  close(fd);
  if (!read || c.Failed) {
    times = {};
    why = read ? c.Why : std::string("the dump could not be read: ") + std::strerror(readError);
    return read ? TimesFile::DoesNotFit : TimesFile::Unreadable;
  }
  times.Path = path;
  return TimesFile::Fits;
}

std::string LeftOutTimesNote(const FittingTimes& times) {
  std::string parts;
  if (times.AheadLines > 0)
    parts = std::to_string(times.AheadLines) + (times.AheadLines == 1 ? " line" : " lines") +
            " naming bytes past the dump's end";
  if (times.CutBytes > 0) {
    std::string shown = times.CutLine;
    if (!shown.empty() && shown.back() == '\r') shown.pop_back();
    parts += (parts.empty() ? "" : " and ") + std::string("a last line cut short (") +
             std::to_string(times.CutBytes) + " bytes without a line end: \"" + shown + "\")";
  }
  if (parts.empty()) return "";
  return parts + " left out; the " + std::to_string(times.Lines) + " whole line" +
         (times.Lines == 1 ? "" : "s") + " before used";
}

void UseRecordedTimes(const FittingTimes& times) {
  RecordedTimesRecord& r = RecordedTimes;
  if (r.Reader.Descriptor >= 0) close(r.Reader.Descriptor);
  r.Path = times.Path;
  r.Reader.Descriptor = -1;
  r.Unmet = times.Lines;
  r.FramesWithoutTime = r.TimesWithoutFrame = 0;
  const int fd = times.Path.empty() ? -1 : open(times.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) StartReading(r.Reader, fd, times.Length);
  TakeNextEntry();
}

bool RecordedMomentOf(uint64_t pidOffset, Moment& at) {
  RecordedTimesRecord& r = RecordedTimes;
  // Entries before this frame's PID byte named no frame.
  while (r.NextOffset < pidOffset) {
    ++r.TimesWithoutFrame;
    MetEntry();
  }
  if (r.NextOffset != pidOffset) {
    if (!r.Path.empty()) ++r.FramesWithoutTime;
    return false;
  }
  at = r.NextAt;
  MetEntry();
  return true;
}

void FinishRecordedTimes() {
  RecordedTimesRecord& r = RecordedTimes;
  r.TimesWithoutFrame += r.Unmet;
  r.Unmet = 0;
  r.NextOffset = UINT64_MAX;
  if (r.Reader.Descriptor >= 0) close(r.Reader.Descriptor);
  r.Reader.Descriptor = -1;
}
