// SPDX-License-Identifier: GPL-3.0-or-later
// orvanex-decode: a recorded pass decoded in one go, through the same decoder as the
// replay, into the captures the replay writes, a CSV table of its telemetry pages, an
// SVG chart and a summary.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pass/decode_pass.h"
#include "pass/option_values.h"
#include "pass/pass_chart.h"
#include "pass/sids_form.h"
#include "platform/console/console.h"
#include "platform/dos/system.h"
#include "platform/platform.h"

namespace {

// Turns a command line into a DecodeOptions, refuses combinations that cannot work and hands the
// rest to RunDecode. getopt_long returns a letter or a LongOnly code for each option, the value
// tables supply the words for a missing or empty value, and the switch in main stores what was
// given. Checks that need the whole line wait until that loop has ended, and the headless platform
// is set up after them. An option added to LongOptions also needs its case in the switch, its line
// in this help text and, if it takes a value, its row in a value table.
constexpr const char* Usage =
    "Usage: orvanex-decode [OPTION]... DUMP...\n"
    "Decode recorded passes (.RAW dumps) as the replay does, without pausing at pages.\n"
    "A DUMP of - is standard input. Each dump is decoded on its own, in the order given.\n"
    "\n"
    "The captures go beside each DUMP (or into --out), named after it up to the first dot\n"
    "of its file name, and are appended to as the program's captures are:\n"
    "      --asc              write BASE.ASC, the monitor lines and frame texts\n"
    "      --tlm              write BASE.TLM, the telemetry pages\n"
    "      --wod              write BASE.WOD, the whole-orbit data and its closing line\n"
    "  -o, --out=DIR          put the captures into DIR (made when missing)\n"
    "      --csv=FILE         one CSV row per telemetry page: page, TIME, 61 readings,\n"
    "                         Bat Ch Cur, Total Array C; with several dumps a first\n"
    "                         column Dump; - writes to standard output\n"
    "      --chart=FILE       an SVG chart of channels across the pass(es); - for stdout\n"
    "      --channels=LIST    the chart's channels, e.g. 22-29,38 (numbers 0..60, one\n"
    "                         panel per unit; default the battery voltages, the array\n"
    "                         currents and the temperatures)\n"
    "      --stats            a summary on stdout: frames by type, escape errors, pages,\n"
    "                         WOD records, foreign telemetry frames, stations heard (the\n"
    "                         default with no output)\n"
    "      --stop-at-foreign  stop at a telemetry frame that is not from VESKA, as the\n"
    "                         replay does (by default it is counted and passed over)\n"
    "      --jsonl=FILE       JSON Lines ('-': stdout), one object per line in arrival\n"
    "                         order: frames, telemetry pages, WOD records, KISS escape\n"
    "                         errors\n"
    "      --times=FILE       the receive times of DUMP's frames (default: the .TIM\n"
    "                         beside each dump, when there is one): the monitor lines'\n"
    "                         date and time, the CSV's Received (UTC) column, the\n"
    "                         stations' first and last heard in --stats\n"
    "\n"
    "The frames from VESKA submitted to a telemetry server by the Simple Downlink Share\n"
    "Convention, each with its receive time (a dump without them is refused):\n" SIDS_OPTION_LINES
    "                         The requests wait in SIDS.SPOOL in --out (else beside\n"
    "                         the first dump) until the server has taken them; the run\n"
    "                         ends when it has, or at SIGINT or SIGTERM.\n"
    "\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 an output could not be written, 2 a dump could not be\n"
    "read, an output is a dump or another output, or the command line is wrong, 3\n"
    "stopped while submitted frames still waited for the server (they stay spooled).\n";

// The codes start at 256 so that they cannot meet a character getopt_long returns: 'o', 'h', ':'
// or '?'. The default branch in main relies on the same border to tell a short option's letter
// from a long option's code.
enum LongOnly {
  OptAsc = 256,
  OptTlm,
  OptWod,
  OptCsv,
  OptChart,
  OptChannels,
  OptStats,
  OptStopAtForeign,
  OptVersion,
  OptTimes,
  OptJsonl,
  // In SidsOption's order.
  OptSids,
  // main subtracts OptSids from these codes to get a SidsOption, so OptCallsign becomes 1 and
  // OptSidsDryRun 5. An entry put in between, or moved in one enum alone, would store a value
  // under the wrong setting.
  OptCallsign,
  OptLatitude,
  OptLongitude,
  OptNorad,
  OptSidsDryRun,
};

// With a null flag pointer getopt_long returns the last field of the row. --out and --help return
// the letters of -o and -h and so share their cases in the switch. The row of zeros ends the
// table.
const option LongOptions[] = {
    {"asc", no_argument, nullptr, OptAsc},
    {"tlm", no_argument, nullptr, OptTlm},
    {"wod", no_argument, nullptr, OptWod},
    {"out", required_argument, nullptr, 'o'},
    {"csv", required_argument, nullptr, OptCsv},
    {"chart", required_argument, nullptr, OptChart},
    {"channels", required_argument, nullptr, OptChannels},
    {"stats", no_argument, nullptr, OptStats},
    {"stop-at-foreign", no_argument, nullptr, OptStopAtForeign},
    {"times", required_argument, nullptr, OptTimes},
    {"jsonl", required_argument, nullptr, OptJsonl},
    {"sids", required_argument, nullptr, OptSids},
    {"callsign", required_argument, nullptr, OptCallsign},
    {"latitude", required_argument, nullptr, OptLatitude},
    {"longitude", required_argument, nullptr, OptLongitude},
    {"norad", required_argument, nullptr, OptNorad},
    {"sids-dry-run", no_argument, nullptr, OptSidsDryRun},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OptVersion},
    {nullptr, 0, nullptr, 0},
};

