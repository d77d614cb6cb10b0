#include "player/wave_image.h"

#include <algorithm>
#include <cstring>

namespace player {

namespace {

std::uint16_t ReadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool IdIs(const std::uint8_t* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

audio::WAVEFORMATEX ReadFormatRecord(const std::uint8_t* p) {
  audio::WAVEFORMATEX f{};
  f.wFormatTag = ReadLe16(p);
  f.nChannels = ReadLe16(p + 2);
  f.nSamplesPerSec = ReadLe32(p + 4);
  f.nAvgBytesPerSec = ReadLe32(p + 8);
  f.nBlockAlign = ReadLe16(p + 12);
  f.wBitsPerSample = ReadLe16(p + 14);
  f.cbSize = 0;
  return f;
}

struct Payload {
  std::uint64_t offset;
  std::uint32_t size;
};

}  // namespace

std::optional<WaveImage> AcceptWaveImage(std::span<const std::uint8_t> image) {
  if (image.size() < kSmallestWaveImage) return std::nullopt;
  const std::uint8_t* p = image.data();
  if (!IdIs(p, "RIFF") || !IdIs(p + 8, "WAVE")) return std::nullopt;

  // 64-bit offsets: a payload size near 4 GiB must end the walk, not wrap it back.
  const std::uint64_t walkEnd = 12 + static_cast<std::uint64_t>(ReadLe32(p + 4));
  std::optional<Payload> format;
  std::optional<Payload> data;
  for (std::uint64_t pos = 12; pos < walkEnd && pos + 8 <= image.size();) {
    const Payload chunk{pos + 8, ReadLe32(p + pos + 4)};
    if (IdIs(p + pos, "fmt ")) {
      format = chunk;
      if (data) break;
    } else if (IdIs(p + pos, "data")) {
      data = chunk;
      if (format) break;
    }
    pos = chunk.offset + chunk.size + (chunk.size & 1);  // odd payloads carry a pad byte
  }
  if (!format || !data || data->size == 0) return std::nullopt;

  // A format record cut off by the end of the image would be read past the caller's bytes.
  if (image.size() - format->offset < kFormatRecordBytes) return std::nullopt;
  // A recording cut short by a full disk declares more than it holds: play what is there.
  const std::uint64_t present = std::min<std::uint64_t>(data->size, image.size() - data->offset);
  if (present == 0) return std::nullopt;

  return WaveImage{ReadFormatRecord(p + format->offset),
                   image.subspan(static_cast<std::size_t>(data->offset),
                                 static_cast<std::size_t>(present))};
}

}  // namespace player
