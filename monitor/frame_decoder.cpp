// SPDX-License-Identifier: GPL-3.0-or-later
// The per-byte KISS deframer and AX.25 header decoder. Each byte goes through the same
// checks in a fixed order (raw capture, address field, control, PID, FEND, FESC,
// unescape, information byte); the first check that consumes the byte ends the call.
// A plain byte of an information field takes a short way there, with the same result.
#include "monitor/frame_decoder.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "monitor/frame_types.h"
#include "monitor/kiss.h"
#include "monitor/monitor_line.h"
#include "platform/console/console.h"
#include "platform/dos/text_file.h"
#include "serial/serial_driver.h"
#include "state/capture_set.h"
#include "state/current_byte.h"
#include "state/mode_flags.h"
#include "state/port_settings.h"
#include "telemetry/collectors.h"

FrameDecoderRecord FrameDecoder;
DecoderCountsRecord DecoderCounts;

// The KISS type byte: the TNC's port in the high nibble, the command in the low one.
constexpr uint8_t KissCommandBits = 0x0F;
constexpr uint8_t KissDataFrame = 0x00;

constexpr uint8_t Bel = 0x07;
constexpr uint8_t Cr = 0x0D;
constexpr uint8_t Lf = 0x0A;
// The decoder echoes an LF after every CR of a frame's text.
constexpr bool EchoLfAfterCr = true;

// AX.25 address field, 7 bytes per address:
//   bytes 1-6  call character in bits 7-1, bit 0 clear
//   byte 7     bit 7 C (destination, source) or H (repeater), bits 6-5 reserved (11),
//              bits 4-1 SSID, bit 0 set on the last address of the field
constexpr uint8_t EndOfAddressBit = 0x01;
constexpr uint8_t ReservedBits = 0x60;
constexpr uint16_t AddressGroupSize = 7;
constexpr uint32_t FirstRepeater = 3;

