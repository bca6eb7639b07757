// SPDX-License-Identifier: GPL-3.0-or-later
// The options of orvanex-log, read with getopt_long as the other tools read theirs.
#include "logger/log_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

#include "pass/option_values.h"
#include "pass/sids_form.h"
#include "platform/text/text.h"
#include "serial/serial_driver.h"

// Turns the command line into a filled LogOptions and a LogCommand telling the caller what to do
// next. getopt_long walks the arguments once and a single switch stores each value as it is met,
// the numbers and the --http address passing through two small strict readers first. What depends
// on several options, such as a line being given at all, is checked after the walk, since options
// may come in any order. The first thing found wrong ends the parse with its reason in message,
// and options may by then be partly filled.
const char* const LogUsage =
    "Usage: orvanex-log --line SETTING [OPTION]...\n"
    "Record and decode every frame from a TNC, unattended, into one set of files per UTC day.\n"
    "\n"
    "      --line=SETTING     the TNC's line: a serial device or pseudo-terminal path, or\n"
    "                         tcp:HOST:PORT for a KISS TCP server (as in ORVANEX_COMn)\n"
    "      --rate=N           a serial line's rate in bit/s (default 9600): 50, 75, 110,\n"
    "                         150, 300, 600, 1200, 1800, 2400, 3600, 4800, 7200, 9600,\n"
    "                         19200, 38400, 57600 or 115200\n"
    "      --kiss-init        send the start-up texts that put the TNC into KISS mode\n"
    "                         (a serial line only; a KISS TCP server is in KISS mode)\n"
    "  -o, --out=DIR          where the day's files go (default: the current folder):\n"
    "                         DAY.RAW, DAY.TIM, DAY.ASC, DAY.TLM, DAY.WOD, DAY being\n"
    "                         YYYY-MM-DD\n"
    "      --csv              also DAY.CSV, one row per telemetry page as orvanex-decode\n"
    "                         writes it\n"
    "      --jsonl            also DAY.JSONL, the JSON Lines orvanex-decode --jsonl writes\n"
    "      --status-every=MINUTES\n"
    "                         a summary line on stderr this often (default 60; 0: none)\n"
    "      --http=[ADDRESS:]PORT\n"
    "                         serve the live view and its JSON API on PORT (0: any free\n"
    "                         port), on ADDRESS (default 127.0.0.1, this computer only;\n"
    "                         0.0.0.0 or [::] opens it to the network, read-only); also\n"
    "                         writes DAY.CSV, which its charts read\n"
    "\n"
    "The frames from VESKA submitted to a telemetry server by the Simple Downlink Share\n"
    "Convention as they come, beside the recording and never delaying it:\n" SIDS_OPTION_LINES
    "                         Until the server has taken them the requests wait in\n"
    "                         DIR/SIDS.SPOOL, across restarts; tried again with growing\n"
    "                         pauses; those it refuses for good go to DIR/SIDS.REJECTED.\n"
    "\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "SIGTERM or SIGINT writes everything out and ends with 0; SIGHUP ends the day's set\n"
    "between two frames and opens it again by name (a new set after a rotation). Exit\n"
    "status: 0 stopped by a signal, 1 a file could not be written, 2 the command line is\n"
    "wrong or another orvanex-log records into DIR, 3 the line cannot be opened or a\n"
    "serial line hung up, 4 the --http address cannot be listened on.\n";

namespace {

// The codes start at 256, above any character, so that long options and the letters 'o' and 'h'
// share one switch without clashing.
enum LongOnly {
  OptLine = 256,
  OptRate,
  OptKissInit,
  OptCsv,
  OptJsonl,
  OptStatusEvery,
  OptHttp,
  OptVersion,
  // In SidsOption's order.
  OptSids,
  OptCallsign,
  OptLatitude,
  OptLongitude,
  OptNorad,
  OptSidsDryRun,
};

// With a null flag pointer getopt_long returns the last column as its result. --out and --help
// give their letters' codes and so share the cases of -o and -h. The row of zeros ends the table
// and must stay last.
const option LongOptions[] = {
    {"line", required_argument, nullptr, OptLine},
    {"rate", required_argument, nullptr, OptRate},
    {"kiss-init", no_argument, nullptr, OptKissInit},
    {"out", required_argument, nullptr, 'o'},
    {"csv", no_argument, nullptr, OptCsv},
    {"jsonl", no_argument, nullptr, OptJsonl},
    {"status-every", required_argument, nullptr, OptStatusEvery},
    {"http", required_argument, nullptr, OptHttp},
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

// The options refused with this wording when their value is missing or empty; the parser looks
// them up here together with the SIDS ones.
constexpr ValueOption ValueOptions[] = {
    {OptLine, "--line", "a serial device or pseudo-terminal path, or tcp:HOST:PORT"},
    {OptRate, "--rate", "a rate in bit/s"},
    {'o', "--out", "a folder"},
    {OptStatusEvery, "--status-every", "a number of minutes"},
};

// A whole decimal number, nothing else around it.
bool ReadNumber(const char* text, long& value) {
  // strtol would skip leading blanks and take a sign, so the first character must be a digit: "
  // 5", "+5", "-5" and an empty text all fail here. The value is therefore never negative, and
  // callers check only its upper bound.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so a value left from an earlier call
  // would look like a failure.
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0';
}

// [ADDRESS:]PORT, an IPv6 address in brackets ([::1]:8080); the address stays the default
// when not given.
bool ReadHttpAddress(const std::string& text, std::string& address, int& port) {
  // The last colon parts the port from the address, as an IPv6 address has colons of its own:
  // [::1]:8080 gives [::1] and 8080. A bare ::1 splits into ":" and 1, and is refused below for
  // the colon left in its host.
  const size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "" : text.substr(0, colon);
  long number = 0;
  if (!ReadNumber(text.c_str() + (colon == std::string::npos ? 0 : colon + 1), number) ||
      number > 65535)
    return false;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos)
    return false; // an IPv6 address without its brackets
  // A colon promises an address, so :8080 and []:8080 are refused, while 8080 alone passes.
  // Address and port are written only from here on, so a refused text leaves both as they were.
  if (colon != std::string::npos && host.empty()) return false;
  if (!host.empty()) address = host;
  port = static_cast<int>(number);
  return true;
}

} // namespace

