// The device layer's format record for the fields of a WAV file's "fmt " payload.
#pragma once

#include "audio/device_types.h"
#include "formats/riff.h"

namespace audio {

// cbSize 0: the 16 file fields have no extra-size field behind them.
inline WAVEFORMATEX ToFormatRecord(const formats::WaveFormat& f) {
  WAVEFORMATEX record{};
  record.wFormatTag = f.formatTag;
  record.nChannels = f.channels;
  record.nSamplesPerSec = f.samplesPerSec;
  record.nAvgBytesPerSec = f.avgBytesPerSec;
  record.nBlockAlign = f.blockAlign;
  record.wBitsPerSample = f.bitsPerSample;
  record.cbSize = 0;
  return record;
}

}  // namespace audio
