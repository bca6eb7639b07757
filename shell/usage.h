// SPDX-License-Identifier: GPL-3.0-or-later
// The answers to `orvanex --help` and `orvanex --version`, given before anything else
// runs (no terminal set up, no port opened); any other first parameter is the port one.
#pragma once

#include <string_view>

// The usage text: the port parameter's columns, the line settings, the keys, the files
// and the exit codes.
extern const std::string_view UsageText;
// "orvanex " and the version, with its line end.
extern const std::string_view VersionText;

// The text that the first parameter asks for, or empty when it is no such request.
std::string_view InformationAskedBy(std::string_view firstParameter);

// Writes the text to stdout; 0, or 1 (said on stderr) when stdout does not take it.
int PrintInformation(std::string_view text);
