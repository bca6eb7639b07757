// SPDX-License-Identifier: GPL-3.0-or-later
// The batch tool's own output files (CSV table, SVG chart). A regular file (or a new one)
// is written under a temporary name beside it and renamed over it only when complete, so
// a failed or interrupted run never leaves a half-written table or chart behind; a link
// is followed and its target written, the link staying; a FIFO or a device is written in
// place, never replaced by a file. The name "-" is standard output, written as the rows
// come.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/dos/write_behind.h"

constexpr const char* StandardOutputName = "-";

struct ReportFile {
  std::string Path;            // the file written: the path asked for, its links followed
  std::string TempPath;        // Path + ".XXXXXX" while it is being written; empty otherwise
  std::FILE* Stream = nullptr; // open on TempPath (or on Path itself) while writing
  bool InPlace = false;        // a FIFO or a device, written directly
  int Descriptor = -1;         // of TempPath or Path while open; -1 for standard output
  // The temporary file's writer of its own: Stream's bytes go to it in large pieces, and
  // the kernel writes them out as they come, so that the sync before the rename is short.
  std::unique_ptr<WriteBehind> Behind;
};

// Creates the temporary file, or opens the FIFO or device (takes stdout for "-"); false (errno set)
// when that cannot be done.
bool OpenReportFile(ReportFile& file, const std::string& path);
// Flushes, closes and renames over Path; on any failure the temporary file is removed,
// errno tells why, and the result is false.
bool CommitReportFile(ReportFile& file);
// Closes and removes the temporary file, if any; safe from the exit chain.
void DiscardReportFile(ReportFile& file);
