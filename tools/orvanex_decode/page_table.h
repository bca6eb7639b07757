// The CSV table of a pass: one row per telemetry page in arrival order (page number,
// the TIME text of its header, the 61 readings as the page shows them, the two derived
// currents), under a header row of labels and units. RFC 4180: CR LF, quoted fields.
#pragma once

#include <string>
#include <string_view>

#include "report_file.h"

struct PageTableRecord {
  ReportFile File;        // the table being written
  unsigned long Rows = 0; // page rows written so far
};
extern PageTableRecord PageTable;

// A field as RFC 4180 wants it: quoted, with quotes doubled, when it holds a comma, a
// quote, CR or LF; as it is otherwise.
std::string CsvField(std::string_view text);
// A received text as a field, never read as a formula by a spreadsheet.
std::string ReceivedTextField(std::string_view text);
// The header row, CR LF included.
std::string PageTableHeaderRow();
// The row of the page just shown (ChannelTexts, TimeText, the derived currents).
std::string PageTableRow(unsigned long pageNumber);

// Opens the table's temporary file and writes the header row; false with errno set.
bool OpenPageTable(const std::string& path);
// Appends the row of the page just shown.
void AddPageTableRow(unsigned long pageNumber);
// Renames the finished table into place; false with errno set (nothing left behind).
bool FinishPageTable();
