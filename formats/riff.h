// RIFF chunks: a four-byte id, a little-endian payload size and the payload, with a pad byte
// behind an odd payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/byte_reader.h"

namespace formats {

inline constexpr std::size_t kChunkHeaderBytes = 8;  // 4 (id) + 4 (payload size)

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

}  // namespace formats
