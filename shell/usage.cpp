// SPDX-License-Identifier: GPL-3.0-or-later
// The help and version texts of the interactive program.
#include "shell/usage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// The column table restates the Field constants of port_argument.cpp, so a change to either needs
// the other. The 0300 form follows from the fixed width of four: a bare 300 would take the comma
// into the rate field and be refused. Both texts are visible to other sources only through their
// extern declarations in usage.h, as a const at namespace scope is otherwise local to its file.
const std::string_view UsageText =
    "Usage: orvanex [COMn:RATE,P,D,S]\n"
    "       orvanex --help | --version\n"
    "A full-screen monitor for a packet-radio TNC in KISS mode: every AX.25 frame\n"
    "with its text, the stations heard, captures and replay of the raw stream, and\n"
    "the VESKA satellite's telemetry pages.\n"
    "\n"
    "The port parameter (default COM1:9600,N,8,1) has fixed columns, counted from 1\n"
    "after leading blanks; the characters between them are not read:\n"
    "  4      port 1 to 4\n"
    "  6-9    line speed, four characters (300 bit/s is 0300)\n"
    "  11     parity N, O, E, M or S\n"
    "  13     data bits (5 to 8)\n"
    "  15     stop bits (1 or 2)\n"
    "\n"
    "Where COMn leads is set by the environment variable ORVANEX_COMn (n = 1 to 4):\n"
    "  ORVANEX_COM1=/dev/ttyUSB0           a serial TNC (or a pseudo-terminal)\n"
    "  ORVANEX_COM1=tcp:127.0.0.1:8001     a KISS TCP server such as a software TNC\n"
    "  unset                               COM1 to COM4 are /dev/ttyS0 to /dev/ttyS3\n"
    "COMSPEC (else SHELL, else /bin/sh) runs the commands of the F10 shell.\n"
    "\n"
    "Keys:\n"
    "  C      capture mode: NAME.RAW, NAME.TIM and, if chosen, NAME.ASC\n"
    "  T      telemetry decode mode: NAME.RAW, .TIM, and .ASC, .TLM, .WOD if chosen\n"
    "  A      end the mode and close its files     Esc  end the telemetry view only\n"
    "  F      replay NAME.RAW, a key per telemetry page, Esc stops\n"
    "  F3     stations heard                        Alt-C  clear the window\n"
    "  F10    a command shell (EXIT returns)        Q      quit\n"
    "\n"
    "Files (never overwritten, an existing file is extended; text lines end CR LF):\n"
    "  NAME.RAW  every byte from the TNC, unchanged; what F and orvanex-decode read\n"
    "  NAME.TIM  the receive time (UTC) of each frame, by its offset in the .RAW\n"
    "  NAME.ASC  the monitor lines and the frames' texts\n"
    "  NAME.TLM  every telemetry page and an empty line\n"
    "  NAME.WOD  whole-orbit-data records, closed by a Channel- line\n"
    "\n"
    "Exit status: 0 after Q, after a refused port parameter (with its message) and\n"
    "after --help or --version; 255 after Ctrl-Break (SIGINT, SIGQUIT, SIGTERM,\n"
    "SIGHUP); the system's error number after \"Runtime error NNN at SSSS:OOOO.\".\n"
    "\n"
    "See orvanex(1) for the file formats and the telemetry units, and\n"
    "orvanex-decode(1) for decoding a recorded pass in one go.\n";

// ORVANEX_VERSION has to expand to a string literal, since it is joined with its neighbours at
// compile time.
const std::string_view VersionText = "orvanex " ORVANEX_VERSION "\n";

// The whole parameter must match, case included; "--Help" yields the empty view and so counts as a
// port parameter. The views returned point at string literals and stay valid for the whole run.
std::string_view InformationAskedBy(std::string_view firstParameter) {
  if (firstParameter == "--help") return UsageText;
  if (firstParameter == "--version") return VersionText;
  return {};
}

// An empty text writes nothing and still returns 0 if the flush succeeds.
int PrintInformation(std::string_view text) {
  // With an element size of 1, fwrite returns a byte count that compares directly with the text's
  // size. It may only have filled the buffer, so an error such as a full disk can first appear at
  // the flush, which is why both results count.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    // errno is read as an argument, before this fprintf can change it.
    std::fprintf(stderr, "orvanex: cannot write to standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
