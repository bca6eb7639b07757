// The AX.25 frame types by the names the monitor line gives them, in the order the pass
// summary lists them.
#pragma once

#include <cstdint>
#include <string_view>

enum class FrameType : uint8_t { I, RR, RNR, REJ, UI, C, D, UA, DM, FRMR };
constexpr int FrameTypeCount = 10;

constexpr std::string_view FrameTypeNames[FrameTypeCount] = {"I", "RR", "RNR", "REJ", "UI",
                                                             "C", "D",  "UA",  "DM",  "FRMR"};

constexpr std::string_view NameOf(FrameType type) {
  return FrameTypeNames[static_cast<int>(type)];
}
static_assert(NameOf(FrameType::FRMR) == "FRMR" && NameOf(FrameType::I) == "I");