// Looked up when an option comes without its value or with an empty one; the message is built from
// the name and the last column. The SIDS options have their rows in SidsValueOptions, numbered
// from OptSids.
constexpr ValueOption ValueOptions[] = {
    {'o', "--out", "a folder"},
    {OptCsv, "--csv", "a file, or - for standard output"},
    {OptChart, "--chart", "a file, or - for standard output"},
    {OptJsonl, "--jsonl", "a file, or - for standard output"},
    {OptTimes, "--times", "a file"},
    {OptChannels, "--channels", "a list of channels such as 22-29,38"},
};

// Does not return, so callers go on as if the refused case could not occur: the code after a
// failed check may rely on what was checked.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "orvanex-decode: %s\nTry 'orvanex-decode --help' for more information.\n",
               message.c_str());
  // A wrong command line shares its exit code with an unreadable dump, as the help text says under
  // 2.
  std::exit(ExitDumpUnreadable);
}

// Standard output may be a full disk or a closed pipe: that is said, and the exit code is 1.
int PrintAndExit(const char* text) {
  // fputs may leave the text in the buffer, so a full disk can show up first in the flush. The
  // second call is skipped when the first fails, which keeps errno that of the failure reported.
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "orvanex-decode: cannot write to standard output: %s\n",
                 std::strerror(errno));
    return ExitWriteFailed;
  }
  return ExitDone;
}

} // namespace

