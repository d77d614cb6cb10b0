/*
 * Measures input loss by comparing the frames delivered with the frames the device clock says
 * should have come. The first OnFrames after construction, Restart or OnOverrun fixes the
 * reference, and later calls add to the count and, when judging, read the lag. A lag past the
 * tolerance stays pending until it settles, and Report then writes the line.
 */
#include "audio/capture_loss.h"

#include <cstdio>

namespace audio {

CaptureLossMeter::CaptureLossMeter(std::string device, std::uint32_t rate,
                                   std::uint64_t tolerance, std::uint64_t settle)
    : device_(std::move(device)), rate_(rate), tolerance_(tolerance), settle_(settle) {}

void CaptureLossMeter::Restart() {
  if (started_ && pending_) Report(pendingLag_, "gap");
  pending_ = false;
  started_ = false;
}

std::uint64_t CaptureLossMeter::Lag(std::uint64_t clockFrames) const {
  std::uint64_t expected = clockFrames - reference_;
  // With a reference of 10000, a clock at 11920 and 960 frames counted, the lag is 960. A count
  // ahead of the clock gives 0, since the unsigned difference would wrap.
  return expected > counted_ ? expected - counted_ : 0;
}

std::uint64_t CaptureLossMeter::OnFrames(std::uint64_t frames, std::uint64_t clockFrames,
                                         bool judge) {
  if (!started_) {
    started_ = true;
    pending_ = false;
    reference_ = clockFrames >= frames ? clockFrames - frames : 0;
    counted_ = frames;
    return 0;
  }
  counted_ += frames;
  if (!judge) return 0;
  std::uint64_t lag = Lag(clockFrames);
  if (lag <= tolerance_) {
    pending_ = false;
    return 0;
  }
  // Late frames make the lag shrink as they come, if slowly (a sound server handing over what
  // it held); lost ones leave it where it is, give or take the delivery's jitter.
  if (!pending_ || lag + tolerance_ / 2 < pendingLag_) {
    pending_ = true;
    pendingSince_ = counted_;
    pendingLag_ = lag;
  } else if (lag < pendingLag_) {
    pendingLag_ = lag;
  }
  // A settle of 0 reports a lag on the call that first sees it.
  if (counted_ - pendingSince_ < settle_) return 0;
  pending_ = false;
  Report(lag, "gap");
  return lag;
}

void CaptureLossMeter::OnOverrun(std::uint64_t clockFrames) {
  Report(started_ ? Lag(clockFrames) : 0, "overrun");
  pending_ = false;
  started_ = false;
}

void CaptureLossMeter::Report(std::uint64_t lost, const char* why) {
  // Counting the lost frames as received closes the lag, so the next judgement does not report
  // them again.
  counted_ += lost;
  totalLost_ += lost;
  std::fprintf(stderr, "%s: input lost (%s), at least %.3f ms long\n", device_.c_str(), why,
               1000.0 * static_cast<double>(lost) / rate_);
}

}  // namespace audio
