// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry page byte for byte on the headless console and in a real .TLM file, the
// TIME header in its odd forms, the replay pause, and the stop on a failing log.
#include "telemetry/telemetry_page.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "state/capture_set.h"
#include "state/end_of_mode.h"
#include "state/mode_flags.h"
#include "telemetry/reference_channels_test.h"

namespace {

// The shell's end of mode stands in as a count: the page's Esc must run it.
int EndModeRuns = 0;
// Put into EndModeSlot by the replay test. The page reaches it through EndMode, so a count of 1
// shows that one Esc ended the mode once.
void CountEndMode() {
  ++EndModeRuns;
}

using Frame = int16_t[ChannelCount];

// Fills on the left and never cuts: "9.802" at width 7 becomes "  9.802", while "1234.568" stays
// whole, as FormatReading leaves it.
std::string Padded(std::string text, size_t width, char fill = ' ') {
  if (text.size() < width) text.insert(0, width - text.size(), fill);
  return text;
}

// ScreenRowText gives a row over the full screen width, so the expected text must be as wide. The
// fill character says what the page left behind it: a blank where the row was cleared, or the old
// screen's glyph.
std::string FilledRight(std::string text, size_t width, char fill = ' ') {
  if (text.size() < width) text.append(width - text.size(), fill);
  return text;
}

std::string Str(const Text& text) {
  return std::string(View(text));
}

// The 23 page lines built from the reference table alone: each channel's cell at its page
// place, its text the exact value rounded and blank-filled to 7 characters.
std::vector<std::string> ExpectedPage(const Frame& raw, const std::string& time) {
  // Element 0 is the header, so screen row r is compared with element r - 1.
  std::vector<std::string> lines{"   VESKA " + time};
  for (int line = 2; line <= 22; ++line) {
    std::string text;
    for (int column = 1; column <= 3; ++column)
      for (int k = 0; k < ChannelCount; ++k) {
        // Each place is looked up in the reference table instead of being computed as line - 2,
        // line + 19 and line + 39. A slip in the page writer's index arithmetic therefore cannot
        // repeat itself in the expectation.
        const ReferenceChannel& c = ReferenceChannels[k];
        if (c.PageColumn == column && c.PageLine == line)
          text += c.Label + Padded(RoundedText(ExactReading(k, raw[k])), 7) + c.Unit;
      }
    lines.push_back(text);
  }
  // The two currents stand in the footer without leading blanks, because the page writes them with
  // ReadingNumberText and not with FormatReading.
  lines.push_back("Bat Ch Cur = " + RoundedText(ExactBatteryChargeCurrent(raw)) +
                  " Total Array C = " + RoundedText(ExactTotalArrayCurrent(raw)) +
                  " Ifb = N/A I+10V = N/A      ");
  return lines;
}

// The log's copy of a page ends with one more line end than the console's: ShowTelemetryFrame adds
// an empty line after the footer. 23 page lines thus give 24 CR LF pairs.
std::string LogOf(const std::vector<std::string>& page) {
  std::string out;
  for (const std::string& line : page) out += line + "\r\n";
  return out + "\r\n";
}

// Read in binary so that CR LF is compared as the two bytes on disk. A file that cannot be opened
// gives an empty string, which no expected log equals.
std::string FileContent(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TelemetryPage : public ::testing::Test {
protected:
  void SetUp() override {
    InitHeadlessConsole();
    SetWindow(1, 1, ScreenColumns, ScreenRows - 1); // the telemetry window
    TelemetryView = true;
    ReplayActive = false;
    ReplayAbort = false;
    CaptureSet.TlmOn = false;
    Clear(TimeText);
    char pattern[] = "/tmp/orvanex-tlm-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    LogPath = Dir / "PASS.TLM";
    Assign(CaptureSet.TlmFileName, LogPath.string());
  }
  void TearDown() override {
    CaptureSet.TlmOn = false;
    ReplayActive = false;
    std::filesystem::remove_all(Dir);
  }
  void Show(const Frame& raw, std::string_view time) {
    for (int k = 0; k < ChannelCount; ++k) RawChannels[k] = raw[k];
    Assign(TimeText, time);
    ShowTelemetryFrame();
  }
  // The page of raw at noon, on a fresh screen and into a fresh log.
  void ShowLoggedOnFreshScreen(const Frame& raw) {
    InitHeadlessConsole();
    SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
    std::filesystem::remove(LogPath);
    CaptureSet.TlmOn = true;
    Show(raw, "12:00:00 UTC\r\n");
  }
  std::filesystem::path Dir, LogPath;
};

struct FrameCase {
  const char* Name;
  Frame Raw;
};

std::vector<FrameCase> Frames() {
  std::vector<FrameCase> frames(3);
  frames[0].Name = "all 0";
  frames[1].Name = "all 255";
  frames[2].Name = "mixed";
  for (int k = 0; k < ChannelCount; ++k) {
    frames[0].Raw[k] = 0;
    frames[1].Raw[k] = 255;
    // 53 is odd, so no two channels get the same byte: channel 0 has 17, channel 1 has 70, channel
    // 5 has 282 % 256 = 26. Two swapped cells would therefore get different raw bytes.
    frames[2].Raw[k] = static_cast<int16_t>((k * 53 + 17) % 256);
  }
  return frames;
}

TEST_F(TelemetryPage, ConsoleAndLogHoldThePageLineForLine) {
  for (const FrameCase& f : Frames()) {
    SCOPED_TRACE(f.Name);
    ShowLoggedOnFreshScreen(f.Raw);
    std::vector<std::string> page = ExpectedPage(f.Raw, "12:00:00 UTC");
    ASSERT_EQ(page.size(), 23u);
    for (int row = 1; row <= 23; ++row) {
      SCOPED_TRACE("row " + std::to_string(row));
      if (row >= 2 && row <= 21) {
        EXPECT_EQ(page[row - 1].size(), 78u);
      }
      EXPECT_EQ(Str(ScreenRowText(row)), FilledRight(page[row - 1], ScreenColumns));
    }
    EXPECT_EQ(CursorRowInWindow(), 24);
    EXPECT_EQ(CursorColumnInWindow(), 1);
    EXPECT_EQ(FileContent(LogPath), LogOf(page));
    EXPECT_FALSE(IsOpen(TlmPageFile.File));
  }
}

// A view elsewhere takes the page as text, line for line as the log has it; the screen,
// its cursor and the log are as the page left them.
TEST_F(TelemetryPage, TheTextCopyHoldsThePageAndLeavesScreenAndLogAlone) {
  for (const FrameCase& f : Frames()) {
    SCOPED_TRACE(f.Name);
    ShowLoggedOnFreshScreen(f.Raw);
    std::vector<std::string> screen;
    for (int row = 1; row <= ScreenRows; ++row) screen.push_back(Str(ScreenRowText(row)));
    const std::string log = FileContent(LogPath);
    FormTelemetryPageText();
    const std::string page = LogOf(ExpectedPage(f.Raw, "12:00:00 UTC"));
    EXPECT_EQ(std::string(PageText.Chars, PageText.Length), page.substr(0, page.size() - 2));
    for (int row = 1; row <= ScreenRows; ++row) EXPECT_EQ(Str(ScreenRowText(row)), screen[row - 1]);
    EXPECT_EQ(CursorRowInWindow(), 24);
    EXPECT_EQ(CursorColumnInWindow(), 1);
    EXPECT_EQ(FileContent(LogPath), log);
    EXPECT_EQ(TlmPageFile.Destination, PageDestination::LogFile);
  }
}

TEST_F(TelemetryPage, AllZeroAndAll255PagesShowTheirNotedTexts) {
  Frame zero{}, full;
  for (int16_t& raw : full) raw = 255;
  Show(zero, "");
  EXPECT_EQ(Str(ChannelTexts[0]), "  9.802");
  EXPECT_EQ(Str(ChannelTexts[20]), " 93.240");
  EXPECT_EQ(Str(ChannelTexts[1]), "  0.000");
  EXPECT_EQ(Str(ChannelTexts[38]), " -0.016");
  const std::string footer =
      "Bat Ch Cur = -0.031 Total Array C = 0.008 Ifb = N/A I+10V = N/A      ";
  // 13 + 6 + 17 + 5 + 28 characters. The length is checked apart because FilledRight would hide
  // trailing blanks missing from the literal.
  EXPECT_EQ(footer.size(), 69u);
  EXPECT_EQ(Str(ScreenRowText(23)), FilledRight(footer, ScreenColumns));
  // Row 2 shows channels 0, 21 and 41; channel 20 stands alone on row 22.
  EXPECT_EQ(Str(ScreenRowText(2)), FilledRight("Rx D DISC         9.802 K "
                                               "+X (RX) Temp     93.240 D "
                                               "+Y Array Cur      0.001 A ",
                                               ScreenColumns));
  EXPECT_EQ(Str(ScreenRowText(22)), FilledRight("Rx Temp          93.240 D ", ScreenColumns));

  // The second page must form its texts anew: ShowTelemetryFrame marks them as due after
  // calibrating, otherwise FormChannelTexts would leave those of the zero frame.
  Show(full, "");
  EXPECT_EQ(Str(ChannelTexts[1]), "255.000");
  EXPECT_EQ(Str(ChannelTexts[34]), "274.501");
  EXPECT_EQ(Str(ChannelTexts[47]), "-49.790");
  EXPECT_EQ(Str(ChannelTexts[0]), "-12.584");
  EXPECT_EQ(Str(ChannelTexts[6]), "-11.439");
  EXPECT_EQ(Str(ChannelTexts[10]), "  7.778");
}

TEST_F(TelemetryPage, ReadingTexts) {
  struct Case {
    const char* Name;
    Reading Value; // ten-millionths
    const char* Number;
    const char* Formatted;
  };
  // Half a thousandth is 5000 counts. 4999 + 5000 = 9999 gives 0 thousandths, and 5000 + 5000 =
  // 10000 gives 1. Near 2^32 the sum no longer fits 32 bits: 4294962296 + 5000 is exactly 2^32,
  // which would wrap to 0 and read 0.000 instead of 429.496.
  const Case cases[] = {
      {"zero", 0, "0.000", "  0.000"},
      {"half a thousandth rounds up", 5000, "0.001", "  0.001"},
      {"just under half rounds down", 4999, "0.000", "  0.000"},
      {"negative half rounds away", -5000, "-0.001", " -0.001"},
      {"tiny negative keeps its sign", -2300, "-0.000", " -0.000"},
      {"carry through the point", 99996000, "10.000", " 10.000"},
      {"seven characters, no blank", 2550000000, "255.000", "255.000"},
      {"longer is never cut", 12345678000, "1234.568", "1234.568"},
      {"no exponent for large values", 123456789012345678, "12345678901.235", "12345678901.235"},
      // Counts up to 2^32 - 5001 take the 32-bit way, larger ones the 64-bit one.
      {"last count of the 32-bit way", 4294962295, "429.496", "429.496"},
      {"first count past it", 4294962296, "429.496", "429.496"},
      {"rounding up across 2^32", 4294965000, "429.497", "429.497"},
      {"negative past 32 bits", -4294967296, "-429.497", "-429.497"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Str(ReadingNumberText(c.Value)), c.Number);
    EXPECT_EQ(Str(FormatReading(c.Value)), c.Formatted);
  }
}

// Only the header line is cleared; the rest of the old screen shows where the page is
// narrower. The log pass clears the console line under the footer as well.
TEST_F(TelemetryPage, PageIsDrawnOverThePreviousScreen) {
  for (bool logOn : {false, true}) {
    SCOPED_TRACE(logOn ? "log on" : "log off");
    // Written straight into the cells, past the window, so that row 25 is marked too and shows
    // whether the page strayed out of the window.
    for (auto& row : Console.Cells)
      for (ScreenCell& cell : row) cell.Glyph = '#';
    CaptureSet.TlmOn = logOn;
    Frame zero{};
    Show(zero, "T");
    std::vector<std::string> page = ExpectedPage(zero, "T");
    EXPECT_EQ(Str(ScreenRowText(1)), FilledRight(page[0], ScreenColumns));
    // The three cells end at column 78, so the last two columns keep the old glyph. On row 1
    // nothing is kept, because the line is cleared before the header is written.
    EXPECT_EQ(Str(ScreenRowText(2)), FilledRight(page[1], ScreenColumns, '#'));
    EXPECT_EQ(Str(ScreenRowText(22)), FilledRight(page[21], ScreenColumns, '#'));
    EXPECT_EQ(Str(ScreenRowText(23)), FilledRight(page[22], ScreenColumns, '#'));
    // WriteTelemetryPage clears the console's cursor line whichever way the page is bound. In the
    // log pass the cursor stands on row 24, so this row turns blank only with the log on.
    EXPECT_EQ(Str(ScreenRowText(24)), std::string(ScreenColumns, logOn ? ' ' : '#'));
    EXPECT_EQ(Str(ScreenRowText(25)), std::string(ScreenColumns, '#')); // outside the window
  }
}

TEST_F(TelemetryPage, TimeTextInTheHeader) {
  // The 9 characters of the prefix and 75 more make 84. On 80 columns, four of them wrap to the
  // next row, and these are what row 1 shows after the scroll.
  const std::string longTime(75, 'A'); // header of 84 characters
  struct Case {
    const char* Name;
    std::string Time;
    std::string ConsoleRow1; // after the page (and a scroll, where the page got longer)
    std::string LogHeader;
    std::string TimeAfter;
  };
  // The two passes share TimeText, so the log can differ from the console. A lone "\n" is not
  // empty when the console page starts, so it is trimmed to nothing and the header has no time;
  // the log pass then finds an empty text and puts in the placeholder.
  const Case cases[] = {
      {"empty gets the placeholder", "", "   VESKA PHT: No registrado",
       "   VESKA PHT: No registrado", "PHT: No registrado"},
      {"CR LF removed", "12:00 UTC\r\n", "   VESKA 12:00 UTC", "   VESKA 12:00 UTC", "12:00 UTC"},
      {"LF alone", "\n", "   VESKA ", "   VESKA PHT: No registrado", "PHT: No registrado"},
      {"CR LF alone", "\r\n", "   VESKA ", "   VESKA PHT: No registrado", "PHT: No registrado"},
      // The console keeps two line ends: an empty line, and the page scrolls up by one.
      {"four line ends", "T\r\n\r\n", "", "   VESKA T", "T"},
      // The header wraps on the console, and the page scrolls up by one.
      {"header of 84 characters", longTime, "AAAA", "   VESKA " + longTime, longTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    InitHeadlessConsole();
    SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
    std::filesystem::remove(LogPath);
    CaptureSet.TlmOn = true;
    Frame zero{};
    Show(zero, c.Time);
    std::vector<std::string> page = ExpectedPage(zero, "");
    EXPECT_EQ(Str(ScreenRowText(1)), FilledRight(c.ConsoleRow1, ScreenColumns));
    EXPECT_EQ(Str(ScreenRowText(2)), FilledRight(page[1], ScreenColumns));
    EXPECT_EQ(Str(ScreenRowText(23)), FilledRight(page[22], ScreenColumns));
    page[0] = c.LogHeader;
    EXPECT_EQ(FileContent(LogPath), LogOf(page));
    EXPECT_EQ(Str(TimeText), c.TimeAfter);
  }
}

TEST_F(TelemetryPage, LogIsCreatedThenAppendedPagePerPage) {
  Frame zero{}, mixed;
  for (int k = 0; k < ChannelCount; ++k) mixed[k] = static_cast<int16_t>(k * 4);
  CaptureSet.TlmOn = true;
  ASSERT_FALSE(std::filesystem::exists(LogPath));
  Show(zero, "first");
  EXPECT_EQ(FileContent(LogPath), LogOf(ExpectedPage(zero, "first")));
  Show(mixed, "second");
  EXPECT_EQ(FileContent(LogPath),
            LogOf(ExpectedPage(zero, "first")) + LogOf(ExpectedPage(mixed, "second")));

  // The temporary stream is closed at the end of this statement, so the earlier text is on disk
  // before the page is appended to it.
  std::ofstream(LogPath, std::ios::binary | std::ios::trunc) << "earlier\r\n";
  Show(mixed, "third");
  EXPECT_EQ(FileContent(LogPath), "earlier\r\n" + LogOf(ExpectedPage(mixed, "third")));
}

TEST_F(TelemetryPage, ReplayPauseReadsOneKeyCode) {
  struct Case {
    const char* Name;
    bool Replay;
    std::string Keys;
    // Its length is also the number of pages shown in the case.
    std::vector<bool> AbortAfterPause; // ReplayAbort after each page
    bool KeyLeft;
  };
  // The page reads one code per pause. An extended key is pushed as 0 and its scan code, so ';'
  // (59) answers the second page and 27 there counts as Esc. Those strings need an explicit length
  // of 2, because a plain literal would end at the 0.
  const Case cases[] = {
      {"ordinary key", true, "x", {false}, false},
      {"Esc ends the replay", true, "\x1b", {true}, false},
      {"no key pending answers Enter", true, "", {false}, false},
      {"extended key answers two pauses", true, std::string("\0;", 2), {false, false}, false},
      {"scan code 27 ends the second pause", true, std::string("\0\x1b", 2), {false, true}, false},
      {"live reception does not wait", false, "\x1b", {false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    InitHeadlessConsole();
    SetWindow(1, 1, ScreenColumns, ScreenRows - 1);
    PushKeyCodes(c.Keys);
    ReplayActive = c.Replay;
    // Reset per case and not per page, so the later pauses of a case see what the earlier ones
    // left.
    ReplayAbort = false;
    TelemetryView = true;
    CaptureSet.TlmOn = true;
    EndModeSlot = CountEndMode;
    EndModeRuns = 0;
    std::filesystem::remove(LogPath);
    Frame zero{};
    for (size_t pause = 0; pause < c.AbortAfterPause.size(); ++pause) {
      Show(zero, "");
      EXPECT_EQ(ReplayAbort, c.AbortAfterPause[pause]) << "pause " << pause;
      EXPECT_EQ(EndModeRuns, ReplayAbort ? 1 : 0) << "pause " << pause; // Esc ends the mode
    }
    // In live reception ReplayActive is tested before ReadKey is called, so the Esc stays in the
    // queue.
    EXPECT_EQ(KeyWaiting(), c.KeyLeft);
    // The page was logged before the pause, Esc or not.
    std::string onePage = LogOf(ExpectedPage(zero, "PHT: No registrado"));
    EXPECT_EQ(FileContent(LogPath).size(), onePage.size() * c.AbortAfterPause.size());
  }
}

// "Runtime error NNN at SSSS:OOOO." and a line end, NNN the error number in three digits.
bool IsRunTimeErrorReport(const std::string& printed, int errorNumber) {
  // The number may have at most three digits, since 3 - size is unsigned. 28 becomes "028".
  std::string number = std::to_string(errorNumber);
  number.insert(0, 3 - number.size(), '0');
  const std::string prefix = "Runtime error " + number + " at ";
  // The 11 characters after the prefix are four digits, a colon, four digits, a full stop and the
  // line end. Checking the length first keeps the indexing below in range.
  if (printed.size() != prefix.size() + 11 || printed.compare(0, prefix.size(), prefix) != 0)
    return false;
  const std::string place = printed.substr(prefix.size()); // SSSS:OOOO.\n
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8})
    if (!std::isdigit(static_cast<unsigned char>(place[i])) && (place[i] < 'A' || place[i] > 'F'))
      return false;
  return place[4] == ':' && place[9] == '.' && place[10] == '\n';
}

// A log that cannot be written ends the program through the run-time error stop: the
// report on standard output and the error number as the exit code.
TEST_F(TelemetryPage, FailingLogStopsWithTheRunTimeError) {
  struct Case {
    const char* Name;
    std::string FileName;
    int ErrorNumber;
  };
  // On Linux, a write to /dev/full fails with ENOSPC (28), and opening a folder for writing fails
  // with EISDIR (21).
  const Case cases[] = {
      {"full device", "/dev/full", 28},
      {"a folder", Dir.string(), 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The stop ends the whole process, so the page is shown in a child that inherits the fixture's
    // state, and the parent judges its output and exit code.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      CaptureSet.TlmOn = true;
      Assign(CaptureSet.TlmFileName, c.FileName);
      Frame zero{};
      Show(zero, "");
      // Reached only when the failing log did not stop the program; 0 then differs from the
      // expected error number. _exit keeps the child from running the test program's own exit
      // work.
      _exit(0);
    }
    // As long as the parent holds the write end, the read loop below would never see the end of
    // the pipe.
    close(out[1]);
    std::string printed;
    char buffer[256];
    // The pipe is emptied before waiting, so the child cannot block on a full one.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, n);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status has a meaning only after a normal exit; a child ended by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.ErrorNumber);
    EXPECT_TRUE(IsRunTimeErrorReport(printed, c.ErrorNumber)) << printed;
  }
}

} // namespace
