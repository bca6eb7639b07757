// SPDX-License-Identifier: GPL-3.0-or-later
// The FrameDecoder: a state machine run once per received byte that unwraps KISS
// frames and decodes the AX.25 header as it arrives. No frame buffer, no length and no
// checksum: a frame is shown while it arrives, its monitor line first, then its text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text/text.h"
#include "state/decoder_events.h"

constexpr int SsidTableSize = 8;      // addresses 1..8 keep their SSID byte; later ones are ignored
constexpr uint16_t NoSsidCode = 0x30; // the code of SSID 0 with the C/H bit clear

struct FrameDecoderRecord {
  bool AddressDone = false;   // the end-of-address bit has been seen in this frame
  bool ControlDone = false;   // the control byte has been decoded
  bool PidDone = false;       // the PID byte has been decoded; the information field follows
  bool EscapePending = false; // the previous byte was FESC
  // The bytes up to the next FEND are no AX.25 frame: a TNC's command-mode chatter before
  // the first FEND since the start, or a KISS command frame.
  bool NoFrame = true;
  bool TypeBytePending = false; // the next byte that is not a FEND is the KISS type byte
  uint16_t GroupByteCount = 0;  // bytes counted in the current 7-byte address group, 0..7
  uint32_t AddressNumber = 1;   // 1 destination, 2 source, 3 first repeater, ...; unbounded
  Text AddressText;             // six call characters per address, in arrival order
  // [1..8]: 0x30 + SSID, plus 0x40 when bit 7 of the SSID byte (C or H bit) was set; [0] unused.
  uint16_t SsidCodes[SsidTableSize + 1] = {NoSsidCode, NoSsidCode, NoSsidCode,
                                           NoSsidCode, NoSsidCode, NoSsidCode,
                                           NoSsidCode, NoSsidCode, NoSsidCode};
  Text DigiMark;            // "*" when the only repeater has repeated, else empty
  uint16_t ControlByte = 0; // the control byte as received
  Text ControlText;         // frame-type name: UI, DM, C, D, UA, FRMR, RR, RNR, REJ, I
  uint16_t NsDigit = '0';   // '0'..'7', N(S)
  uint16_t NrDigit = '0';   // '0'..'7', N(R)
  Text PidText;             // PID label with its trailing blank, or empty
  // [n] for address n = 1..EventAddressCapacity: its SSID byte as received; 0 until it comes.
  uint8_t SsidBytes[EventAddressCapacity + 1] = {};
};
extern FrameDecoderRecord FrameDecoder;

// What the decoder counts over the whole run, for the operator.
struct DecoderCountsRecord {
  uint64_t EscapeErrors = 0; // FESC followed by anything but TFEND, TFESC, FEND or FESC
  // Bytes decoded since the reset: the offset of the next one. Kept while something takes
  // it (events, the frame-moment slot); a replay that announces nothing leaves it be.
  uint64_t Bytes = 0;
};
extern DecoderCountsRecord DecoderCounts;

// Consumes one byte: from the port in live reception, from CurrentByte during a replay.
void DecodeByte();
// During a replay: the plain information bytes at the start of bytes[0..count), those up
// to the next FEND, FESC or CR, decoded in one step with the result of DecodeByte on each
// (CurrentByte is the last). Stops right after a byte that completes a telemetry page and
// before a capture buffer would be written out. Gives the number taken, 0 when the next
// byte is not such a byte or the decoder is not in an information field.
size_t DecodePlainRun(const uint8_t* bytes, size_t count);
// During a replay: bytes[0..count) decoded as DecodeByte would decode them one by one,
// up to and including a byte that starts a telemetry page or sets ReplayAbort, the
// captures flushed when due once at the end instead of at each frame's end. Gives the
// number taken (at least one when count is not 0).
size_t DecodeReplayBytes(const uint8_t* bytes, size_t count);
// The end of the input, with no byte to follow until the next reset: what the open frame
// has not yet announced (its last information bytes, a WOD record it was in), so that a
// consumer can close the frame as far as it came.
void AnnounceInputEnd();
// Brings every piece of decoder and collector state to its start: the frame decoder, its
// counts and byte offset, the heard list and the line's marks, the TIME and WODCH texts,
// the raw channels, the page numbering and the WOD state. The program at start-up,
// orvanex-decode for each dump and orvanex-log for each day set call it.
void ResetDecoder();
