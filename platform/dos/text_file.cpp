// SPDX-License-Identifier: GPL-3.0-or-later
// Buffered output files and the byte input file.
#include "platform/dos/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/dos/system.h"

namespace {

constexpr int MaxOpenFiles = 16;
TextFile* OpenFiles[MaxOpenFiles]; // flushed by the exit chain at a break or an error stop
bool CleanupAdded = false;
bool FilesWrittenBehind = false;

// Called from the exit chain: what is buffered still reaches the disk; errors then are moot.
// False when some of it could not be written: that part stays in the buffer (never written
// twice), and a file to be written after it is not written at all.
bool WriteAllAtExit(TextFile& file) {
  if (file.Descriptor < 0) return true;
  if (file.Behind != nullptr) {
    file.Behind->Write(file.Buffer, file.Buffered);
    file.Buffered = 0;
    return file.Behind->Finish() == 0;
  }
  if (file.WrittenFirst != nullptr && !WriteAllAtExit(*file.WrittenFirst)) return false;
  uint32_t done = 0;
  while (done < file.Buffered) {
    ssize_t n = write(file.Descriptor, file.Buffer + done, file.Buffered - done);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  std::memmove(file.Buffer, file.Buffer + done, file.Buffered - done);
  file.Buffered -= done;
  return file.Buffered == 0;
}

void FlushOpenFilesAtExit() {
  for (TextFile* file : OpenFiles)
    if (file != nullptr) WriteAllAtExit(*file);
}

void Register(TextFile* file) {
  if (!CleanupAdded) {
    AddPlatformCleanup(FlushOpenFilesAtExit);
    CleanupAdded = true;
  }
  for (TextFile*& slot : OpenFiles)
    if (slot == nullptr) {
      slot = file;
      return;
    }
}

void Unregister(TextFile* file) {
  for (TextFile*& slot : OpenFiles)
    if (slot == file) slot = nullptr;
}

void WriteOut(TextFile& file, const void* data, uint32_t size, const void* place) {
  if (file.Restore != nullptr) {
    if (!WriteRestoredBytes(*file.Restore, data, size)) RunTimeError(errno, place);
    return;
  }
  if (file.Behind != nullptr) {
    // errno as a failed write here would leave it, for whatever tells the stop.
    if (const int error = file.Behind->Error(); error != 0) RunTimeError(errno = error, place);
    file.Behind->Write(data, size);
    return;
  }
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(file.Descriptor, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RunTimeError(n < 0 ? errno : ENOSPC, place);
    at += n;
    size -= static_cast<uint32_t>(n);
  }
}

// The whole buffer, after the ones that must reach the disk first (each of them after
// its own, however little it holds).
void WriteOutBuffer(TextFile& file, const void* place) {
  TextFile* first = file.WrittenFirst;
  if (first != nullptr && first->Descriptor >= 0) WriteOutBuffer(*first, place);
  WriteOut(file, file.Buffer, file.Buffered, place);
  file.Buffered = 0;
}

void NulTerminated(const Text& name, char (&out)[TextCapacity + 1]) {
  std::memcpy(out, name.Chars, name.Length);
  out[name.Length] = 0;
}

} // namespace

void OpenTextFileForAppend(TextFile& file, const Text& name) {
  char path[TextCapacity + 1];
  NulTerminated(name, path);
  if (file.Descriptor >= 0) CloseTextFile(file);
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) RUNTIME_ERROR(errno);
  file.Descriptor = fd;
  file.Buffered = 0;
  struct stat info {};
  if (FilesWrittenBehind && fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    file.Behind = std::make_unique<WriteBehind>(fd, false);
  Register(&file);
}

void WriteTextFilesBehind() {
  FilesWrittenBehind = true;
}

void OpenTextFileForRestore(TextFile& file, RestoredFile& restore) {
  if (file.Descriptor >= 0) CloseTextFile(file);
  file.Descriptor = restore.New;
  file.Restore = &restore;
  file.Buffered = 0;
  Register(&file);
}

void WriteOutFullBuffer(TextFile& file) {
  WriteOutBuffer(file, __builtin_return_address(0));
}

void WriteFileText(TextFile& file, std::string_view text) {
  // A text is not split: with 65530 bytes buffered, 10 more would make 65540, over 65536, so the
  // buffer goes out first and the text starts at 0. The text itself must fit FileBufferSize.
  if (file.Buffered + text.size() > FileBufferSize)
    WriteOutBuffer(file, __builtin_return_address(0));
  std::memcpy(file.Buffer + file.Buffered, text.data(), text.size());
  file.Buffered += static_cast<uint32_t>(text.size());
}

uint32_t AppendWithLineEnds(TextFile& file, const uint8_t* bytes, uint32_t count) {
  uint32_t taken = 0;
  while (taken < count) {
    const void* cr = std::memchr(bytes + taken, '\r', count - taken);
    // Up to and with the next CR, or the rest.
    const uint32_t line =
        cr == nullptr
            ? count - taken
            : static_cast<uint32_t>(static_cast<const uint8_t*>(cr) - (bytes + taken)) + 1;
    const uint32_t written = cr == nullptr ? line : line + 1;
    const uint32_t room = BufferRoom(file);
    if (written > room) {
      // For "ab", CR, "c" and a room of 3, line is 3 and written 4, so only the 2 bytes before the
      // CR go in and 2 is returned.
      const uint32_t fits = std::min(cr == nullptr ? line : line - 1, room);
      AppendToBuffer(file, bytes + taken, fits);
      return taken + fits;
    }
    AppendToBuffer(file, bytes + taken, line);
    if (cr != nullptr) file.Buffer[file.Buffered++] = '\n';
    taken += line;
  }
  return taken;
}

void WriteFileText(TextFile& file, const Text& text) {
  WriteFileText(file, View(text));
}

namespace {
timespec LastFlush{};
}

void FlushOpenFiles() {
  clock_gettime(CLOCK_MONOTONIC_COARSE, &LastFlush);
  for (TextFile* file : OpenFiles) {
    if (file == nullptr) continue;
    if (file->Buffered > 0) WriteOutBuffer(*file, __builtin_return_address(0));
    if (file->Behind != nullptr) file->Behind->Push();
  }
}

void FlushOpenFilesWhenDue() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  // The nanosecond part may be negative: from 1.95 s to 2.06 s gives 1000 - 890 = 110 ms, which is
  // due.
  long elapsedMs =
      (now.tv_sec - LastFlush.tv_sec) * 1000 + (now.tv_nsec - LastFlush.tv_nsec) / 1000000;
  if (elapsedMs >= FlushIntervalMs) FlushOpenFiles();
}

