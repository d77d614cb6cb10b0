// Acceptance of a RIFF/WAVE byte image: the chunk walk that finds the format record and the
// sample data the stream plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/mmsystem.h"

namespace player {

inline constexpr std::size_t kSmallestWaveImage = 36;

struct WaveImage {
  // The record the device is given: a 16-byte "fmt " payload with cbSize 0, a longer one
  // whole (WAVE_FORMAT_EXTENSIBLE needs its extension), its cbSize bounded by the payload.
  std::vector<std::uint8_t> record;
  std::span<const std::uint8_t> samples;  // the "data" payload present in the image, never empty

  const audio::WAVEFORMATEX& Format() const {
    return *reinterpret_cast<const audio::WAVEFORMATEX*>(record.data());
  }
};

// Nothing when the image is rejected. The format record is not examined: whether it can be
// played is the device's decision at the open.
std::optional<WaveImage> AcceptWaveImage(std::span<const std::uint8_t> image);

}  // namespace player
