// The PCM format record: the 16 bytes of a WAV "fmt " chunk followed by the extra-size field the
// wave devices expect, so the record a CWave holds is the one handed to waveInOpen unchanged.
#pragma once

#include <cstdint>

#include "audio/device_types.h"

namespace recorder {

using PcmFormat = audio::WAVEFORMATEX;

// Tag 1 with the derived block align and byte rate. The byte-rate product is formed in unsigned
// 32-bit arithmetic before the division, as the fields are 32-bit on disk.
inline PcmFormat MakePcmFormat(std::uint16_t channels, std::uint32_t sampleRate,
                               std::uint16_t bitsPerSample, std::uint16_t extraSize = 0) {
  PcmFormat f{};
  f.wFormatTag = audio::WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = sampleRate;
  f.nAvgBytesPerSec = static_cast<std::uint32_t>(channels * bitsPerSample) * sampleRate / 8u;
  f.nBlockAlign = static_cast<std::uint16_t>(channels * bitsPerSample / 8);
  f.wBitsPerSample = bitsPerSample;
  f.cbSize = extraSize;
  return f;
}

// A record that never received a format: tag 1, everything else 0.
inline PcmFormat EmptyPcmFormat() {
  PcmFormat f{};
  f.wFormatTag = audio::WAVE_FORMAT_PCM;
  return f;
}

}  // namespace recorder
