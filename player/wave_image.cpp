#include "player/wave_image.h"

#include <algorithm>
#include <cstring>

#include "audio/format_record.h"
#include "formats/riff.h"
#include "formats/wave_header.h"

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

std::optional<WaveHead> AcceptWaveHead(std::span<const std::uint8_t> head) {
  if (head.size() < kSmallestWaveImage) return std::nullopt;
  const std::optional<formats::WaveLayout> layout = formats::ReadWaveLayout(head);
  if (!layout) return std::nullopt;
  auto record = FormatRecord(head, layout->formatAt, layout->formatBytes);
  if (!record) return std::nullopt;
  return WaveHead{std::move(*record), layout->dataAt, layout->dataBytes};
}

std::optional<WaveImage> AcceptWaveImage(std::span<const std::uint8_t> image) {
  std::optional<WaveHead> head = AcceptWaveHead(image);
  // A recording cut short by a full disk declares more than it holds: play what is there.
  if (!head || head->dataAt >= image.size() || head->dataBytes == 0) return std::nullopt;
  const std::span<const std::uint8_t> samples = image.subspan(head->dataAt);
  return WaveImage{std::move(head->record),
                   samples.first(std::min<std::uint64_t>(head->dataBytes, samples.size()))};
}

}  // namespace player
