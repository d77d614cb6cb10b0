// The header of a PCM WAV file, written and read in one place for every take, journal and
// player: the plain 44-byte RIFF header while the sizes fit 32 bits, RF64 (EBU Tech 3306) past
// that, where a "ds64" chunk holds the 64-bit sizes and the 32-bit fields say 0xFFFFFFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/riff.h"

namespace formats {

inline constexpr std::size_t kPlainWaveHeaderBytes = 44;
// "RF64", "ds64" with its 28 bytes, "fmt " with 16, "data".
inline constexpr std::size_t kRf64HeaderBytes = 80;
inline constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;

// Whether `dataBytes` of samples need RF64: the RIFF size (36 + data) would not fit 32 bits.
bool NeedsRf64(std::uint64_t dataBytes);

// The header for `dataBytes` of samples: the plain 44 bytes when they fit, RF64 otherwise. An
// RF64 header may be asked to end at `dataAt` (past kRf64HeaderBytes + 8), where the samples
// already are: a "JUNK" chunk fills the room between "ds64" and "fmt ".
std::vector<std::uint8_t> MakeWaveHeader(const WaveFormat& format, std::uint64_t dataBytes,
                                         std::uint64_t dataAt = kRf64HeaderBytes);
// The 44 bytes of a file whose length is not known yet: both sizes 0xFFFFFFFF, "up to the end
// of the file".
std::vector<std::uint8_t> MakeOpenEndedWaveHeader(const WaveFormat& format);

// Where a WAV file's parts are, from its first bytes.
struct WaveLayout {
  WaveFormat format;
  std::size_t formatAt = 0;                   // the "fmt " payload
  std::span<const std::uint8_t> formatBytes;  // the part of that payload among the bytes read
  std::uint64_t dataAt = 0;                   // the first sample byte
  // What the file declares: from "ds64" for RF64; 0xFFFFFFFF in a RIFF file means "to the end".
  // The caller bounds it by the file's length.
  std::uint64_t dataBytes = 0;
  bool rf64 = false;
};

// Walks the chunks of a RIFF or RF64 WAVE form in `head`, the file's first bytes, until both the
// "fmt " and the "data" chunk are found. The data payload need not be in `head`. Nothing when
// it is not a WAVE form or either chunk is missing.
std::optional<WaveLayout> ReadWaveLayout(std::span<const std::uint8_t> head);

}  // namespace formats