namespace {

struct PidName {
  uint8_t Pid;
  std::string_view Label;
};

constexpr PidName PidLabels[] = {
    {0xCC, "<PID: IP> "},    {0xCD, "<PID: ARP> "},    {0xCF, "<PID: NETROM> "},
    {0xF0, "<PID: AX.25> "}, {0xC3, "<PID: TEXNET> "},
};

// The two tables above by byte value, formed when the program is built: one look-up a
// frame instead of a search. Each name has room for a fixed 16-byte move into its Text
// (a copy of a length known only when running takes a slow general way for so few bytes).
constexpr size_t NameRoom = 16;
struct PaddedName {
  char Chars[NameRoom];
  uint8_t Length;
};
struct NameByByte {
  PaddedName Name[256];
};

constexpr PaddedName Padded(std::string_view name) {
  PaddedName padded{};
  for (size_t k = 0; k < name.size(); ++k) padded.Chars[k] = name[k];
  padded.Length = static_cast<uint8_t>(name.size());
  return padded;
}

constexpr NameByByte FormControlTypeNames() {
  NameByByte table{};
  for (int b = 0; b < 256; ++b)
    table.Name[b] = Padded(NameOf(FrameTypeOf(static_cast<uint8_t>(b))));
  return table;
}

constexpr NameByByte FormPidLabels() {
  NameByByte table{};
  for (const PidName& pid : PidLabels) table.Name[pid.Pid] = Padded(pid.Label);
  return table;
}

constexpr NameByByte ControlTypeNames = FormControlTypeNames();
constexpr NameByByte PidLabelsByByte = FormPidLabels();
static_assert(sizeof(Text::Chars) >= NameRoom);

void AssignName(Text& text, const PaddedName& name) {
  std::memcpy(text.Chars, name.Chars, NameRoom);
  text.Length = name.Length;
}

// Every byte goes into the raw capture first, as it came.
inline void CaptureRawByte(uint8_t b) {
  if (CaptureSet.RawOn) {
    WriteFileChar(CaptureSet.RawFile, b);
    ++CaptureSet.RawLength;
  }
}

// The run path of a replay comes in two forms: announcing, which keeps what the events and
// the frame-moment slot take (the byte offset, the SSID bytes as received, the information
// runs, the frame's end), and quiet, for a decode that takes none of it (a replay on the
// screen alone), which costs what it did before there were events. The byte path always
// announces what is taken.
inline bool Announcing() {
  return EventsWanted() || FrameMomentSlot != nullptr;
}

// The seventh byte of an address group. The last address of the field decides the
// repeater mark, so "*" survives only when the first repeater is the last address.
template <bool Announce = true> [[gnu::always_inline]] inline void TakeSsidByte(uint8_t b) {
  FrameDecoderRecord& d = FrameDecoder;
  if (d.AddressNumber == FirstRepeater && (b & CommandOrRepeatedBit))
    Assign(d.DigiMark, "*");
  else
    Clear(d.DigiMark);
  // Addresses past the tables (a field without its end bit runs on until FEND) keep none.
  static_assert(SsidTableSize <= EventAddressCapacity);
  const uint32_t n = d.AddressNumber;
  if (Announce && n <= EventAddressCapacity) d.SsidBytes[n] = b;
  if (n <= SsidTableSize) d.SsidCodes[n] = static_cast<uint16_t>((b | ReservedBits) >> 1);
  d.GroupByteCount = 0;
  if (d.AddressDone) d.AddressNumber = 1;
  ++d.AddressNumber;
}

// The control byte gives the type name and the two sequence digits. The digits of the
// unnumbered types mean nothing; the monitor line never shows them.
void TakeControlByte(uint8_t b) {
  FrameDecoderRecord& d = FrameDecoder;
  d.ControlByte = b;
  AssignName(d.ControlText, ControlTypeNames.Name[b]);
  d.NrDigit = static_cast<uint16_t>('0' + ReceiveSequenceOf(b));
  d.NsDigit = static_cast<uint16_t>('0' + SendSequenceOf(b));
  d.ControlDone = true;
}

// Frames without a PID field take the byte after their control byte (normally the
// closing FEND) as their PID; the header is complete either way.
void TakePidByte(uint8_t b) {
  FrameDecoderRecord& d = FrameDecoder;
  AssignName(d.PidText, PidLabelsByByte.Name[b]);
  d.PidDone = true;
  HandleFrameHeader();
}

// What every FEND writes: the line ends of the screen and the .ASC.
void WriteFrameLineEnds() {
  if (!ReplayActive && !TelemetryView) WriteLineEnd();
  if (CaptureSet.AscOn) WriteFileLineEnd(CaptureSet.AscFile);
}

// A frame has ended, so what the captures hold reaches the disk at once when the line has
// gone quiet, and every FlushIntervalMs while frames stream in. A replay's run of bytes
// (DecodeReplayBytes) looks once, at its end, not at each of its frames.
void FlushAtFrameEnd() {
  if (CaptureSet.RawOn | CaptureSet.AscOn) {
    if (!ReplayActive && !ByteAvailable(PortSettings.PortNumber))
      FlushOpenFiles();
    else
      FlushOpenFilesWhenDue();
  }
}

// The end of a frame whose header was announced: what its collectors gathered, then the end.
[[gnu::noinline, gnu::cold]] void AnnounceFrameEnd() {
  AnnounceCollectedAtFrameEnd();
  static constexpr DecoderEvent FrameEnd{DecoderEventKind::FrameEnd};
  Announce(FrameEnd);
  DecoderEvents.FrameOpen = false;
}

// FEND: back to the address phase, every collector off.
template <bool Announce = true> [[gnu::always_inline]] inline void ResetForNextFrame() {
  FrameDecoderRecord& d = FrameDecoder;
  CollectorRecord& c = Collectors;
  // A frame is open (its header announced) only while events are taken.
  if (Announce && EventsWanted()) {
    if (DecoderEvents.FrameOpen) AnnounceFrameEnd();
    std::memset(d.SsidBytes, 0, sizeof d.SsidBytes);
  }
  CaptureSet.TimWaitsForFend = false;
  d.AddressDone = false;
  d.ControlDone = false;
  d.PidDone = false;
  d.EscapePending = false;
  d.NoFrame = false;
  d.TypeBytePending = true;
  c.CollectTlm = false;
  c.TlmByteCount = 0;
  c.TlmValueCount = 0;
  c.TlmPairToggle = 0;
  c.CollectTime = false;
  d.AddressNumber = 1;
  Clear(d.AddressText);
  d.GroupByteCount = 0;
  d.SsidCodes[3] = NoSsidCode;
  d.SsidCodes[4] = NoSsidCode;
  c.CollectWod = false;
  c.WodLineOpen = false;
  c.CollectWodch = false;
  c.WodIndex = 1;
}

void EndFrame() {
  ResetForNextFrame();
  WriteFrameLineEnds();
  FlushAtFrameEnd();
}

// The byte after a FESC; anything but TFEND or TFESC is reported and kept as it is.
uint8_t Unescape(uint8_t b) {
  if (b == Tfend) return Fend;
  if (b == Tfesc) return Fesc;
  ++DecoderCounts.EscapeErrors;
  if (Wants(DecoderEventKind::KissEscapeError)) {
    DecoderEvent error{DecoderEventKind::KissEscapeError};
    error.Offset = DecoderCounts.Bytes - 1;
    error.Byte = b;
    Announce(error);
  }
  WriteText("ERROR en PROTOCOLO KISS");
  WriteLineEnd();
  return b;
}

// The screen echo of an information byte. A BEL would sound the speaker; the screen
// shows it as ^G instead.
void EchoInformationByte(uint8_t b) {
  if (b == Bel)
    WriteText("^G");
  else
    WriteChar(b);
  if (b == Cr && EchoLfAfterCr) WriteChar(Lf);
}

[[gnu::noinline]] void TakeInformationByte(uint8_t b) {
  if (CaptureSet.AscOn) {
    WriteFileChar(CaptureSet.AscFile, b);
    if (b == Cr) WriteFileChar(CaptureSet.AscFile, Lf);
  }
  if (!ReplayActive && !TelemetryView) EchoInformationByte(b);
  if (InfoRunsWanted()) AddInfoByte(b);
  // Most frames feed no collector; they are spared the call.
  const CollectorRecord& c = Collectors;
  if (c.CollectTime | c.CollectWodch | c.CollectWod | c.CollectTlm) CollectInfoByte(b);
}

// The same for the usual byte of a replay: nothing to echo, no CR. Its only call is the last step,
// so it needs no frame of its own.
inline void TakeQuietInformationByte(uint8_t b) {
  const bool quiet = ReplayActive | TelemetryView;
  if (!quiet || b == Cr) [[unlikely]] {
    TakeInformationByte(b);
    return;
  }
  if (CaptureSet.AscOn) WriteFileChar(CaptureSet.AscFile, b);
  if (InfoRunsWanted()) AddInfoByte(b);
  const CollectorRecord& c = Collectors;
  if (c.CollectTime | c.CollectWodch | c.CollectWod | c.CollectTlm) CollectInfoByte(b);
}

// Every byte but a plain information byte, through the steps in their order.
[[gnu::noinline]] void DecodeFramingByte(uint8_t b) {
  FrameDecoderRecord& d = FrameDecoder;
  if (d.NoFrame) {
    if (b == Fend) EndFrame();
    return;
  }
  // A data frame of any of the TNC's ports goes on as port 0's; every other type is a
  // KISS command (TXDELAY, a TNC's own), nothing to show or collect.
  if (d.TypeBytePending && b != Fend) {
    d.TypeBytePending = false;
    if ((b & KissCommandBits) != KissDataFrame) d.NoFrame = true;
    return;
  }
  if (!d.AddressDone) {
    // A zero opening an address group is skipped, as the type byte 00 before it was.
    if (b == 0 && d.GroupByteCount == 0) return;
    ++d.GroupByteCount;
    if (b & EndOfAddressBit) d.AddressDone = true;
    if (d.GroupByteCount == AddressGroupSize) {
      TakeSsidByte(b);
      return;
    }
    // A call character; the checks below still see it, so a FEND here ends the frame
    // and a byte with the end bit (a FESC, say) becomes the control byte.
    AppendChar(d.AddressText, static_cast<char>(b >> 1));
  }
  if (d.AddressDone && !d.ControlDone) {
    TakeControlByte(b);
    return;
  }
  if (d.AddressDone && !d.PidDone) {
    TakePidByte(b);
    return;
  }
  if (b == Fend) {
    EndFrame();
    return;
  }
  if (b == Fesc) {
    d.EscapePending = true;
    return;
  }
  if (d.EscapePending && d.AddressDone) {
    b = Unescape(b);
    d.EscapePending = false;
    CurrentByte = b;
  }
  if (d.AddressDone && d.PidDone) TakeInformationByte(b);
}

// Bytes before the first FEND, FESC or (when the CR counts) CR, sixteen at a time where
// the processor can.
size_t PlainRunLength(const uint8_t* bytes, size_t count, bool stopAtCr) {
  size_t at = 0;
  const uint8_t cr = stopAtCr ? Cr : Fend; // a CR that does not count stops nothing more
#if defined(__SSE2__)
  const __m128i fend = _mm_set1_epi8(static_cast<char>(Fend));
  const __m128i fesc = _mm_set1_epi8(static_cast<char>(Fesc));
  const __m128i crs = _mm_set1_epi8(static_cast<char>(cr));
  for (; at + 16 <= count; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc)),
                                     _mm_cmpeq_epi8(v, crs));
    if (const int mask = _mm_movemask_epi8(hit))
      return at + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (at < count && bytes[at] != Fend && bytes[at] != Fesc && bytes[at] != cr) ++at;
  return at;
}

