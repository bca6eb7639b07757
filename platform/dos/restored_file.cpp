// SPDX-License-Identifier: GPL-3.0-or-later
// Comparing a run's bytes with a file, and rewriting it from where they part.
#include "platform/dos/restored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

bool WriteAll(int fd, const uint8_t* data, uint64_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

// The old file's first count bytes into the new form.
bool CopyOldStart(RestoredFile& r, uint64_t count) {
  for (uint64_t at = 0; at < count;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof r.Chunk, count - at));
    ssize_t n = pread(r.Old, r.Chunk, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO; // shorter than it was
      return false;
    }
    if (!WriteAll(r.New, r.Chunk, static_cast<uint64_t>(n))) return false;
    at += static_cast<uint64_t>(n);
  }
  return true;
}

// From here on the run's bytes make a new form: the equal part first.
bool Part(RestoredFile& r, uint64_t equal) {
  r.Parted = true;
  return CopyOldStart(r, equal);
}

} // namespace

bool StartRestoredFile(RestoredFile& r, const std::string& path) {
  DropRestoredFile(r);
  r.Path = path;
  r.NewPath = path + ".new";
  r.Written = r.OldLength = 0;
  r.Parted = false;
  r.Old = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (r.Old >= 0 && fstat(r.Old, &info) == 0 && S_ISREG(info.st_mode)) {
    r.OldLength = static_cast<uint64_t>(info.st_size);
  } else if (r.Old >= 0) {
    close(r.Old);
    r.Old = -1;
    errno = EISDIR;
    return false;
  }
  // A NAME.new left by a run that was stopped is this run's to replace.
  r.New = open(r.NewPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return r.New >= 0;
}

bool WriteRestoredBytes(RestoredFile& r, const void* data, uint64_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0 && !r.Parted) {
    const uint64_t left = r.OldLength > r.Written ? r.OldLength - r.Written : 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>({sizeof r.Chunk, size, left}));
    if (want == 0) {
      if (!Part(r, r.Written)) return false; // the run goes past the old end
      break;
    }
    ssize_t n = pread(r.Old, r.Chunk, want, static_cast<off_t>(r.Written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    const size_t got = static_cast<size_t>(n);
    const size_t same =
        static_cast<size_t>(std::mismatch(bytes, bytes + got, r.Chunk).first - bytes);
    r.Written += same;
    bytes += same;
    size -= same;
    if (same < got && !Part(r, r.Written)) return false;
  }
  if (size == 0) return true;
  if (!WriteAll(r.New, bytes, size)) return false;
  r.Written += size;
  return true;
}

bool FinishRestoredFile(RestoredFile& r, bool absentWhenEmpty, RestoredEnd& end) {
  end = RestoredEnd::Kept;
  const bool existed = r.Old >= 0;
  if (absentWhenEmpty && r.Written == 0) {
    DropRestoredFile(r);
    if (!existed) return true;
    end = RestoredEnd::Removed;
    return unlink(r.Path.c_str()) == 0 || errno == ENOENT;
  }
  if (!r.Parted && existed && r.Written == r.OldLength) {
    DropRestoredFile(r);
    return true;
  }
  // The old file ends after the run's bytes (or there was none): what was equal is all.
  if (!r.Parted && !Part(r, r.Written)) {
    DropRestoredFile(r);
    return false;
  }
  end = RestoredEnd::Rewritten;
  if (fdatasync(r.New) != 0 || close(r.New) != 0) {
    r.New = -1;
    DropRestoredFile(r);
    return false;
  }
  r.New = -1;
  if (rename(r.NewPath.c_str(), r.Path.c_str()) != 0) {
    DropRestoredFile(r);
    return false;
  }
  DropRestoredFile(r);
  return true;
}

void DropRestoredFile(RestoredFile& r) {
  const int error = errno;
  if (r.Old >= 0) close(r.Old);
  r.Old = -1;
  if (r.New >= 0) {
    close(r.New);
    unlink(r.NewPath.c_str());
  }
  r.New = -1;
  errno = error;
}