LogCommand ParseLogArguments(int argc, char** argv, LogOptions& options, std::string& message) {
  optind = 0; // from the start, also when called again
  // getopt_long prints nothing itself; the reason goes back to the caller in message.
  opterr = 0;
  bool help = false, version = false;
  // The '+' stops the walk at the first argument that is no option, which is then refused after
  // the loop. The ':' after it makes a missing value come back as ':' instead of '?', so the two
  // can be told apart.
  for (int c; (c = getopt_long(argc, argv, "+:o:h", LongOptions, nullptr)) != -1;) {
    long number = 0;
    // For a missing value c is ':' and the option's own code is in optopt. That case is tested
    // before *optarg, as there is no value to look at then; --line= with nothing after it is
    // caught by the second test.
    if (const ValueOption* option =
            ValueOptionOf({ValueOptions, SidsValueOptions<OptSids>}, c == ':' ? optopt : c);
        option != nullptr && (c == ':' || *optarg == '\0')) {
      message = std::string(option->Name) + " needs a value: " + option->Takes;
      return LogCommand::Wrong;
    }
    switch (c) {
    case OptLine:
      options.Line = optarg;
      break;
    case OptRate:
      // The upper bound also keeps the number within what the int32_t below can hold.
      if (!ReadNumber(optarg, number) || number > 115200 || !BaudRateListed(number)) {
        message = std::string("--rate: ") + optarg + " is not a rate the driver has";
        return LogCommand::Wrong;
      }
      options.Rate = static_cast<int32_t>(number);
      break;
    case OptKissInit:
      options.KissInit = true;
      break;
    case 'o':
      options.OutDir = optarg;
      break;
    case OptCsv:
      options.Csv = true;
      break;
    case OptJsonl:
      options.Jsonl = true;
      break;
    case OptStatusEvery:
      if (!ReadNumber(optarg, number) || number > 525600) {
        message = std::string("--status-every: ") + optarg + " is not a number of minutes";
        return LogCommand::Wrong;
      }
      options.StatusEveryMinutes = number;
      break;
    case OptHttp:
      if (!ReadHttpAddress(optarg, options.HttpAddress, options.HttpPort)) {
        message = std::string("--http: ") + optarg + " is not [ADDRESS:]PORT";
        return LogCommand::Wrong;
      }
      options.Http = true;
      // The charts read the day's pages from the day's table.
      options.Csv = true;
      break;
    case OptSids:
    case OptCallsign:
    case OptLatitude:
    case OptLongitude:
    case OptNorad:
    case OptSidsDryRun:
      // The subtraction gives the SidsOption by position: OptNorad is 268 and OptSids 264, so
      // --norad is number 4. Both enums must keep the same order. For --sids-dry-run optarg is
      // null.
      if (!SetSidsOption(static_cast<SidsOption>(c - OptSids), optarg, options.Sids, message))
        return LogCommand::Wrong;
      break;
    case 'h':
      help = true;
      break;
    case OptVersion:
      version = true;
      break;
    default: // unknown, ambiguous, or a value given to an option that takes none
      // An unknown letter is named by itself, since it may stand in a group: -hx gives "wrong
      // option -x". An unknown long option leaves no letter in optopt, so the argument just passed
      // is shown whole.
      message = "wrong option " + (optopt > 0 && optopt < 256 ? std::string{'-', char(optopt)}
                                                              : std::string(argv[optind - 1]));
      return LogCommand::Wrong;
    }
  }
  // Asked only after the walk, so a wrong option beside --help is still reported. Both answers
  // come before the check for --line, which neither needs.
  if (help) return LogCommand::Help;
  if (version) return LogCommand::Version;
  if (optind < argc) {
    message = std::string("unexpected argument ") + argv[optind];
    return LogCommand::Wrong;
  }
  if (options.Line.empty()) {
    message = "no line given (--line)";
    return LogCommand::Wrong;
  }
  if (!CheckSidsSettings(options.Sids, message)) return LogCommand::Wrong;
  // The day's names, DIR/YYYY-MM-DD.EXT, must fit the program's texts.
  if (options.OutDir.size() + 1 + 16 > static_cast<size_t>(TextCapacity)) {
    // The 16 is the longest name, ten characters of date and six of .JSONL; the 1 is the slash
    // after the folder.
    message = "--out: the folder's name is too long for the file names";
    return LogCommand::Wrong;
  }
  return LogCommand::Run;
}
