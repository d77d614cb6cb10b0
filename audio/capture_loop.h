// The one capture loop of every driver: a thread named "wave-in" that reads the driver's
// CaptureDevice and hands what it read to the front, whose backlog holds what no queued buffer
// takes yet. It wakes about twice a second while the caller's buffers keep up (see Rest), and
// counts every rest on the driver's clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/capture_loss.h"
#include "audio/driver.h"

namespace audio {

// Opens the driver's capture device for `layout` and the loop over it.
MMRESULT OpenCapture(Driver& driver, const PcmLayout& layout, CaptureSink& sink,
                     std::unique_ptr<InputStream>& stream);

class CaptureLoop final : public InputStream {
 public:
  CaptureLoop(const PcmLayout& layout, CaptureSink& sink, std::unique_ptr<CaptureDevice> device,
              const DeviceClock& clock);
  ~CaptureLoop() override;
  // Thread safety: from the front's calls, never from the loop's thread. Stop returns once the
  // loop has handed over what the device still held.
  MMRESULT Start() override;
  MMRESULT Stop() override;

 private:
  void Run();
  bool WaitForStart(std::unique_lock<std::mutex>& lock);
  bool Begin();
  bool ReadWhile_l(std::size_t leave, std::size_t& waiting);
  // At most `most` frames; `read` (if given) gets how many were read.
  bool ReadOnce_l(std::size_t& waiting, std::size_t most = ~std::size_t{0},
                  std::size_t* read = nullptr);
  bool Drain_l(std::unique_lock<std::mutex>& lock);
  bool ReadToStop_l();
  bool ReadOwed_l(std::unique_lock<std::mutex>& lock);
  void Continue();
  void Rest(std::unique_lock<std::mutex>& lock);
  void HandOver(std::unique_lock<std::mutex>& lock);
  std::size_t Keeps();
  bool Broken(CaptureDevice::Read read);
  std::chrono::nanoseconds RealTimeOf(std::uint64_t frames) const;
  std::uint64_t ClockFramesNow() const;

  const PcmLayout layout_;
  CaptureSink& sink_;
  const std::unique_ptr<CaptureDevice> device_;  // called from the loop's thread only
  const CaptureDevice::Shape shape_;
  const DeviceClock& clock_;
  std::vector<std::uint8_t> buffer_;  // loop thread only
  CaptureLossMeter meter_;            // loop thread only
  bool running_ = false;              // loop thread only: the device is begun
  bool paused_ = false;               // loop thread only: running, what it captures is dropped
  std::uint64_t skip_ = 0;            // loop thread only: frames still to drop after a start
  std::uint64_t droppedInPause_ = 0;  // loop thread only

  std::mutex mutex_;  // guards the fields below; held while delivering, so Stop waits for it
  std::condition_variable changed_;
  bool started_ = false;
  bool stopping_ = false;  // Stop waits until the loop has drained the device
  bool quit_ = false;
  bool lost_ = false;  // the device is gone: the loop does nothing more
  std::uint64_t stopAt_ = 0;   // the clock, in frames, when Stop was called
  std::uint64_t startAt_ = 0;  // and when Start was
  std::thread thread_;
};

}  // namespace audio
