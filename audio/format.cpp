/*
 * Checks a wave format record and reduces it to a PcmLayout. Plain and extensible records share
 * the same checks once the extensible one's sub-format tag has replaced its own, and the caller's
 * layout is written only after every check has passed.
 */
#include "audio/format.h"

#include <cstring>

namespace audio {
namespace {

// The tail shared by the KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT GUIDs, after their first
// two bytes (the format tag): -0000-0010-8000-00AA00389B71, in memory order.
constexpr std::uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr unsigned kMaxChannels = 8;

// The extension of WAVE_FORMAT_EXTENSIBLE: valid bits, channel mask, sub-format GUID.
struct Extension {
  WORD validBits;
  WORD subFormatTag;
  bool knownGuid;
};

// Reads past the end of the plain record, so the caller must first see a cbSize of at least 22: 2
// bytes of valid bits, 4 of channel mask, 16 of GUID. The mask is skipped.
Extension ReadExtension(const WAVEFORMATEX& format) {
  const auto* ext = reinterpret_cast<const std::uint8_t*>(&format) + sizeof(WAVEFORMATEX);
  Extension e{};
  e.validBits = static_cast<WORD>(ext[0] | ext[1] << 8);
  const std::uint8_t* guid = ext + 6;  // behind valid bits (2) and the channel mask (4)
  e.subFormatTag = static_cast<WORD>(guid[0] | guid[1] << 8);
  e.knownGuid = std::memcmp(guid + 2, kSubFormatTail, sizeof kSubFormatTail) == 0;
  return e;
}

bool ContainerFits(PcmLayout::Sample sample, unsigned bits) {
  if (sample == PcmLayout::Sample::Float) return bits == 32 || bits == 64;
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

MMRESULT ParseFormat(const WAVEFORMATEX& format, PcmLayout& layout) {
  PcmLayout s;
  WORD tag = format.wFormatTag;
  s.containerBits = format.wBitsPerSample;
  s.validBits = format.wBitsPerSample;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    if (format.cbSize < 22) return WAVERR_BADFORMAT;
    Extension e = ReadExtension(format);
    if (!e.knownGuid) return WAVERR_BADFORMAT;
    tag = e.subFormatTag;
    // Zero valid bits count as the full container. 24 valid bits in a 32-bit container pass; 32 in
    // 24 do not.
    s.validBits = e.validBits == 0 ? s.containerBits : e.validBits;
    if (s.validBits > s.containerBits) return WAVERR_BADFORMAT;
  }
  if (tag == WAVE_FORMAT_PCM) {
    s.sample = PcmLayout::Sample::Int;
  } else if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    s.sample = PcmLayout::Sample::Float;
  } else {
    return WAVERR_BADFORMAT;
  }
  s.channels = format.nChannels;
  s.rate = format.nSamplesPerSec;
  s.blockAlign = format.nBlockAlign;
  if (!ContainerFits(s.sample, s.containerBits)) return WAVERR_BADFORMAT;
  if (s.channels == 0 || s.channels > kMaxChannels || s.rate == 0) return WAVERR_BADFORMAT;
  // Frames must be tightly packed: two 24-bit channels need exactly 6 bytes, and 8 is refused.
  if (s.blockAlign != s.channels * (s.containerBits / 8)) return WAVERR_BADFORMAT;
  layout = s;
  return MMSYSERR_NOERROR;
}

std::uint8_t SilenceByte(const PcmLayout& layout) {
  // 8-bit PCM is unsigned with its midpoint at 0x80; wider integers are signed and float zero is
  // all zero bytes.
  return layout.sample == PcmLayout::Sample::Int && layout.containerBits == 8 ? 0x80 : 0x00;
}

}  // namespace audio
