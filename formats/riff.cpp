/*
 * Reads a chunk in two steps on a shared reader, header then payload, so that a complete chunk
 * leaves it at the next header.
 */
#include "formats/riff.h"

#include <cstring>

namespace formats {

bool ChunkHeader::Is(const char (&tag)[5]) const { return std::memcmp(id.data(), tag, 4) == 0; }

Read ReadChunkHeader(ByteReader& reader, ChunkHeader& header) {
  if (reader.Remaining() < kChunkHeaderBytes) return reader.Shortfall();
  std::memcpy(header.id.data(), reader.TakeUpTo(4).data(), 4);
  reader.ReadLe32(header.size);
  return Read::Ok;
}

Read ReadChunkPayload(ByteReader& reader, const ChunkHeader& header,
                      std::span<const std::uint8_t>& payload) {
  payload = reader.TakeUpTo(header.size);
  if (payload.size() < header.size) return Read::Truncated;
  // A size of 5 moves the reader by 6 bytes.
  if (header.size & 1) reader.TakeUpTo(1);
  return Read::Ok;
}

}  // namespace formats
