// SPDX-License-Identifier: GPL-3.0-or-later
// Where an output path lands, so that no output of a run replaces its dump or another of
// its outputs: the file the path names after following links, or, for a path that does
// not exist yet, its folder and name.
#pragma once

#include <sys/types.h>

#include <string>

struct OutputIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;  // of the file, or of its folder while the file does not exist
  std::string Name; // the file name in that folder while the file does not exist
};

OutputIdentity IdentityOfPath(const std::string& path);
// The identity of an open descriptor (the dump).
OutputIdentity IdentityOfDescriptor(int fd);
// An order on identities, for a map of every input and output of a run: two paths that
// land on the same file are equal in it.
bool operator<(const OutputIdentity& a, const OutputIdentity& b);

// The path with its symbolic links followed, so that a link's target is written and the
// link stays; the path itself when it is no link. Dangling links are followed too.
std::string PathBehindLinks(const std::string& path);
