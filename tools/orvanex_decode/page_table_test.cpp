/*
 * Table-driven check of ReceivedTextField: the formula case pins the apostrophe inside the quotes,
 * so the text is guarded first and quoted after.
 */
#include "tools/orvanex_decode/page_table.h"

#include <gtest/gtest.h>

TEST(PageTable, ReceivedTextIsQuotedAndNeverAFormula) {
  struct Case {
    const char* Name;
    const char* In;
    const char* Out;
  } cases[] = {
      {"plain", "PHT: 20/12/26", "PHT: 20/12/26"},
      {"comma and quote", "a,\"b\"", "\"a,\"\"b\"\"\""},
      {"line end", "a\r\n", "\"a\r\n\""},
      {"formula", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"plus", "+1", "'+1"},
      {"minus", "-1", "'-1"},
      {"at", "@SUM(A1)", "'@SUM(A1)"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The result is a std::string, so this compares characters, not pointers; +1 must give '+1,
    // unquoted.
    EXPECT_EQ(ReceivedTextField(c.In), c.Out);
  }
}
