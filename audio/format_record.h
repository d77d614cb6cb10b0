// The device layer's format record and the 16 fields of a WAV file's "fmt " payload, field for
// field, one to the other. Where the fields lie in a file is the WAVE codec's (formats/wave.h).
#pragma once

#include "audio/device_types.h"
#include "formats/wave.h"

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

// The extra-size field is never written to a file.
inline formats::WaveFormat ToWaveFormat(const WAVEFORMATEX& r) {
  return {r.wFormatTag, r.nChannels, r.nSamplesPerSec, r.nAvgBytesPerSec, r.nBlockAlign,
          r.wBitsPerSample};
}

}  // namespace audio
