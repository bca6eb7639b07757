// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the terminal that TERM names can carry the full screen, asked of terminfo
// before ncurses takes it; capability strings through tputs.
#include "platform/console/terminfo.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/system.h"

namespace {

struct ExpansionRecord {
  char* Out = nullptr;
  size_t Capacity = 0;
  size_t Length = 0;
};
ExpansionRecord Expansion; // tputs gives its bytes to a plain function, one at a time

int CollectByte(int c) {
  ExpansionRecord& e = Expansion;
  if (e.Length < e.Capacity) e.Out[e.Length++] = static_cast<char>(c);
  return c;
}

constexpr const char* WhatServes = "run it in xterm, tmux or the Linux console";

// TERM as the refusal shows it: a control byte in it would reach the terminal itself.
std::string ShownTerm(const char* term) {
  std::string shown;
  for (const char* c = term; *c != '\0'; ++c) {
    const unsigned char b = static_cast<unsigned char>(*c);
    if (b >= 0x20 && b < 0x7F) {
      shown += *c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", b);
      shown += escape;
    }
  }
  return shown;
}

// A terminal that cannot draw the screen is said so in one line, with what would serve,
// before the run-time error stop: no TERM, one terminfo does not know, or one without
// cursor addressing (dumb).
} // namespace

void RefuseTerminalThatCannotServe() {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    std::fprintf(stderr, "orvanex: TERM is unset or empty, so the terminal is not known; %s\n",
                 WhatServes);
    RUNTIME_ERROR(ENOTTY);
  }
  const std::string shown = ShownTerm(term);
  int status = 0;
  if (setupterm(term, STDOUT_FILENO, &status) != OK) {
    if (status < 0)
      std::fprintf(stderr,
                   "orvanex: no terminfo database is installed (TERM is \"%s\"); "
                   "install ncurses-base and %s\n",
                   shown.c_str(), WhatServes);
    else
      std::fprintf(stderr,
                   "orvanex: the terminal \"%s\" is not known here (no terminfo entry); "
                   "%s, or set TERM to one that is\n",
                   shown.c_str(), WhatServes);
    RUNTIME_ERROR(ENOTTY);
  }
  const char* cup = tigetstr("cup");
  bool placesCursor = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
  del_curterm(cur_term);
  if (!placesCursor) {
    std::fprintf(stderr, "orvanex: the terminal \"%s\" cannot place the cursor; %s\n",
                 shown.c_str(), WhatServes);
    RUNTIME_ERROR(ENOTTY);
  }
}

size_t ExpandCapability(const char* value, char* out, size_t capacity) {
  Expansion = {out, capacity, 0};
  tputs(value, 1, CollectByte);
  return Expansion.Length;
}