// At the start of an address group (no group begun, no type byte due): the whole group
// in one step when it is an ordinary one, six call bytes that neither end the field nor
// are FENDs, the first not a zero, and the SSID byte. Gives 7, or 0 when it is not.
template <bool Announce> size_t DecodeAddressGroup(const uint8_t* bytes, size_t count) {
  if (count < AddressGroupSize || bytes[0] == 0) return 0;
  if (CaptureSet.RawOn && BufferRoom(CaptureSet.RawFile) < AddressGroupSize) return 0;
  // The six call bytes tested and shifted together, one byte of a word each (the two
  // spare bytes stay zero, which neither test takes for a call byte). Loaded as 4 and 2
  // bytes: a word stored in two parts and read back whole would hold up the load.
  constexpr uint64_t EachByte = 0x0101010101010101;
  uint32_t head;
  uint16_t tail;
  std::memcpy(&head, bytes, sizeof head);
  std::memcpy(&tail, bytes + sizeof head, sizeof tail);
  const uint64_t calls = head | static_cast<uint64_t>(tail) << 32;
  const uint64_t fends = calls ^ (EachByte * Fend); // a byte that was a FEND is zero now
  const bool anyFend = ((fends - EachByte) & ~fends & (EachByte << 7)) != 0;
  if ((calls & (EachByte * EndOfAddressBit)) != 0 || anyFend) return 0;
  FrameDecoderRecord& d = FrameDecoder;
  if (CaptureSet.RawOn) {
    AppendToBuffer(CaptureSet.RawFile, bytes, AddressGroupSize);
    CaptureSet.RawLength += AddressGroupSize;
  }
  // The six call characters in one copy, as six AppendChar would leave them.
  const uint64_t characters = (calls >> 1) & (EachByte * 0x7F);
  const uint32_t headCharacters = static_cast<uint32_t>(characters);
  const uint16_t tailCharacters = static_cast<uint16_t>(characters >> 32);
  char call[AddressGroupSize - 1];
  std::memcpy(call, &headCharacters, sizeof headCharacters);
  std::memcpy(call + sizeof headCharacters, &tailCharacters, sizeof tailCharacters);
  Text& address = d.AddressText;
  if (address.Length <= TextCapacity - sizeof call) {
    std::memcpy(address.Chars + address.Length, call, sizeof call);
    address.Length = static_cast<uint8_t>(address.Length + sizeof call);
  } else {
    Append(address, std::string_view(call, sizeof call));
  }
  const uint8_t ssid = bytes[AddressGroupSize - 1];
  d.GroupByteCount = AddressGroupSize;
  if (ssid & EndOfAddressBit) d.AddressDone = true;
  TakeSsidByte<Announce>(ssid);
  CurrentByte = ssid;
  return AddressGroupSize;
}

