// SPDX-License-Identifier: GPL-3.0-or-later
// The options of the batch programs that take a value, and what each takes: named when the
// value is missing or empty, since an empty --csv= would otherwise pass for no table asked.
#pragma once

#include <initializer_list>
#include <span>

struct ValueOption {
  int Code;          // getopt's code of the option
  const char* Name;  // "--csv"
  const char* Takes; // "a file, or - for standard output"
};

// The option of that code in the tables (a program's own, the shared ones); null when it
// takes no value.
inline const ValueOption* ValueOptionOf(std::initializer_list<std::span<const ValueOption>> tables,
                                        int code) {
  for (std::span<const ValueOption> options : tables)
    for (const ValueOption& option : options)
      if (option.Code == code) return &option;
  return nullptr;
}
