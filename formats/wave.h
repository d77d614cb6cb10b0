// The RIFF/RF64 WAVE container, read and written here alone for every take, journal, recovery,
// player and test source: the plain 44-byte RIFF header while the sizes fit 32 bits, RF64
// (EBU Tech 3306) past that, where a "ds64" chunk holds the 64-bit sizes and the 32-bit fields
// say 0xFFFFFFFF. Bytes in and out; where they come from and go to is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/riff.h"

namespace formats {

inline constexpr std::size_t kWaveFormatBytes = 16;  // the PCM fields of a "fmt " payload
inline constexpr std::size_t kPlainWaveHeaderBytes = 44;
// "RF64", "ds64" with its 28 bytes, "fmt " with 16, "data".
inline constexpr std::size_t kRf64HeaderBytes = 80;
inline constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;

// The PCM fields of a "fmt " payload, as they are in the file.
struct WaveFormat {
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t avgBytesPerSec = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
};

// The writer.

// Whether `dataBytes` of samples need RF64: the RIFF size (36 + data) would not fit 32 bits.
bool NeedsRf64(std::uint64_t dataBytes);
// The bytes MakeWaveHeader makes for `dataBytes` of samples at their first place.
std::uint64_t WaveHeaderBytes(std::uint64_t dataBytes);
// The header for `dataBytes` of samples: the plain 44 bytes when they fit, RF64 otherwise. An
// RF64 header may be asked to end at `dataAt` (kRf64HeaderBytes + 8 or more), where the samples
// already are: a "JUNK" chunk fills the room between "ds64" and "fmt ".
std::vector<std::uint8_t> MakeWaveHeader(const WaveFormat& format, std::uint64_t dataBytes,
                                         std::uint64_t dataAt = kRf64HeaderBytes);
// The 44 bytes of a file whose length is not known yet: both sizes 0xFFFFFFFF, "up to the end
// of the file".
std::vector<std::uint8_t> MakeOpenEndedWaveHeader(const WaveFormat& format);

// The reader.

// Whether `head` begins as a WAVE form: "RIFF" or "RF64", a size, "WAVE".
bool IsWaveForm(std::span<const std::uint8_t> head);

// Where a WAV file's parts are, from its first bytes.
struct WaveLayout {
  WaveFormat format;
  std::size_t formatAt = 0;  // the "fmt " payload
  // The "fmt " payload as the wave devices take their format record: the 16 fields, the
  // extra-size field (0 behind a payload of 16 bytes, else as declared but no more than the
  // payload holds behind it), then the rest of the payload (WAVE_FORMAT_EXTENSIBLE's 22 bytes).
  // Only what lies among the bytes read.
  std::vector<std::uint8_t> formatRecord;
  std::uint64_t dataAt = 0;  // the first sample byte
  // What the file declares: from "ds64" for RF64; 0xFFFFFFFF in a RIFF file means "to the end".
  // The caller bounds it by the file's length.
  std::uint64_t dataBytes = 0;
  bool rf64 = false;
};

// Walks the chunks of a RIFF or RF64 WAVE form in `head`, the file's first bytes, until both the
// "fmt " and the "data" chunk are found. The data payload need not be in `head`. Nothing when
// it is not a WAVE form, either chunk is missing, or the 16 format fields are not in `head`.
std::optional<WaveLayout> ReadWaveLayout(std::span<const std::uint8_t> head);

// Whether the layout is one MakeWaveHeader or MakeOpenEndedWaveHeader makes, and nothing else:
// RIFF or RF64 (its "ds64" first, a "JUNK" chunk allowed after it), a "fmt " chunk whose 16
// fields are followed at once by the "data" chunk header, whatever size the fmt chunk claims,
// and samples where MakeWaveHeader can end a header, so that it can be written again in place.
// The RIFF size says nothing the data chunk does not.
bool IsWrittenLayout(const WaveLayout& layout);

}  // namespace formats