// Whether a FEND here does nothing but end the frame: everywhere but where the address
// field (as its SSID byte), the control or the PID takes it as its own byte.
bool FendEndsFrame() {
  const FrameDecoderRecord& d = FrameDecoder;
  if (d.NoFrame) return true;
  if (!d.AddressDone) return d.GroupByteCount != AddressGroupSize - 1;
  return d.PidDone;
}

// At a FEND that ends a frame (bytes[0]): it and the FENDs after it, then the next frame's
// header while it is an ordinary one (a data frame's type byte, address groups
// DecodeAddressGroup takes, the control byte, the PID byte), each with the effects of its
// byte but the flush, which DecodeReplayBytes does at its end. Stops before the first
// byte that is not such a one, which the byte path then takes; after the PID byte, whose
// header may start a page or the notice. Gives the number taken, at least 1.
template <bool Announce> size_t DecodeFrameStart(const uint8_t* bytes, size_t count) {
  FrameDecoderRecord& d = FrameDecoder;
  // The byte count is brought up to date where the run stops, and before the PID byte,
  // whose header reads it; the address groups leave it to that.
  const uint64_t start = DecoderCounts.Bytes;
  const auto countUpTo = [&](size_t at) {
    if constexpr (Announce) DecoderCounts.Bytes = start + at;
  };
  CurrentByte = Fend;
  CaptureRawByte(Fend);
  ResetForNextFrame<Announce>();
  WriteFrameLineEnds();
  size_t at = 1;
  // The FENDs after it find the frame ended already: only their line ends are left.
  for (; at < count && bytes[at] == Fend; ++at) {
    CaptureRawByte(Fend);
    WriteFrameLineEnds();
  }
  if (at == count || (bytes[at] & KissCommandBits) != KissDataFrame) {
    countUpTo(at);
    return at;
  }
  CurrentByte = bytes[at];
  CaptureRawByte(bytes[at++]);
  d.TypeBytePending = false;
  while (!d.AddressDone) {
    const size_t group = DecodeAddressGroup<Announce>(bytes + at, count - at);
    if (group == 0) {
      countUpTo(at);
      return at;
    }
    at += group;
  }
  if (at == count) {
    countUpTo(at);
    return at;
  }
  CurrentByte = bytes[at];
  CaptureRawByte(bytes[at]);
  TakeControlByte(bytes[at++]);
  if (at == count) {
    countUpTo(at);
    return at;
  }
  CurrentByte = bytes[at];
  countUpTo(at + 1);
  CaptureRawByte(bytes[at]);
  TakePidByte(bytes[at++]);
  return at;
}

} // namespace

