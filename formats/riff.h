// RIFF chunks and the WAV format record. A chunk is a four-byte id, a little-endian payload
// size and the payload, with a pad byte behind an odd payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/byte_reader.h"

namespace formats {

inline constexpr std::size_t kChunkHeaderBytes = 8;  // 4 (id) + 4 (payload size)
inline constexpr std::size_t kWaveFormatBytes = 16;  // the PCM fields of a "fmt " payload

struct ChunkHeader {
  std::array<char, 4> id{};
  std::uint32_t size = 0;  // the payload's declared bytes, without the pad byte

  bool Is(const char (&tag)[5]) const;
};

// End when no byte is left, Truncated when fewer than the 8 header bytes are.
Read ReadChunkHeader(ByteReader& reader, ChunkHeader& header);

// The payload behind `header` and the pad byte behind an odd payload. Truncated when the data
// ends inside the payload: `payload` then holds the bytes there are and the reader is at the
// end. A pad byte missing at the very end is no truncation: the data may end without it.
Read ReadChunkPayload(ByteReader& reader, const ChunkHeader& header,
                      std::span<const std::uint8_t>& payload);

// The header of a RIFF form: "RIFF", the size of what follows it, then the form type.
bool ReadRiffForm(ByteReader& reader, const char (&form)[5], std::uint32_t& riffSize);

// The PCM fields of a "fmt " payload, as they are in the file.
struct WaveFormat {
  std::uint16_t formatTag = 0;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t avgBytesPerSec = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
};

// The first 16 bytes of a "fmt " payload; false, taking nothing, when fewer are there.
bool ReadWaveFormat(ByteReader& reader, WaveFormat& format);

}  // namespace formats
