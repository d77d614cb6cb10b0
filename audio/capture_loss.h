// Counts the frames a capture device delivers against its clock and reports input that was
// lost without an error, as through a sound server's plugin when the reader stalled: one
// line on standard error with the length lost.
//
// Thread safety: none; owned by one device thread.
#pragma once

#include <cstdint>
#include <string>

namespace audio {

class CaptureLossMeter {
 public:
  // `tolerance` frames of lag are taken for delivery jitter, not loss.
  CaptureLossMeter(std::string device, std::uint32_t rate, std::uint64_t tolerance);

  // Input (re)started: the clock's reading at the next delivery becomes the reference.
  void Restart();
  // `frames` arrived; `clockFrames` is the device clock's reading, in frames.
  // Returns the frames found lost (0 when none) after reporting them.
  std::uint64_t OnFrames(std::uint64_t frames, std::uint64_t clockFrames);
  // An overrun that the device reported itself; `lost` as far as the clock tells.
  void OnOverrun(std::uint64_t clockFrames);

  std::uint64_t TotalLost() const { return totalLost_; }

 private:
  void Report(std::uint64_t lost, const char* why);
  std::uint64_t Lag(std::uint64_t clockFrames) const;

  std::string device_;
  std::uint32_t rate_;
  std::uint64_t tolerance_;
  bool started_ = false;
  std::uint64_t reference_ = 0;  // clock frames at the first delivery, less its frames
  std::uint64_t counted_ = 0;    // frames received, plus those reported lost
  std::uint64_t totalLost_ = 0;
};

}  // namespace audio
