// Acceptance of a RIFF/WAVE byte image: the format record and the sample data the stream plays,
// as the WAVE codec (formats/wave.h) finds them, with the stream's own rules on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/device_types.h"

namespace player {

inline constexpr std::size_t kSmallestWaveImage = 36;

struct WaveImage {
  // The record the device is given (formats::WaveLayout::formatRecord): a 16-byte "fmt "
  // payload with cbSize 0, a longer one whole (WAVE_FORMAT_EXTENSIBLE needs its extension).
  std::vector<std::uint8_t> record;
  std::span<const std::uint8_t> samples;  // the "data" payload present in the image, never empty

  const audio::WAVEFORMATEX& Format() const {
    return *reinterpret_cast<const audio::WAVEFORMATEX*>(record.data());
  }
};

// The format record and where the samples are, from a WAV file's first bytes (RIFF or RF64).
struct WaveHead {
  std::vector<std::uint8_t> record;  // as WaveImage::record
  std::uint64_t dataAt = 0;
  std::uint64_t dataBytes = 0;  // as declared: the caller bounds it by what the file holds
};

// Nothing when the image is rejected. The format record is not examined: whether it can be
// played is the device's decision at the open.
std::optional<WaveImage> AcceptWaveImage(std::span<const std::uint8_t> image);
// The same acceptance for the first bytes of a file that is read as it plays; its samples need
// not be among them.
std::optional<WaveHead> AcceptWaveHead(std::span<const std::uint8_t> head);

}  // namespace player
