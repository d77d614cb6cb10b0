#include "player/wave_image.h"

#include <algorithm>
#include <cstring>

#include "audio/format_record.h"
#include "formats/riff.h"

namespace player {
namespace {

// The 18-byte record of the 16 fields at `at`, followed by what a payload longer than them
// holds behind them.
std::optional<std::vector<std::uint8_t>> FormatRecord(std::span<const std::uint8_t> image,
                                                      std::size_t at,
                                                      std::span<const std::uint8_t> payload) {
  formats::ByteReader reader(image, at);
  formats::WaveFormat fields;
  if (!formats::ReadWaveFormat(reader, fields)) return std::nullopt;
  audio::WAVEFORMATEX head = audio::ToFormatRecord(fields);
  constexpr std::size_t kHead = sizeof(audio::WAVEFORMATEX);
  std::vector<std::uint8_t> record(std::max(kHead, payload.size()));
  if (payload.size() >= kHead) {
    const std::size_t declared = payload[16] | payload[17] << 8;
    head.cbSize = static_cast<audio::WORD>(std::min(declared, payload.size() - kHead));
    std::copy(payload.begin() + kHead, payload.end(), record.begin() + kHead);
  }
  std::memcpy(record.data(), &head, kHead);
  return record;
}

}  // namespace

std::optional<WaveImage> AcceptWaveImage(std::span<const std::uint8_t> image) {
  if (image.size() < kSmallestWaveImage) return std::nullopt;
  formats::ByteReader reader(image);
  std::uint32_t riffSize;
  if (!formats::ReadRiffForm(reader, "WAVE", riffSize)) return std::nullopt;

  // 64-bit: a RIFF size near 4 GiB must not wrap the walk's end back.
  const std::uint64_t walkEnd = 12 + static_cast<std::uint64_t>(riffSize);
  std::optional<std::size_t> formatAt;  // offset of the "fmt " payload in the image
  std::span<const std::uint8_t> format;  // the part of that payload present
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
      format = payload;
      if (data) break;
    } else if (chunk.Is("data")) {
      // A recording cut short by a full disk declares more than it holds: play what is there.
      data = payload;
      if (formatAt) break;
    }
  }
  if (!formatAt || !data || data->empty()) return std::nullopt;

  // The 16 fields are read at the payload whatever size the chunk declares, as long as they
  // lie inside the caller's bytes.
  auto record = FormatRecord(image, *formatAt, format);
  if (!record) return std::nullopt;
  return WaveImage{std::move(*record), *data};
}

}  // namespace player
