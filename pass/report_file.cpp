// SPDX-License-Identifier: GPL-3.0-or-later
// Temporary-then-rename output files for the batch tool's table and chart.
#include "pass/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "pass/output_paths.h"

namespace {

// The temporary file's stream: its buffer goes to the writer; closing it ends the writer
// and closes the file.
ssize_t WriteBehindStream(void* cookie, const char* data, size_t size) {
  WriteBehind& behind = *static_cast<ReportFile*>(cookie)->Behind;
  if (const int error = behind.Error(); error != 0) {
    errno = error;
    return -1;
  }
  behind.Write(data, size);
  return static_cast<ssize_t>(size);
}

int CloseBehindStream(void* cookie) {
  ReportFile& file = *static_cast<ReportFile*>(cookie);
  const int error = file.Behind->Finish();
  file.Behind.reset();
  const int closed = close(file.Descriptor);
  if (error != 0) errno = error;
  return error != 0 ? -1 : closed;
}

constexpr size_t StreamBufferSize = 64 * 1024;

std::FILE* OpenBehindStream(ReportFile& file) {
  file.Behind = std::make_unique<WriteBehind>(file.Descriptor, true);
  std::FILE* stream =
      fopencookie(&file, "wb", {nullptr, WriteBehindStream, nullptr, CloseBehindStream});
  if (stream == nullptr) {
    file.Behind.reset();
    return nullptr;
  }
  setvbuf(stream, nullptr, _IOFBF, StreamBufferSize);
  return stream;
}

bool OpenInPlace(ReportFile& file, const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  file.Stream = fdopen(fd, "wb");
  if (file.Stream == nullptr) {
    int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  file.Descriptor = fd;
  file.InPlace = true;
  return true;
}

} // namespace

bool OpenReportFile(ReportFile& file, const std::string& path) {
  file.Path = path;
  file.InPlace = false;
  if (path == StandardOutputName) {
    file.Stream = stdout;
    return true;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    return OpenInPlace(file, path);
  file.Path = PathBehindLinks(path);
  std::vector<char> name(file.Path.begin(), file.Path.end());
  for (char c : std::string_view(".XXXXXX")) name.push_back(c);
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  // mkstemp makes the file private; the finished file gets the usual mode.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file.TempPath = name.data();
  file.Descriptor = fd;
  file.Stream = OpenBehindStream(file);
  if (file.Stream == nullptr) {
    int error = errno;
    close(fd);
    unlink(file.TempPath.c_str());
    file.TempPath.clear();
    errno = error;
    return false;
  }
  return true;
}

bool CommitReportFile(ReportFile& file) {
  int error = 0;
  if (file.Stream == stdout) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) error = errno ? errno : EIO;
    file.Stream = nullptr;
    errno = error;
    return error == 0;
  }
  if (std::fflush(file.Stream) != 0 || std::ferror(file.Stream)) error = errno ? errno : EIO;
  if (file.Behind != nullptr) {
    const int behind = file.Behind->Finish();
    if (error == 0) error = behind;
  }
  if (error == 0 && !file.InPlace && fsync(file.Descriptor) != 0) error = errno;
  if (std::fclose(file.Stream) != 0 && error == 0) error = errno;
  file.Stream = nullptr;
  file.Descriptor = -1;
  if (file.InPlace) {
    errno = error;
    return error == 0;
  }
  if (error == 0 && std::rename(file.TempPath.c_str(), file.Path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(file.TempPath.c_str());
    file.TempPath.clear();
    errno = error;
    return false;
  }
  file.TempPath.clear();
  return true;
}

void DiscardReportFile(ReportFile& file) {
  if (file.Stream != nullptr && file.Stream != stdout) std::fclose(file.Stream);
  file.Stream = nullptr;
  file.Descriptor = -1;
  if (!file.TempPath.empty()) unlink(file.TempPath.c_str());
  file.TempPath.clear();
}
