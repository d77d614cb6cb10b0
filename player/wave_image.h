// Acceptance of a RIFF/WAVE byte image: the chunk walk that finds the format record and the
// sample data the stream plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "audio/mmsystem.h"

namespace player {

inline constexpr std::size_t kSmallestWaveImage = 36;
inline constexpr std::size_t kFormatRecordBytes = 16;  // the "fmt " fields the device is given

struct WaveImage {
  audio::WAVEFORMATEX format;             // the first 16 bytes of the "fmt " payload, cbSize 0
  std::span<const std::uint8_t> samples;  // the "data" payload present in the image, never empty
};

// Nothing when the image is rejected. The format record is not examined: whether it can be
// played is the device's decision at the open.
std::optional<WaveImage> AcceptWaveImage(std::span<const std::uint8_t> image);

}  // namespace player