namespace {

template <bool Announce> size_t DecodePlainRunOf(const uint8_t* bytes, size_t count) {
  const FrameDecoderRecord& d = FrameDecoder;
  const CollectorRecord& c = Collectors;
  // A WOD record writes its file as its bytes come; with the .WOD open those go one by one.
  if (!ReplayActive || !d.PidDone || d.EscapePending || (c.CollectWod && CaptureSet.WodOn))
    return 0;
  // A CR is a plain byte too when no collector takes it: quiet, the byte path does
  // nothing else with it but add an LF in the .ASC, which the run then does.
  const bool collecting = c.CollectTime || c.CollectWodch || c.CollectTlm;
  size_t run = PlainRunLength(bytes, count, collecting);
  if (CaptureSet.RawOn) run = std::min<size_t>(run, BufferRoom(CaptureSet.RawFile));
  if (c.CollectTlm && TelemetryView) run = std::min(run, InfoBytesBeforePage());
  if (CaptureSet.AscOn && collecting) {
    run = std::min<size_t>(run, BufferRoom(CaptureSet.AscFile));
    AppendToBuffer(CaptureSet.AscFile, bytes, static_cast<uint32_t>(run));
  } else if (CaptureSet.AscOn) {
    run = AppendWithLineEnds(CaptureSet.AscFile, bytes, static_cast<uint32_t>(run));
  }
  if (run == 0) return 0;
  const uint32_t length = static_cast<uint32_t>(run);
  if constexpr (Announce) DecoderCounts.Bytes += length;
  if (CaptureSet.RawOn) {
    AppendToBuffer(CaptureSet.RawFile, bytes, length);
    CaptureSet.RawLength += length;
  }
  if (!Announce || !EventsWanted()) {
    if (collecting) CollectInfoBytes(bytes, run);
  } else if (InfoRunsWanted() && c.CollectWod) {
    // A WOD record's event comes right after its last byte, as byte by byte.
    for (size_t k = 0; k < run; ++k) {
      AddInfoByte(bytes[k]);
      CollectInfoByte(bytes[k]);
    }
  } else {
    if (InfoRunsWanted()) AddInfoBytes(bytes, run);
    // A WOD frame's bytes feed its collector only for the .WOD or an event.
    if (collecting | (c.CollectWod & Wants(DecoderEventKind::WodRecord)))
      CollectInfoBytes(bytes, run);
  }
  CurrentByte = bytes[run - 1];
  return run;
}

template <bool Announce> size_t DecodeReplayBytesOf(const uint8_t* bytes, size_t count) {
  const FrameDecoderRecord& d = FrameDecoder;
  const uint32_t pages = TelemetryPagesStarted;
  size_t at = 0;
  while (at < count) {
    size_t run = 0;
    if (bytes[at] == Fend && FendEndsFrame())
      run = DecodeFrameStart<Announce>(bytes + at, count - at);
    else if (d.PidDone && !d.EscapePending)
      run = DecodePlainRunOf<Announce>(bytes + at, count - at);
    else if (!d.AddressDone && d.GroupByteCount == 0 && !d.NoFrame && !d.TypeBytePending) {
      run = DecodeAddressGroup<Announce>(bytes + at, count - at);
      if constexpr (Announce) DecoderCounts.Bytes += run;
    }
    if (run > 0) {
      at += run;
    } else {
      CurrentByte = bytes[at++];
      DecodeByte();
    }
    if ((TelemetryPagesStarted != pages) | ReplayAbort) break;
  }
  if (CaptureSet.RawOn | CaptureSet.AscOn) FlushOpenFilesWhenDue();
  return at;
}

} // namespace

size_t DecodePlainRun(const uint8_t* bytes, size_t count) {
  return Announcing() ? DecodePlainRunOf<true>(bytes, count)
                      : DecodePlainRunOf<false>(bytes, count);
}

size_t DecodeReplayBytes(const uint8_t* bytes, size_t count) {
  return Announcing() ? DecodeReplayBytesOf<true>(bytes, count)
                      : DecodeReplayBytesOf<false>(bytes, count);
}

void DecodeByte() {
  const FrameDecoderRecord& d = FrameDecoder;
  if (!ReplayActive) ReceiveByte(PortSettings.PortNumber, CurrentByte);
  uint8_t b = CurrentByte;
  ++DecoderCounts.Bytes;
  CaptureRawByte(b);
  // Nearly every byte is a plain one of an information field, for which all the steps
  // before the last have nothing to do.
  if (d.PidDone && b != Fend && b != Fesc && !d.EscapePending) [[likely]]
    TakeQuietInformationByte(b);
  else
    DecodeFramingByte(b);
}

void AnnounceInputEnd() {
  AnnounceInfoRun();
  AnnounceCutWodRecord();
}
