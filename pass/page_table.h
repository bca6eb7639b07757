// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV table of a pass: one row per telemetry page in arrival order (page number,
// the TIME text of its header as AirText gives it, the 61 readings as the page shows
// them, the two derived currents), under a header row naming each column once ("22 Bat 1
// V [V]"). With several dumps a first column names the dump of each row. RFC 4180: CR LF,
// quoted fields; UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "pass/report_file.h"

struct PageTableRecord {
  ReportFile File;             // the table being written
  unsigned long Rows = 0;      // page rows written so far
  bool DumpColumn = false;     // rows begin with the dump's name
  std::string Dump;            // the name of the dump being decoded, for that column
  bool ReceivedColumn = false; // a Received (UTC) column after Page: receive times are known
};
extern PageTableRecord PageTable;

// A field as RFC 4180 wants it: quoted, with quotes doubled, when it holds a comma, a
// quote, CR or LF; as it is otherwise.
std::string CsvField(std::string_view text);
// A received text as a field, never read as a formula by a spreadsheet.
std::string ReceivedTextField(std::string_view text);
// The header row, CR LF included; with the Dump column first and the Received (UTC)
// column after Page when asked.
std::string PageTableHeaderRow(bool dumpColumn, bool receivedColumn = false);
// The row of the page just shown (ChannelTexts, TimeText, the derived currents), after
// the dump's name when one is given; received: the moment of the page's TLM frame (empty
// when unknown), when the column is there.
std::string PageTableRow(const std::string* dump, unsigned long pageNumber,
                         const std::string* received = nullptr);

// Opens the table's temporary file (stdout for "-") and writes the header row; false
// with errno set.
bool OpenPageTable(const std::string& path, bool dumpColumn, bool receivedColumn = false);
// Appends the row of the page just shown; received as for PageTableRow.
void AddPageTableRow(unsigned long pageNumber, std::string_view received = {});
// Renames the finished table into place; false with errno set (nothing left behind).
bool FinishPageTable();
