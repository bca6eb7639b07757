// SPDX-License-Identifier: GPL-3.0-or-later
// The page table's cells: received text quoted, never read as a spreadsheet formula.
#include "pass/page_table.h"

#include <gtest/gtest.h>

TEST(PageTable, ReceivedTextIsQuotedAndNeverAFormula) {
  struct Case {
    const char* Name;
    std::string In;
    std::string Out;
  } cases[] = {
      {"plain", "PHT: 20/12/26", "PHT: 20/12/26"},
      {"comma and quote", "a,\"b\"", "\"a,\"\"b\"\"\""},
      {"line end", "a\r\n", "\"a\r\n\""},
      {"formula", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"plus", "+1", "'+1"},
      {"minus", "-1", "'-1"},
      {"at", "@SUM(A1)", "'@SUM(A1)"},
      {"formula after blanks", "  =1+1", "'  =1+1"},
      {"minus after a blank", " -1", "' -1"},
      {"formula after a blank and a tab", " \t=1+1", "' \t=1+1"},
      {"NUL first", std::string("\0=1", 3), std::string("'\0=1", 4)},
      {"tab first", "\t1", "'\t1"},
      {"blanks only", "   ", "   "},
      {"minus inside", "PHT -1", "PHT -1"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReceivedTextField(c.In), c.Out);
  }
}

// A field is quoted when it holds a comma, a quote or a line-end character of either kind:
// a reader would otherwise split the row at a bare LF or CR.
TEST(PageTable, FieldsWithSeparatorsAreQuoted) {
  struct Case {
    const char* Name;
    std::string In;
    std::string Out;
  } cases[] = {
      {"plain", "Bat V [V]", "Bat V [V]"}, {"comma", "a,b", "\"a,b\""},
      {"quote", "a\"b", "\"a\"\"b\""},     {"bare LF", "a\nb", "\"a\nb\""},
      {"bare CR", "a\rb", "\"a\rb\""},     {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CsvField(c.In), c.Out);
  }
}
