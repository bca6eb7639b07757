// SPDX-License-Identifier: GPL-3.0-or-later
// Text: truncation at 255, slices counted from 1, the search, the trims and upper case.
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <string>

// Checks Text at its edges: filled past capacity, sliced at and beyond its last character, and
// trimmed down to nothing. The trims run from a table through a function pointer, and the blank
// trims are compared with their view forms on the same input.
TEST(Text, TruncatesAt255AndSlicesFromOne) {
  Text t;
  Assign(t, std::string(300, 'x'));
  EXPECT_EQ(t.Length, 255);
  // A Length of 255 must stay put: one more would wrap its uint8_t to 0.
  AppendChar(t, 'y');
  EXPECT_EQ(t.Length, 255);
  Text abc = MakeText("ABCDEFGH");
  // Position 7 of 8 leaves two characters, so a count of 6 is cut to 2.
  EXPECT_EQ(View(CopySlice(abc, 7, 6)), "GH");
  EXPECT_EQ(View(CopySlice(abc, 9, 6)), "");
  EXPECT_EQ(FindText(abc, MakeText("CD")), 3);
  EXPECT_EQ(FindText(abc, MakeText("")), 0);
}

TEST(Text, TrimsAndUpperCase) {
  struct Case {
    const char* Name;
    void (*Trim)(Text&);
    const char* In;
    const char* Out;
  } cases[] = {
      {"line ends CR LF", TrimLineEnds, "abc \r\n", "abc "},
      {"line ends only two", TrimLineEnds, "a\r\n\r\n", "a\r\n"},
      {"line ends LF CR", TrimLineEnds, "a\n\r", "a"},
      {"line ends empty", TrimLineEnds, "", ""},
      {"trailing blanks", TrimTrailingBlanks, " VESKA ", " VESKA"},
      {"trailing blanks only", TrimTrailingBlanks, "   ", ""},
      {"leading blanks", TrimLeadingBlanks, "  COM1 ", "COM1 "},
      {"leading blanks only", TrimLeadingBlanks, "    ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Text t = MakeText(c.In);
    c.Trim(t);
    EXPECT_EQ(View(t), c.Out);
    // The view forms cut the same blanks.
    std::string_view view = c.In;
    if (c.Trim == TrimTrailingBlanks) {
      EXPECT_EQ(WithoutTrailingBlanks(view), c.Out);
    }
    if (c.Trim == TrimLeadingBlanks) {
      EXPECT_EQ(WithoutLeadingBlanks(view), c.Out);
    }
  }
  // The byte 0xE9 lies outside a..z and must pass unchanged.
  EXPECT_EQ(View(UpperCase(MakeText("exit 9,.\xe9"))), "EXIT 9,.\xe9");
}
