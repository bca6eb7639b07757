// The batch tool's own output files (CSV table, SVG chart): written under a temporary
// name beside the target and renamed over it only when complete, so a failed or
// interrupted run never leaves a half-written table or chart behind.
#pragma once

#include <cstdio>
#include <string>

struct ReportFile {
  std::string Path;            // the file asked for
  std::string TempPath;        // Path + ".XXXXXX" while it is being written; empty otherwise
  std::FILE* Stream = nullptr; // open on TempPath while writing
};

// Creates the temporary file; false (errno set) when the directory does not take it.
bool OpenReportFile(ReportFile& file, const std::string& path);
// Flushes, closes and renames over Path; on any failure the temporary file is removed,
// errno tells why, and the result is false.
bool CommitReportFile(ReportFile& file);
// Closes and removes the temporary file, if any; safe from the exit chain.
void DiscardReportFile(ReportFile& file);
