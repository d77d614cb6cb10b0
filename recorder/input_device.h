// The input device a recording uses, and whether it can record a format. It selects nothing:
// it always names the wave mapper, which picks whichever input device can record the format.
#pragma once

#include "audio/device_types.h"
#include "recorder/pcm_format.h"

namespace recorder {

class CInputDevice {
 public:
  virtual ~CInputDevice() = default;

  // Asks the device without opening it.
  bool IsFormatSupported(const PcmFormat& format) const;
  audio::UINT DeviceId() const { return deviceId_; }

 private:
  audio::UINT deviceId_ = audio::WAVE_MAPPER;  // whichever input device can record the format
};

}  // namespace recorder
