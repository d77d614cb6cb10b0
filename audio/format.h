// Reading the format record that a caller hands to waveInOpen and waveOutOpen.
#pragma once

#include "audio/driver.h"

namespace audio {

// Decodes `format` into `layout`. The cbSize field is read only for WAVE_FORMAT_EXTENSIBLE,
// whose 22 further bytes must then follow the record: callers pass a WAV file's "fmt " chunk
// as it lies in the file, and a 16-byte PCM chunk has no cbSize. Returns WAVERR_BADFORMAT
// for anything the devices do not take or that is inconsistent.
MMRESULT ParseFormat(const WAVEFORMATEX& format, PcmLayout& layout);

// The sample bytes of silence for `layout` (0x80 for 8-bit, else 0).
std::uint8_t SilenceByte(const PcmLayout& layout);

}  // namespace audio
