// Reading a .TIM, checking it against its dump, and matching its moments to the frames.
#include "pass/recorded_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "monitor/dump_feed.h"
#include "monitor/frame_decoder.h"
#include "monitor/receive_times.h"
#include "state/capture_set.h"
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
    if (n <= 0)
      r.Left = 0; // cut short meanwhile: what there is ends it
    else {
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

// The beginning of a line as it is written, so a write that a full disk stopped left it.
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

// The dump as the decode will see it, decoded up to a byte, so that each recorded offset
// is checked to be a frame's PID byte (or the byte in its place).
struct DumpWalkRecord {
  int Descriptor = -1;
  uint64_t Decoded = 0;  // bytes of the dump decoded so far
  uint64_t BufferAt = 0; // the dump's offset of Buffer[0]
  uint32_t Length = 0;   // bytes in Buffer
  uint8_t Buffer[1 << 16];
};
DumpWalkRecord DumpWalk;
TimesReader CheckReader; // the .TIM being checked

// Decodes the dump's bytes before offset; false when it could not be read (errno set).
bool DecodeUpTo(uint64_t offset) {
  DumpWalkRecord& w = DumpWalk;
  while (w.Decoded < offset) {
    if (w.Decoded >= w.BufferAt + w.Length) {
      ssize_t n = pread(w.Descriptor, w.Buffer, sizeof w.Buffer, static_cast<off_t>(w.Decoded));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO; // shorter than when it was measured
        return false;
      }
      w.BufferAt = w.Decoded;
      w.Length = static_cast<uint32_t>(n);
    }
    const size_t at = static_cast<size_t>(w.Decoded - w.BufferAt);
    const size_t count = std::min<uint64_t>(w.Length - at, offset - w.Decoded);
    w.Decoded += DecodeReplayBytes(w.Buffer + at, count);
    ReplayAbort = false; // a foreign telemetry frame changes nothing of the framing
  }
  return true;
}

bool AtFrameHeader() {
  const FrameDecoderRecord& d = FrameDecoder;
  return !d.PidDone && d.AddressDone && d.ControlDone;
}

// Every line against the dump; the reader at the .TIM's start, the decoder at the dump's.
TimesFile CheckLines(TimesReader& reader, uint64_t dumpLength, FittingTimes& times,
                     std::string& why) {
  std::string_view line;
  uint64_t last = 0;
  for (;;) {
    const TimesLine got = ReadTimesLine(reader, line);
    if (got == TimesLine::End) return TimesFile::Fits;
    const std::string where = "line " + std::to_string(times.Lines + 1);
    if (got == TimesLine::Cut) {
      if (reader.Left != 0 || !StartsALine(line)) {
        why = where + " has no CR LF at its end";
        return TimesFile::DoesNotFit;
      }
      times.CutBytes = line.size();
      times.CutLine = std::string(line);
      return TimesFile::Fits;
    }
    uint64_t offset = 0;
    Moment at{};
    if (!ParseReceiveTimeLine(line, offset, at)) {
      why = where + " is not an offset and a UTC moment";
      return TimesFile::DoesNotFit;
    }
    if (times.Lines > 0 && offset <= last) {
      why =
          where + ": offset " + std::to_string(offset) + " does not follow " + std::to_string(last);
      return TimesFile::DoesNotFit;
    }
    if (offset >= dumpLength) {
      why = where + ": offset " + std::to_string(offset) + " is past the dump's end (" +
            std::to_string(dumpLength) + " bytes)";
      return TimesFile::DoesNotFit;
    }
    if (!DecodeUpTo(offset)) {
      why = std::string("the dump could not be read: ") + std::strerror(errno);
      return TimesFile::Unreadable;
    }
    if (!AtFrameHeader()) {
      why = where + ": offset " + std::to_string(offset) + " is no frame's PID byte in the dump";
      return TimesFile::DoesNotFit;
    }
    last = offset;
    ++times.Lines;
    times.Length += line.size() + 2;
  }
}

