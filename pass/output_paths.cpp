// SPDX-License-Identifier: GPL-3.0-or-later
// Output identities by device and inode, and link targets, for the batch tool's checks.
#include "pass/output_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

namespace {

constexpr int MostLinks = 40; // as the kernel allows in one lookup

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

OutputIdentity IdentityOfPath(const std::string& path) {
  OutputIdentity id;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    id.Device = info.st_dev;
    id.Inode = info.st_ino;
    return id;
  }
  std::string target = PathBehindLinks(path); // a dangling link is created at its target
  id.Name = NameOf(target);
  if (stat(FolderOf(target).c_str(), &info) == 0) {
    id.Device = info.st_dev;
    id.Inode = info.st_ino;
  } else {
    id.Name = target; // a folder that is not there: the open fails later with its reason
  }
  return id;
}

OutputIdentity IdentityOfDescriptor(int fd) {
  OutputIdentity id;
  struct stat info {};
  if (fstat(fd, &info) == 0) {
    id.Device = info.st_dev;
    id.Inode = info.st_ino;
  }
  return id;
}

bool operator<(const OutputIdentity& a, const OutputIdentity& b) {
  return std::tie(a.Device, a.Inode, a.Name) < std::tie(b.Device, b.Inode, b.Name);
}

std::string PathBehindLinks(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < MostLinks; ++hop) {
    struct stat info {};
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    ssize_t n = readlink(at.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return at;
    target.resize(static_cast<size_t>(n));
    at = target.front() == '/' ? target : FolderOf(at) + "/" + target;
  }
  return at;
}
