// The batch decode of a recorded pass: the dump's bytes go one by one through the same
// DecodeByte as the interactive replay, with the telemetry view on and no page pause,
// writing the captures asked for; pages, frames and escape errors are read from the
// program-wide state after (or, for frame headers, just before) each byte.
#pragma once

#include <string>
#include <vector>

constexpr int ExitDone = 0;
constexpr int ExitWriteFailed = 1; // a capture, the table or the chart could not be written
// The dump is missing or unreadable; also bad usage, and an output that is the dump or
// another output of the run.
constexpr int ExitDumpUnreadable = 2;

struct DecodeOptions {
  std::string DumpPath;
  std::string OutDir;     // where the captures go; empty: beside the dump
  bool Asc = false;       // BASE.ASC, the monitor text
  bool Tlm = false;       // BASE.TLM, the telemetry pages
  bool Wod = false;       // BASE.WOD, the whole-orbit data
  bool Stats = false;     // the summary on stdout
  bool KeepGoing = false; // decode on past a foreign telemetry frame
  std::string CsvPath;    // the page table; empty: none
  std::string ChartPath;  // the SVG chart; empty: none
  std::vector<int> ChartChannels;
};

// The captures' base name: the dump's folder (or OutDir) and its file name up to the
// first dot, as the program cuts a typed name. Empty when the file name has no stem.
std::string CaptureBaseFor(const std::string& dumpPath, const std::string& outDir);

// Runs the whole decode; the exit code. Expects InitPlatform to have run.
int RunDecode(const DecodeOptions& options);
// Ends the program with the code through the exit chain, as a normal end.
[[noreturn]] void EndDecode(int code);
