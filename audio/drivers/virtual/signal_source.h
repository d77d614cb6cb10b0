// The virtual input device's signal: frame n of a ramp, a sine, silence or a WAV file.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/driver.h"
#include "audio/drivers/virtual/virtual_driver.h"

namespace audio::virt {

class SignalSource {
 public:
  SignalSource(const InputSource& source, const PcmLayout& layout);
  // MMSYSERR_NOERROR, or why the source cannot feed this format (a WAV file that does not
  // match it or cannot be read).
  MMRESULT Status() const { return status_; }
  // Writes frames [first, first + count) into `out`, count x block align bytes.
  void Render(std::uint64_t first, std::uint64_t count, std::uint8_t* out) const;

 private:
  void RenderSine(std::uint64_t frame, std::uint8_t* out) const;
  void LoadWav(const std::string& path);

  InputSource source_;
  PcmLayout layout_;
  std::vector<std::uint8_t> wav_;  // the WAV file's sample frames
  MMRESULT status_ = MMSYSERR_NOERROR;
};

}  // namespace audio::virt
