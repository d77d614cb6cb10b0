// Counts the frames a capture device delivers against its clock and reports input that was
// lost without an error, as through a sound server that dropped what a stalled reader did not
// take: one line on standard error with the length lost, once per loss.
//
// Thread safety: none; owned by one device or loop thread.
#pragma once

#include <cstdint>
#include <string>

namespace audio {

class CaptureLossMeter {
 public:
  // `tolerance` frames of lag are taken for delivery jitter, not loss. A lag beyond it counts
  // as lost once it has not shrunk while `settle` more frames came: frames that were only late
  // (a sound server handing over what it held for a frozen reader) make it shrink as they come.
  CaptureLossMeter(std::string device, std::uint32_t rate, std::uint64_t tolerance,
                   std::uint64_t settle = 0);

  // Input (re)started: a lag still unsettled is reported, and the clock's reading at the next
  // delivery becomes the reference.
  void Restart();
  // `frames` arrived and were kept; `clockFrames` is the device clock's reading, in frames.
  // With `judge`, returns the frames found lost (0 when none) after reporting them; without,
  // only counts (the reader has not caught up with the device yet).
  std::uint64_t OnFrames(std::uint64_t frames, std::uint64_t clockFrames, bool judge = true);
  // An overrun that the device reported itself; the length lost as far as the clock tells.
  void OnOverrun(std::uint64_t clockFrames);

  std::uint64_t TotalLost() const { return totalLost_; }

 private:
  void Report(std::uint64_t lost, const char* why);
  std::uint64_t Lag(std::uint64_t clockFrames) const;

  std::string device_;
  std::uint32_t rate_;
  std::uint64_t tolerance_;
  std::uint64_t settle_;
  bool started_ = false;
  std::uint64_t reference_ = 0;  // clock frames at the first delivery, less its frames
  std::uint64_t counted_ = 0;    // frames received, plus those reported lost
  std::uint64_t totalLost_ = 0;
  bool pending_ = false;           // a lag beyond the tolerance, not yet settled
  std::uint64_t pendingLag_ = 0;   // its smallest reading so far
  std::uint64_t pendingSince_ = 0;  // counted_ when it last shrank
};

}  // namespace audio