void FlushTextFile(TextFile& file) {
  if (file.Descriptor < 0) return;
  if (file.Buffered > 0) WriteOutBuffer(file, __builtin_return_address(0));
  if (file.Behind != nullptr) file.Behind->Push();
}

void CloseTextFile(TextFile& file) {
  if (file.Descriptor < 0) return;
  FlushTextFile(file);
  if (file.Behind != nullptr) {
    const int error = file.Behind->Finish();
    file.Behind.reset();
    if (error != 0) RUNTIME_ERROR(errno = error);
  }
  Unregister(&file);
  int fd = file.Descriptor;
  file.Descriptor = -1;
  file.WrittenFirst = nullptr;
  // A restore's descriptor is the restore's to close.
  if (file.Restore != nullptr) {
    file.Restore = nullptr;
    return;
  }
  if (close(fd) != 0) RUNTIME_ERROR(errno);
}

void CutAfterLastLineEnd(TextFile& file) {
  struct stat info {};
  if (fstat(file.Descriptor, &info) != 0) RUNTIME_ERROR(errno);
  // A line is short: its end, or a whole file of one cut line, is among the last bytes.
  constexpr off_t LongestLine = 64;
  char tail[LongestLine];
  const off_t size = info.st_size;
  const off_t from = size > LongestLine ? size - LongestLine : 0;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", file.Descriptor);
  const int reader = open(path, O_RDONLY | O_CLOEXEC);
  if (reader < 0) RUNTIME_ERROR(errno);
  const ssize_t n = pread(reader, tail, static_cast<size_t>(size - from), from);
  close(reader);
  if (n < 0) RUNTIME_ERROR(errno);
  ssize_t end = n;
  while (end >= 2 && !(tail[end - 2] == '\r' && tail[end - 1] == '\n')) --end;
  if (end < 2) end = 0;
  // Nothing after the last line end, or what is there is no cut line (it holds an LF, or
  // no line end is near the end of a longer file): left as it is.
  if (end == n || std::memchr(tail + end, '\n', static_cast<size_t>(n - end)) != nullptr ||
      (end == 0 && from > 0))
    return;
  if (ftruncate(file.Descriptor, from + end) != 0) RUNTIME_ERROR(errno);
}