int main(int argc, char** argv) {
  DecodeOptions options;
  std::string channels = DefaultChartChannels;
  std::string error;
  opterr = 0; // getopt's own messages would name the program by its full path
  // The leading colon in the option string makes a missing value come back as ':' instead of '?',
  // with the option's own code in optopt.
  for (int c; (c = getopt_long(argc, argv, ":o:h", LongOptions, nullptr)) != -1;) {
    // Catches both forms of a missing value before the switch stores anything: "--csv" at the end
    // of the line arrives as ':' and is looked up by optopt, "--csv=" arrives as OptCsv with an
    // empty optarg. An empty path let through would look like an option not given, since empty
    // means unset further down.
    if (const ValueOption* option =
            ValueOptionOf({ValueOptions, SidsValueOptions<OptSids>}, c == ':' ? optopt : c);
        option != nullptr && (c == ':' || *optarg == '\0'))
      UsageError(std::string(option->Name) + " needs a value: " + option->Takes);
    switch (c) {
    case OptAsc:
      options.Asc = true;
      break;
    case OptTlm:
      options.Tlm = true;
      break;
    case OptWod:
      options.Wod = true;
      break;
    case 'o':
      options.OutDir = optarg;
      break;
    case OptCsv:
      options.CsvPath = optarg;
      break;
    case OptChart:
      options.ChartPath = optarg;
      break;
    case OptChannels:
      channels = optarg;
      break;
    case OptStats:
      options.Stats = true;
      break;
    case OptStopAtForeign:
      options.StopAtForeign = true;
      break;
    case OptTimes:
      options.TimesPath = optarg;
      break;
    case OptJsonl:
      options.JsonlPath = optarg;
      break;
    case OptSids:
    case OptCallsign:
    case OptLatitude:
    case OptLongitude:
    case OptNorad:
    case OptSidsDryRun:
      if (!SetSidsOption(static_cast<SidsOption>(c - OptSids), optarg, options.Sids, error))
        UsageError(error);
      break;
    // Acts as soon as it is reached: options after it are not looked at, while a mistake before it
    // has already ended the run.
    case 'h':
      return PrintAndExit(Usage);
    case OptVersion:
      return PrintAndExit("orvanex-decode " ORVANEX_VERSION "\n");
    default: // unknown, ambiguous, or a value given to an option that takes none
      // An unknown short option leaves its letter in optopt, so -x is reported as "-x". For
      // --bogus or --stats=yes optopt holds no such letter, and the word getopt_long has just
      // passed, argv[optind - 1], is quoted whole.
      UsageError("wrong option " + (optopt > 0 && optopt < 256 ? std::string{'-', char(optopt)}
                                                               : std::string(argv[optind - 1])));
    }
  }
  // getopt_long moves the operands behind the options, so dumps may stand anywhere on the line and
  // are found from optind on. A lone "-" counts as an operand.
  if (optind == argc) UsageError("no dump given");
  options.DumpPaths.assign(argv + optind, argv + argc);
  if (std::count(options.DumpPaths.begin(), options.DumpPaths.end(), StandardInputName) > 1)
    UsageError("standard input (-) can be read once");
  // Parsed after the loop, so the last --channels counts and the default list takes the same path
  // as one that was typed. A bad list is refused even when no chart is asked for.
  if (!ParseChannelList(channels, options.ChartChannels, error)) UsageError("--channels: " + error);
  if (!CheckSidsSettings(options.Sids, error)) UsageError(error);
  // --out, --channels, --times and --stop-at-foreign produce nothing by themselves, so a run with
  // just those still gets the summary.
  if (!options.Asc && !options.Tlm && !options.Wod && !options.Stats && options.CsvPath.empty() &&
      options.ChartPath.empty() && options.JsonlPath.empty() && options.Sids.Url.empty())
    options.Stats = true;
  // Each term is 0 or 1: "--csv - --stats" gives 2 and is refused, "--stats" alone gives 1. It has
  // to follow the default above, which may turn Stats on. Just the name "-" is matched here, not
  // another path to the same stream such as /dev/stdout.
  if (int toStdout =
          (options.CsvPath == StandardOutputName) + (options.ChartPath == StandardOutputName) +
          (options.JsonlPath == StandardOutputName) + options.Stats + options.Sids.DryRun;
      toStdout > 1 &&
      (options.CsvPath == StandardOutputName || options.ChartPath == StandardOutputName ||
       options.JsonlPath == StandardOutputName || options.Sids.DryRun))
    UsageError("only one of --csv -, --chart -, --jsonl -, --stats and --sids-dry-run can write "
               "to standard output");
  if (!options.TimesPath.empty() && options.DumpPaths.size() > 1)
    UsageError("--times names the receive times of one dump");

  InitHeadlessPlatform();
  Console.Discarding = true; // the pages drawn on a screen nobody sees would cost half the time
  EndDecode(RunDecode(options));
}
