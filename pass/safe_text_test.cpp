// Text from the air made safe to print: printable ASCII as it is, the rest as escapes.
#include "pass/safe_text.h"

#include <gtest/gtest.h>

TEST(SafeText, OnlyPrintableAsciiPassesAsItIs) {
  struct Case {
    const char* Name;
    std::string In;
    const char* Out;
  } cases[] = {
      {"call", "G4TST-1", "G4TST-1"},
      {"window title", "\x1b]0;X\a", "\\x1b]0;X\\x07"},
      {"reset",
       "\x1b"
       "c",
       "\\x1bc"},
      {"C1 and high bytes", "\x90\x9b\x80\xff", "\\x90\\x9b\\x80\\xff"},
      {"NUL and DEL", std::string("A\0B\x7f", 4), "A\\x00B\\x7f"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SafeText(c.In), c.Out);
  }
}
