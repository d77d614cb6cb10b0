// Capture from the `default` PCM on a device thread that moves about 10 ms at a time.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/capture_loss.h"
#include "audio/drivers/alsa/alsa_pcm.h"

namespace audio::alsa {

class AlsaInput final : public InputStream {
 public:
  static MMRESULT Open(const PcmLayout& layout, CaptureSink& sink,
                       std::unique_ptr<InputStream>& stream);
  AlsaInput(const PcmLayout& layout, CaptureSink& sink, Pcm pcm, const PcmGeometry& geometry);
  ~AlsaInput() override;
  MMRESULT Start() override;
  MMRESULT Stop() override;

 private:
  void Run();
  bool WaitForStart();
  bool Begin();
  bool HasRoom_l();
  bool ReadOnce_l();
  void Lost(const char* what, int err);

  const PcmLayout layout_;
  CaptureSink& sink_;
  Pcm pcm_;  // used by the device thread only, after construction
  const PcmGeometry geometry_;
  std::vector<std::uint8_t> buffer_;  // device thread only
  CaptureLossMeter meter_;            // device thread only
  unsigned runningEpoch_ = 0;         // device thread only: the epoch it runs for
  bool running_ = false;              // device thread only: the PCM is started

  std::mutex mutex_;  // guards the three below; held while delivering, so Stop waits for it
  std::condition_variable changed_;
  bool started_ = false;
  bool quit_ = false;
  unsigned epoch_ = 0;  // counts stops: a new epoch drops what the device captured before
  std::thread thread_;
};

}  // namespace audio::alsa