// The next entry of the .TIM in use, or none (UINT64_MAX) past its last.
void TakeNextEntry() {
  RecordedTimesRecord& r = RecordedTimes;
  std::string_view line;
  r.NextOffset = UINT64_MAX;
  if (r.Reader.Descriptor < 0 || ReadTimesLine(r.Reader, line) != TimesLine::Whole) return;
  uint64_t offset = 0;
  // It was checked when opened; one changed since then ends it.
  if (ParseReceiveTimeLine(line, offset, r.NextAt)) r.NextOffset = offset;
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

TimesFile OpenRecordedTimes(const std::string& path, int dumpFd, uint64_t dumpLength,
                            FittingTimes& times, std::string& why) {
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
  // Read twice (checked, then used), so it must stay where it is.
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    why = "not a regular file";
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
         !IsOpen(CaptureSet.TimFile) && "the check decodes the dump with every capture closed");
  const bool replaying = ReplayActive, viewing = TelemetryView;
  StartDumpFeed();
  DumpWalk.Descriptor = dumpFd;
  DumpWalk.Decoded = DumpWalk.BufferAt = DumpWalk.Length = 0;
  StartReading(CheckReader, fd, size);
  const TimesFile fits = CheckLines(CheckReader, dumpLength, times, why);
  ReplayActive = replaying;
  TelemetryView = viewing;
  if (fits != TimesFile::Fits) {
    close(fd);
    times = {};
    return fits;
  }
  times.Path = path;
  times.Descriptor = fd;
  return TimesFile::Fits;
}

std::string CutTimesLineNote(const FittingTimes& times) {
  if (times.CutBytes == 0) return "";
  std::string shown = times.CutLine;
  if (!shown.empty() && shown.back() == '\r') shown.pop_back();
  return "its last line is cut short (" + std::to_string(times.CutBytes) +
         " bytes without a line end: \"" + shown + "\"); left out, the " +
         std::to_string(times.Lines) + " whole line" + (times.Lines == 1 ? "" : "s") +
         " before it used";
}

void CloseRecordedTimes(FittingTimes& times) {
  if (times.Descriptor >= 0) close(times.Descriptor);
  times = {};
}

void UseRecordedTimes(FittingTimes& times) {
  RecordedTimesRecord& r = RecordedTimes;
  if (r.Reader.Descriptor >= 0) close(r.Reader.Descriptor);
  r.Path = times.Path;
  r.Reader.Descriptor = -1;
  r.FrameTimeKnown = false;
  r.FramesWithoutTime = r.TimesWithoutFrame = 0;
  if (times.Descriptor >= 0 && lseek(times.Descriptor, 0, SEEK_SET) == 0)
    StartReading(r.Reader, times.Descriptor, times.Length);
  else if (times.Descriptor >= 0)
    close(times.Descriptor);
  times.Descriptor = -1;
  TakeNextEntry();
}

bool MatchRecordedTime(uint64_t offset, bool headerByte) {
  RecordedTimesRecord& r = RecordedTimes;
  if (offset != r.NextOffset) {
    if (headerByte) {
      r.FrameTimeKnown = false;
      if (!r.Path.empty()) ++r.FramesWithoutTime;
    }
    return false;
  }
  const Moment at = r.NextAt;
  TakeNextEntry();
  if (!headerByte) {
    ++r.TimesWithoutFrame;
    return false;
  }
  r.FrameTimeKnown = true;
  r.FrameTime = at;
  HoldClock(&r.FrameTime);
  return true;
}

void PassRecordedTimes(uint64_t end) {
  RecordedTimesRecord& r = RecordedTimes;
  while (r.NextOffset < end) {
    ++r.TimesWithoutFrame;
    TakeNextEntry();
  }
}

std::string FrameTimeText() {
  const RecordedTimesRecord& r = RecordedTimes;
  if (!r.FrameTimeKnown) return "";
  return std::string(View(ReceiveTimeText(r.FrameTime)));
}
