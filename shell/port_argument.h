// SPDX-License-Identifier: GPL-3.0-or-later
// The port settings from the command line, in the fixed-column form COM1:9600,N,8,1.
#pragma once

#include <string_view>

#include "platform/text/text.h"

struct PortSettingsRecord;

// Reads PortArgument (leading blanks removed in place) into PortSettings, or writes one
// of four messages and ends the program with exit code 0.
void ParsePortArgument();

// The fields of a parameter (leading blanks already gone) into settings, checked in the
// order port, rate, data bits, stop bits; the message of the first refusal, else empty.
// Fields before the refused one are already set.
std::string_view ReadPortSettings(const Text& argument, PortSettingsRecord& settings);
