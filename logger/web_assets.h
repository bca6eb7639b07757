// SPDX-License-Identifier: GPL-3.0-or-later
// The page the view serves, built into the program from logger/web/ (a generated source
// holds the files' texts), so that a station without a network needs nothing else.
#pragma once

#include <cstddef>
#include <string_view>

struct WebAsset {
  std::string_view Path; // "/" for index.html, else "/" and the file's name
  std::string_view ContentType;
  std::string_view Body;
};
extern const WebAsset WebAssets[];
extern const size_t WebAssetCount;
