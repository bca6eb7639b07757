// Reading a .TIM and matching its moments to the dump's frames.
#include "pass/recorded_times.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "monitor/receive_times.h"

RecordedTimesRecord RecordedTimes;

std::string RecordedTimesPathFor(const std::string& dumpPath) {
  size_t slash = dumpPath.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = dumpPath.find('.', nameStart);
  if (dot == nameStart) return "";
  return dumpPath.substr(0, dot) + ".TIM";
}

namespace {

bool ReadWhole(const std::string& path, std::string& data) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      close(fd);
      errno = error;
      return n == 0;
    }
    data.append(buffer, static_cast<size_t>(n));
  }
}

} // namespace

TimesFile ReadRecordedTimes(const std::string& path, uint64_t dumpLength,
                            std::vector<RecordedTime>& times, std::string& why) {
  times.clear();
  std::string data;
  if (!ReadWhole(path, data)) {
    why = std::strerror(errno);
    return TimesFile::Unreadable;
  }
  size_t lineNumber = 0;
  for (size_t at = 0; at < data.size();) {
    ++lineNumber;
    size_t end = data.find("\r\n", at);
    const std::string where = "line " + std::to_string(lineNumber);
    if (end == std::string::npos) {
      why = where + " has no CR LF at its end";
      return TimesFile::DoesNotFit;
    }
    RecordedTime time{};
    if (!ParseReceiveTimeLine(std::string_view(data).substr(at, end - at), time.Offset, time.At)) {
      why = where + " is not an offset and a UTC moment";
      return TimesFile::DoesNotFit;
    }
    if (!times.empty() && time.Offset <= times.back().Offset) {
      why = where + ": offset " + std::to_string(time.Offset) + " does not follow " +
            std::to_string(times.back().Offset);
      return TimesFile::DoesNotFit;
    }
    if (time.Offset >= dumpLength) {
      why = where + ": offset " + std::to_string(time.Offset) + " is past the dump's end (" +
            std::to_string(dumpLength) + " bytes)";
      return TimesFile::DoesNotFit;
    }
    times.push_back(time);
    at = end + 2;
  }
  return TimesFile::Fits;
}

void UseRecordedTimes(const std::string& path, std::vector<RecordedTime> times) {
  RecordedTimesRecord& r = RecordedTimes;
  r = {};
  r.Path = path;
  r.Times = std::move(times);
  r.NextOffset = r.Times.empty() ? UINT64_MAX : r.Times[0].Offset;
}

bool RecordedMomentOf(uint64_t pidOffset, Moment& at) {
  RecordedTimesRecord& r = RecordedTimes;
  // Entries before this frame's PID byte named no frame.
  while (r.NextOffset < pidOffset) {
    ++r.TimesWithoutFrame;
    ++r.Next;
    r.NextOffset = r.Next < r.Times.size() ? r.Times[r.Next].Offset : UINT64_MAX;
  }
  if (r.NextOffset != pidOffset) {
    if (!r.Path.empty()) ++r.FramesWithoutTime;
    return false;
  }
  at = r.Times[r.Next].At;
  ++r.Next;
  r.NextOffset = r.Next < r.Times.size() ? r.Times[r.Next].Offset : UINT64_MAX;
  return true;
}

void FinishRecordedTimes() {
  RecordedTimesRecord& r = RecordedTimes;
  r.TimesWithoutFrame += r.Times.size() - r.Next;
  r.Next = r.Times.size();
  r.NextOffset = UINT64_MAX;
}
