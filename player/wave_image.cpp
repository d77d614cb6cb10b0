#include "player/wave_image.h"

#include <algorithm>

#include "formats/wave.h"

namespace player {

std::optional<WaveHead> AcceptWaveHead(std::span<const std::uint8_t> head) {
  if (head.size() < kSmallestWaveImage) return std::nullopt;
  std::optional<formats::WaveLayout> layout = formats::ReadWaveLayout(head);
  if (!layout) return std::nullopt;
  return WaveHead{std::move(layout->formatRecord), layout->dataAt, layout->dataBytes};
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
