// The virtual devices' clock: real time, or real time scaled by a factor a test chooses.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "audio/device_clock.h"

namespace audio::virt {

class VirtualClock final : public DeviceClock {
 public:
  // Device time in nanoseconds since the clock was made.
  std::int64_t NowNs();
  void SetScale(double scale);
  double Scale();
  // Real time that `deviceMs` of device time takes now, at least 100 us.
  std::chrono::microseconds RealTimeFor(double deviceMs);

  // What the engines' time-outs read: a scaled clock runs them faster too.
  std::chrono::nanoseconds Now() const override;
  std::chrono::nanoseconds RealTimeFor(std::chrono::nanoseconds span) const override;

 private:
  using Steady = std::chrono::steady_clock;
  std::int64_t NowNs_l(Steady::time_point now) const;

  mutable std::mutex mutex_;  // guards the three fields below
  Steady::time_point realBase_ = Steady::now();
  std::int64_t deviceBaseNs_ = 0;
  double scale_ = 1.0;
};

// Frames of `rate` in `ns` nanoseconds, rounded down.
std::uint64_t FramesIn(std::int64_t ns, std::uint32_t rate);

}  // namespace audio::virt
