// The day's set of files under the output folder, named by the UTC day: DAY.RAW (every
// byte received) with DAY.TIM (the receive time of each monitor line), DAY.ASC, DAY.TLM,
// DAY.WOD as the program's captures are written, DAY.CSV with --csv and DAY.JSONL with
// --jsonl. Each set is the decode of that day's .RAW alone: the decoder starts afresh with
// the set, so orvanex-decode makes the same files from the day's .RAW and .TIM.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/dos/text_file.h"
#include "state/decoder_events.h"

constexpr long SecondsPerDay = 86400;

struct DayFilesRecord {
  std::string Folder;      // with its trailing slash
  bool Csv = false;        // DAY.CSV is written
  long Day = -1;           // UTC days since 1970-01-01 of the open set; -1 while none is open
  std::string Base;        // Folder + "YYYY-MM-DD"
  TextFile CsvFile;        // open while a set is open and Csv is on
  unsigned long Pages = 0; // rows in DAY.CSV so far, the next page's number less one
  bool Jsonl = false;      // DAY.JSONL is written
  std::FILE* JsonlFile = nullptr; // open while a set is open and Jsonl is on
};
extern DayFilesRecord DayFiles;

// "2026-12-21" for any moment of that UTC day.
std::string DayNameOf(time_t moment);
// UTC days since 1970-01-01.
long DayNumberOf(time_t moment);

// Opens the set of the day of moment, appending to files that exist; false (errno set,
// failedName the file) when one cannot be opened for writing.
bool OpenDayFiles(time_t moment, std::string& failedName);
// Finishes the open set as a capture is finished: the .WOD closing line, the last frame's
// JSON line, all written out. False (errno set) when DAY.JSONL could not be written; the
// other files stop the program at a failed write by themselves.
bool CloseDayFiles();
// Writes out what DAY.JSONL holds; false (errno set) when the disk does not take it.
bool FlushDayJsonl();
// Closes the files and opens them again by name (after a rotation, new ones are made);
// false as OpenDayFiles.
bool ReopenDayFiles(std::string& failedName);
// Every event of the decoder: DAY.JSONL's objects and a DAY.CSV row for each page.
void TakeDayFilesEvent(const DecoderEvent& event);
// Data records of a CSV text (CR LF rows, quoted fields may hold line ends), its header row
// included.
unsigned long CsvRecordCount(std::string_view csv);
