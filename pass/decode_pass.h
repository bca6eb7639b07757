// SPDX-License-Identifier: GPL-3.0-or-later
// The batch decode of a recorded pass: the dump's bytes go one by one through the same
// DecodeByte as the interactive replay, with the telemetry view on and no page pause,
// writing the captures asked for; pages, frames and escape errors are read from the
// program-wide state after (or, for frame headers, just before) each byte.
#pragma once

#include <string>
#include <vector>

#include "pass/sids_form.h"

constexpr int ExitDone = 0;
constexpr int ExitWriteFailed = 1; // a capture, the table or the chart could not be written
// The dump is missing or unreadable; also bad usage, and an output that is the dump or
// another output of the run.
constexpr int ExitDumpUnreadable = 2;
// Stopped while submitted frames still waited for the server: they stay in the spool.
constexpr int ExitFramesWaiting = 3;

struct DecodeOptions {
  std::vector<std::string> DumpPaths; // in the order given; "-" is standard input
  std::string OutDir;                 // where the captures go; empty: beside each dump
  bool Asc = false;                   // BASE.ASC, the monitor text
  bool Tlm = false;                   // BASE.TLM, the telemetry pages
  bool Wod = false;                   // BASE.WOD, the whole-orbit data
  bool Stats = false;                 // the summary on stdout
  bool StopAtForeign = false;         // stop at a foreign telemetry frame, as the replay does
  std::string CsvPath;                // the page table ("-": stdout); empty: none
  std::string ChartPath;              // the SVG chart ("-": stdout); empty: none
  std::string TimesPath; // the receive times of the one dump; empty: the .TIM beside each
  std::string JsonlPath; // JSON Lines of frames, pages, WOD records, escape errors ("-": stdout)
  std::vector<int> ChartChannels;
  SidsSettings Sids; // the frames from VESKA to a SiDS server; Url empty: none
};

// The dump name that stands for standard input.
constexpr const char* StandardInputName = "-";

// The captures' base name: the dump's folder (or OutDir) and its file name up to the
// first dot, as the program cuts a typed name. Empty when the file name has no stem.
std::string CaptureBaseFor(const std::string& dumpPath, const std::string& outDir);

// Creates the folder and any missing parents, as mkdir -p; false with errno set.
bool MakeFolders(const std::string& path);

// Runs the whole decode, one dump after the other; the exit code. Expects InitPlatform
// to have run.
int RunDecode(const DecodeOptions& options);
// Ends the program with the code through the exit chain, as a normal end.
[[noreturn]] void EndDecode(int code);
