// SPDX-License-Identifier: GPL-3.0-or-later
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

struct FrameTypeCode {
  uint8_t Code; // the control byte, or its low four bits for the supervisory types
  FrameType Type;
};

// The unnumbered types, with the poll/final bit clear and set.
constexpr FrameTypeCode UnnumberedTypes[] = {
    {0x03, FrameType::UI}, {0x13, FrameType::UI}, {0x0F, FrameType::DM},   {0x1F, FrameType::DM},
    {0x2F, FrameType::C},  {0x3F, FrameType::C},  {0x43, FrameType::D},    {0x53, FrameType::D},
    {0x63, FrameType::UA}, {0x73, FrameType::UA}, {0x87, FrameType::FRMR}, {0x97, FrameType::FRMR},
};

// The supervisory types by the low four bits of the control byte; anything else is I.
constexpr FrameTypeCode SupervisoryTypes[] = {
    {0x1, FrameType::RR}, {0x5, FrameType::RNR}, {0x9, FrameType::REJ}};

// The type the monitor line names for a control byte.
constexpr FrameType FrameTypeOf(uint8_t control) {
  for (const FrameTypeCode& type : UnnumberedTypes)
    if (type.Code == control) return type.Type;
  for (const FrameTypeCode& type : SupervisoryTypes)
    if (type.Code == (control & 0x0F)) return type.Type;
  return FrameType::I;
}

// I and UI frames carry a PID field; the others take the byte after their control byte
// (normally the closing FEND) in its place.
constexpr bool FrameCarriesPid(uint8_t control) {
  const FrameType type = FrameTypeOf(control);
  return type == FrameType::I || type == FrameType::UI;
}
// N(S) and N(R) of a control byte (meaningless for the types that do not carry them), and
// which types carry them: N(R) the I and supervisory frames, N(S) the I frames alone.
constexpr uint8_t SendSequenceOf(uint8_t control) {
  return (control & 0x0F) >> 1;
}
constexpr uint8_t ReceiveSequenceOf(uint8_t control) {
  return control >> 5;
}
constexpr bool CarriesSendSequence(FrameType type) {
  return type == FrameType::I;
}
constexpr bool CarriesReceiveSequence(FrameType type) {
  return type == FrameType::I || type == FrameType::RR || type == FrameType::RNR ||
         type == FrameType::REJ;
}
static_assert(FrameCarriesPid(0x13) && FrameCarriesPid(0x10) && !FrameCarriesPid(0x01) &&
              !FrameCarriesPid(0x97));
