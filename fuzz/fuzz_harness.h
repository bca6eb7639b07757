// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets share: the mark that keeps the harness's own checks out of the
// coverage, a private folder emptied between inputs, a live byte stored as the receive
// handler would, and the console's window and cursor checks.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/console/console.h"
#include "serial/serial_driver.h"
#include "state/port_settings.h"

// The checks run after every input; their own comparisons would only swamp the fuzzer
// with coverage of the harness.
#define HARNESS_ONLY __attribute__((no_sanitize("coverage")))

// Removes the files in folder (not its dot entries); false if the folder has gone.
HARNESS_ONLY inline bool RemoveFilesIn(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') unlink((folder + "/" + entry->d_name).c_str());
  closedir(dir);
  return true;
}

// A live byte arrives as the receive handler would store it: at the ring's head.
inline void StoreInRing(uint8_t b) {
  SerialPortState& port = SerialPorts[PortSettings.PortNumber];
  port.ReceiveRing[port.RingHead] = b;
  port.RingHead = static_cast<uint16_t>(port.RingHead + 1 == RingSize ? 1 : port.RingHead + 1);
  port.RingCount.fetch_add(1);
}

// What is wrong with the console's window or cursor, or nullptr.
HARNESS_ONLY inline const char* WindowOrCursorFault(const ConsoleRecord& c) {
  if (c.WindowLeft < 1 || c.WindowTop < 1 || c.WindowRight > ScreenColumns ||
      c.WindowBottom > ScreenRows || c.WindowLeft > c.WindowRight || c.WindowTop > c.WindowBottom)
    return "window off the screen";
  if (c.CursorColumn < c.WindowLeft || c.CursorColumn > c.WindowRight ||
      c.CursorRow < c.WindowTop || c.CursorRow > c.WindowBottom)
    return "cursor outside the window";
  return nullptr;
}
