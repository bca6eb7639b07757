// The day's files: opened as the program opens its captures (extended when they exist,
// created when not), closed as EndMode closes them.
#include "pass/day_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "monitor/captures.h"
#include "monitor/frame_decoder.h"
#include "monitor/receive_times.h"
#include "pass/json_lines.h"
#include "pass/page_table.h"
#include "state/capture_set.h"
#include "telemetry/collectors.h"

DayFilesRecord DayFiles;

namespace {

// Tried first, so that a file that cannot be written is named; one the test had to
// create stays (the capture creates it anyway). Gives the file's size, -1 on failure.
long long TryOpen(const std::string& name) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat info {};
  long long size = fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
  close(fd);
  return size;
}

// The rows an existing table already has, so that page numbers go on.
unsigned long RowsIn(const std::string& name) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string text;
  char chunk[65536];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  close(fd);
  unsigned long records = CsvRecordCount(text);
  return records > 0 ? records - 1 : 0;
}

bool OpenCapture(TextFile& file, bool& on, const std::string& name, std::string& failedName) {
  if (TryOpen(name) < 0) {
    failedName = name;
    return false;
  }
  OpenTextFileForAppend(file, MakeText(name));
  on = true;
  return true;
}

bool OpenFiles(std::string& failedName) {
  DayFilesRecord& d = DayFiles;
  CaptureSetRecord& c = CaptureSet;
  // The .RAW with its .TIM beside it, the receive time of each monitor line.
  for (const char* extension : {".RAW", ".TIM"})
    if (TryOpen(d.Base + extension) < 0) {
      failedName = d.Base + extension;
      return false;
    }
  const Text kept = OpenRawCapture(MakeText(d.Base));
  if (!IsEmpty(kept))
    std::fprintf(stderr, "orvanex-log: %s.TIM belonged to an earlier %s.RAW; kept as %s\n",
                 d.Base.c_str(), d.Base.c_str(), std::string(View(kept)).c_str());
  if (!OpenCapture(c.AscFile, c.AscOn, d.Base + ".ASC", failedName)) return false;
  // The .TLM log is opened for each page, and made by the first.
  c.TlmOn = true;
  Assign(c.TlmFileName, d.Base + ".TLM");
  if (!OpenCapture(c.WodFile, c.WodOn, d.Base + ".WOD", failedName)) return false;
  if (d.Csv) {
    const std::string name = d.Base + ".CSV";
    long long size = TryOpen(name);
    if (size < 0) {
      failedName = name;
      return false;
    }
    d.Pages = size > 0 ? RowsIn(name) : 0;
    OpenTextFileForAppend(d.CsvFile, MakeText(name));
    if (size == 0) WriteFileText(d.CsvFile, PageTableHeaderRow(false, true));
  }
  if (d.Jsonl) {
    const std::string name = d.Base + ".JSONL";
    d.JsonlFile = std::fopen(name.c_str(), "ae");
    if (d.JsonlFile == nullptr) {
      failedName = name;
      return false;
    }
  }
  return true;
}

// Closes DAY.JSONL; false (errno set) when what it held could not be written.
bool CloseJsonl() {
  DayFilesRecord& d = DayFiles;
  if (d.JsonlFile == nullptr) return true;
  const bool written = std::fflush(d.JsonlFile) == 0 && !std::ferror(d.JsonlFile);
  const int error = errno;
  const bool closed = std::fclose(d.JsonlFile) == 0;
  d.JsonlFile = nullptr;
  if (!written) errno = error;
  return written && closed;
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

bool OpenDayFiles(time_t moment, std::string& failedName) {
  DayFilesRecord& d = DayFiles;
  d.Day = DayNumberOf(moment);
  d.Base = d.Folder + DayNameOf(moment);
  if (!OpenFiles(failedName)) return false;
  // The day's objects number its frames from 1, as a decode of the day's .RAW does.
  if (d.JsonlFile != nullptr) StartJsonLines(d.JsonlFile);
  return true;
}

bool FlushDayJsonl() {
  const DayFilesRecord& d = DayFiles;
  if (d.JsonlFile == nullptr) return true;
  return std::fflush(d.JsonlFile) == 0 && !std::ferror(d.JsonlFile);
}

bool CloseDayFiles() {
  DayFilesRecord& d = DayFiles;
  if (d.Day < 0) return true;
  FinishAllCaptures();
  CaptureSet.TlmOn = false;
  CloseTextFile(d.CsvFile);
  if (d.JsonlFile != nullptr) FinishJsonLines();
  d.Day = -1;
  return CloseJsonl();
}

bool ReopenDayFiles(std::string& failedName) {
  DayFilesRecord& d = DayFiles;
  if (d.Day < 0) return true;
  // Closed as they stand: the .WOD closing line belongs to the end of the day.
  CaptureSetRecord& c = CaptureSet;
  c.RawOn = c.AscOn = c.WodOn = false;
  CloseTextFile(c.RawFile);
  CloseTextFile(c.TimFile);
  CloseTextFile(c.AscFile);
  CloseTextFile(c.WodFile);
  CloseTextFile(d.CsvFile);
  if (!CloseJsonl()) {
    failedName = d.Base + ".JSONL";
    return false;
  }
  if (!OpenFiles(failedName)) return false;
  // The objects go on where they were, into the file of that name.
  if (d.JsonlFile != nullptr) JsonLines.Out = d.JsonlFile;
  return true;
}

void TakeDayFilesEvent(const DecoderEvent& event) {
  DayFilesRecord& d = DayFiles;
  if (d.JsonlFile != nullptr) TakeJsonLinesEvent(event);
  if (event.Kind != DecoderEventKind::TelemetryPage || !d.Csv || !IsOpen(d.CsvFile)) return;
  // The page's row has its frame's receive time, as the .TIM has it.
  const FrameHeaderFields& header = *event.Header;
  const std::string received =
      header.Timed ? std::string(View(ReceiveTimeText(header.At))) : std::string();
  WriteFileText(d.CsvFile, PageTableRow(nullptr, ++d.Pages, &received));
}

unsigned long CsvRecordCount(std::string_view csv) {
  unsigned long records = 0;
  bool quoted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    if (csv[i] == '"')
      quoted = !quoted; // a doubled quote flips twice
    else if (!quoted && csv[i] == '\n')
      ++records;
  }
  if (!csv.empty() && csv.back() != '\n') ++records; // a last row without its line end
  return records;
}
