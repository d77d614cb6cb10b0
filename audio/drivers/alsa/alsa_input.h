// Capture from the `default` PCM on a device thread that wakes about twice a second (see Rest)
// and hands what it read to the front, whose backlog holds what no queued buffer takes yet.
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
  // Thread safety: from the front's calls, never from the device thread. Stop returns once the
  // device thread has handed over what the device still held; the PCM keeps running.
  MMRESULT Start() override;
  MMRESULT Stop() override;

 private:
  void Run();
  bool WaitForStart(std::unique_lock<std::mutex>& lock);
  bool Begin();
  bool ReadWhile_l(snd_pcm_uframes_t leave, snd_pcm_uframes_t& waiting);
  // At most `most` frames; `read` (if given) gets how many were read.
  bool ReadOnce_l(snd_pcm_uframes_t& waiting, snd_pcm_uframes_t most = ~snd_pcm_uframes_t{0},
                  std::size_t* read = nullptr);
  bool Drain_l(std::unique_lock<std::mutex>& lock);
  bool ReadOwed_l(std::unique_lock<std::mutex>& lock);
  void Continue();
  void Rest(std::unique_lock<std::mutex>& lock);
  void HandOver(std::unique_lock<std::mutex>& lock);
  void Lost(const char* what, int err);

  const PcmLayout layout_;
  CaptureSink& sink_;
  Pcm pcm_;  // used by the device thread only, after construction
  const PcmGeometry geometry_;
  std::vector<std::uint8_t> buffer_;  // device thread only
  CaptureLossMeter meter_;            // device thread only
  bool running_ = false;              // device thread only: the PCM is started
  bool paused_ = false;               // device thread only: running, what it captures is dropped
  std::uint64_t skip_ = 0;            // device thread only: frames still to drop after a start
  std::uint64_t droppedInPause_ = 0;  // device thread only

  std::mutex mutex_;  // guards the four below; held while delivering, so Stop waits for it
  std::condition_variable changed_;
  bool started_ = false;
  bool stopping_ = false;  // Stop waits until the device thread has drained the PCM
  bool quit_ = false;
  bool lost_ = false;  // the device is gone: the device thread does nothing more
  std::uint64_t stopAt_ = 0;   // MonotonicFrames when Stop was called
  std::uint64_t startAt_ = 0;  // and when Start was
  std::thread thread_;
};

}  // namespace audio::alsa
