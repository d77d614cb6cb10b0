#include "player/wave_image.h"

#include "audio/format_record.h"
#include "formats/riff.h"

namespace player {

std::optional<WaveImage> AcceptWaveImage(std::span<const std::uint8_t> image) {
  if (image.size() < kSmallestWaveImage) return std::nullopt;
  formats::ByteReader reader(image);
  std::uint32_t riffSize;
  if (!formats::ReadRiffForm(reader, "WAVE", riffSize)) return std::nullopt;

  // 64-bit: a RIFF size near 4 GiB must not wrap the walk's end back.
  const std::uint64_t walkEnd = 12 + static_cast<std::uint64_t>(riffSize);
  std::optional<std::size_t> formatAt;  // offset of the "fmt " payload in the image
  std::optional<std::span<const std::uint8_t>> data;
  formats::ChunkHeader chunk;
  while (reader.Offset() < walkEnd &&
         formats::ReadChunkHeader(reader, chunk) == formats::Read::Ok) {
    const std::size_t payloadAt = reader.Offset();
    std::span<const std::uint8_t> payload;
    // A payload cut off by the end of the image leaves the reader there: the walk ends with it.
    formats::ReadChunkPayload(reader, chunk, payload);
    if (chunk.Is("fmt ")) {
      formatAt = payloadAt;
      if (data) break;
    } else if (chunk.Is("data")) {
      // A recording cut short by a full disk declares more than it holds: play what is there.
      data = payload;
      if (formatAt) break;
    }
  }
  if (!formatAt || !data || data->empty()) return std::nullopt;

  // The record is the 16 bytes at the payload, whatever size the chunk declares, as long as
  // they lie inside the caller's bytes.
  formats::ByteReader recordReader(image, *formatAt);
  formats::WaveFormat record;
  if (!formats::ReadWaveFormat(recordReader, record)) return std::nullopt;
  return WaveImage{audio::ToFormatRecord(record), *data};
}

}  // namespace player
