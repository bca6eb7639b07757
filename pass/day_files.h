// SPDX-License-Identifier: GPL-3.0-or-later
// The day's set of files under the output folder, named by the UTC day: DAY.RAW (every
// byte received) with DAY.TIM (the receive time of each monitor line) are the record;
// DAY.ASC, DAY.TLM, DAY.WOD as the program's captures are written, DAY.CSV with --csv and
// DAY.JSONL with --jsonl are derived from it. Opening a set decodes what its record holds,
// the decoder reset first, and brings each derived file to what that decode writes (as
// orvanex-decode writes it, less what only the end of a dump adds: the .WOD's closing line,
// an open frame's JSON line), so the decoder and every numbering go on from the record.
// The record reaches the disk before what is derived from it: the .TIM, then the .RAW,
// then the rest.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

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
  TextFile JsonlFile;      // open while a set is open and Jsonl is on
  std::FILE* JsonlStream = nullptr; // the JSON Lines writer's stream into JsonlFile
};
extern DayFilesRecord DayFiles;

// What opening a set found, for the station to tell.
struct DaySetOpening {
  uint64_t RecordBytes = 0;       // of the .RAW decoded
  double Seconds = 0;             // the decode and the comparison took
  std::string Rewritten;          // the derived files brought to the decode, as ".WOD, .JSONL"
  std::vector<std::string> Notes; // what was done with the .TIM, a line each
};

// "2026-12-21" for any moment of that UTC day.
std::string DayNameOf(time_t moment);
// UTC days since 1970-01-01.
long DayNumberOf(time_t moment);

// Opens the set of the day of moment from its record, then appends to it; false (errno
// set, failedName the file) when one cannot be read or written. Expects no set open.
bool OpenDayFiles(time_t moment, DaySetOpening& opening, std::string& failedName);
// Finishes the open set as a capture is finished: the .WOD closing line, the last frame's
// JSON line, all written out, a .TLM without pages removed. A failed write stops the
// program (the run-time error stop).
void CloseDayFiles();
// Every event of the decoder: DAY.JSONL's objects and a DAY.CSV row for each page.
void TakeDayFilesEvent(const DecoderEvent& event);
