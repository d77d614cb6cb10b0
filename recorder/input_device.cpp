/*
 * Asks with the wave API's query flag, so no handle or callback is passed.
 */
#include "recorder/input_device.h"

#include "audio/device_calls.h"

namespace recorder {

bool CInputDevice::IsFormatSupported(const PcmFormat& format) const {
  return audio::waveInOpen(nullptr, deviceId_, &format, 0, 0, audio::WAVE_FORMAT_QUERY) ==
         audio::MMSYSERR_NOERROR;
}

}  // namespace recorder
