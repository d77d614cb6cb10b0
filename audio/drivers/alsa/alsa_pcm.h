// ALSA PCM handles for the driver: opening the `default` PCM with the hardware parameters for
// a format, without ever blocking the caller for long, and logging each failure once with the
// call, the device and snd_strerror.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <memory>

#include "audio/driver.h"

namespace audio::alsa {

inline constexpr const char* kDeviceName = "default";

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct PcmConfig {
  snd_pcm_stream_t stream;
  PcmLayout layout;
  snd_pcm_uframes_t periodFrames;  // wanted; the device may choose another near it
  unsigned periods;                // in the buffer
};

struct PcmGeometry {
  snd_pcm_uframes_t periodFrames = 0;
  snd_pcm_uframes_t bufferFrames = 0;
};

// Opens the device (non-blocking) and sets it up for `config`. With `queryOnly`, only tests
// that the hardware parameters take the format and closes again. The call gives up after a
// few seconds (a sound server that accepts but does not answer) with MMSYSERR_NODRIVER.
MMRESULT OpenPcm(const PcmConfig& config, bool queryOnly, Pcm& pcm, PcmGeometry& geometry);

// Logs an ALSA failure: "<what> on <device>: <snd_strerror>".
void LogAlsaError(const char* what, int err);

// The monotonic clock in frames of `rate`.
std::uint64_t MonotonicFrames(std::uint32_t rate);

}  // namespace audio::alsa