void CloseAndRemoveIfEmpty(TextFile& file) {
  if (file.Descriptor < 0) return;
  FlushTextFile(file);
  struct stat info {};
  if (fstat(file.Descriptor, &info) != 0) RUNTIME_ERROR(errno);
  // The name the file has now, as the system keeps it for the descriptor.
  char link[32], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.Descriptor);
  const ssize_t length = info.st_size == 0 ? readlink(link, path, sizeof path - 1) : -1;
  struct stat named {};
  if (length > 0) path[length] = 0;
  const bool same = length > 0 && stat(path, &named) == 0 && named.st_ino == info.st_ino &&
                    named.st_dev == info.st_dev;
  CloseTextFile(file);
  if (same && unlink(path) != 0 && errno != ENOENT) RUNTIME_ERROR(errno);
}

uint64_t TextFileLength(const TextFile& file) {
  struct stat info {};
  if (fstat(file.Descriptor, &info) != 0) RUNTIME_ERROR(errno);
  const uint64_t behind = file.Behind != nullptr ? file.Behind->Unwritten() : 0;
  return static_cast<uint64_t>(info.st_size) + behind + file.Buffered;
}

Text KeepFileAside(const Text& name) {
  char path[TextCapacity + 1];
  NulTerminated(name, path);
  for (unsigned n = 1;; ++n) {
    char suffix[16];
    const int length = std::snprintf(suffix, sizeof suffix, ".%u", n);
    if (name.Length + length > TextCapacity) RUNTIME_ERROR(ENAMETOOLONG);
    Text aside = name;
    Append(aside, std::string_view(suffix, static_cast<size_t>(length)));
    char asidePath[TextCapacity + 1];
    NulTerminated(aside, asidePath);
    if (renameat2(AT_FDCWD, path, AT_FDCWD, asidePath, RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) RUNTIME_ERROR(errno);
  }
}

bool OpenByteFile(ByteFile& file, const Text& name) {
  char path[TextCapacity + 1];
  NulTerminated(name, path);
  // Without O_NONBLOCK the opening of a pipe would wait for a writer.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  file.Descriptor = fd;
  file.Length = file.Position = 0;
  file.Unread = static_cast<uint64_t>(info.st_size);
  return true;
}

bool ByteFileAtEnd(ByteFile& file) {
  if (file.Position < file.Length) return false;
  // Never more than Unread, so bytes added after the opening stay out. A file of 65536 + 17 bytes,
  // read without short reads, gives 65536, then 17, then the end without another read.
  const size_t wanted = file.Unread < FileBufferSize ? file.Unread : FileBufferSize;
  if (wanted == 0) return true;
  for (;;) {
    ssize_t n = read(file.Descriptor, file.Buffer, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RUNTIME_ERROR(errno);
    file.Length = static_cast<uint32_t>(n);
    file.Position = 0;
    file.Unread = n == 0 ? 0 : file.Unread - static_cast<uint64_t>(n); // cut short: ends
    return n == 0;
  }
}

void CloseByteFile(ByteFile& file) {
  if (file.Descriptor < 0) return;
  close(file.Descriptor);
  file.Descriptor = -1;
}
