// The WAVE codec of formats/ over a file: headers read and written at the file's position, in
// the recorder's format record. The bytes of every header are the codec's.
#pragma once

#include <cstdint>

#include "formats/wave.h"
#include "recorder/pcm_format.h"
#include "runtime/core/cfile.h"

namespace recorder {

// Where a file's samples begin and how many bytes its header declares (0xFFFFFFFF in a RIFF
// header: "up to the end of the file").
struct WavData {
  std::uint64_t at = 0;
  std::uint64_t bytes = 0;
};

// The header for `frameCount` frames, at the file's position: the plain 44 bytes, or past 4 GiB
// RF64 with its 64-bit sizes, 80 bytes unless the samples already lie further at `dataAt`.
void WriteWavHeader(runtime::CFile& file, const PcmFormat& format, std::uint64_t frameCount,
                    std::uint64_t dataAt = formats::kRf64HeaderBytes);
// The 44 bytes of a file whose length is not known yet: both sizes "up to the end of the file".
void WriteOpenEndedWavHeader(runtime::CFile& file, const PcmFormat& format);
// Reads the header at the file's position: true when it is one the codec writes (plain or RF64),
// with its format and where its samples are from there; the file is then at them.
bool ReadWavHeader(runtime::CFile& file, PcmFormat& format, WavData& data);

}  // namespace recorder
