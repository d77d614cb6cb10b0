/*
 * Device time is a base plus the real time since that base multiplied by the scale; a change of
 * scale moves the base to the present, so device time runs on without a jump.
 */
#include "audio/drivers/virtual/virtual_clock.h"

#include <algorithm>

namespace audio::virt {

// The caller holds mutex_, so that base and scale belong together.
std::int64_t VirtualClock::NowNs_l(Steady::time_point now) const {
  auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(now - realBase_).count();
  return deviceBaseNs_ + static_cast<std::int64_t>(static_cast<double>(real) * scale_);
}

std::int64_t VirtualClock::NowNs() {
  std::lock_guard lock(mutex_);
  return NowNs_l(Steady::now());
}

void VirtualClock::SetScale(double scale) {
  std::lock_guard lock(mutex_);
  Steady::time_point now = Steady::now();
  // Comes first because it needs the old base and scale: after 2 s at 1.0, a scale of 100 reads
  // 102 s one real second later.
  deviceBaseNs_ = NowNs_l(now);
  realBase_ = now;
  scale_ = scale > 0 ? scale : 1.0;
}

double VirtualClock::Scale() {
  std::lock_guard lock(mutex_);
  return scale_;
}

std::chrono::microseconds VirtualClock::RealTimeFor(double deviceMs) {
  // Scale() takes the mutex itself, so it must not be held here.
  double us = deviceMs * 1000.0 / Scale();
  return std::chrono::microseconds(std::max<std::int64_t>(100, static_cast<std::int64_t>(us)));
}

std::chrono::nanoseconds VirtualClock::Now() const {
  std::lock_guard lock(mutex_);
  return std::chrono::nanoseconds(NowNs_l(Steady::now()));
}

std::chrono::nanoseconds VirtualClock::RealTimeFor(std::chrono::nanoseconds span) const {
  std::lock_guard lock(mutex_);
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(span.count()) / scale_));
}

std::uint64_t FramesIn(std::int64_t ns, std::uint32_t rate) {
  if (ns <= 0) return 0;
  // The 128-bit product leaves room for long runs; 10 ms at 44100 gives 441 frames.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * rate / 1000000000u);
}

}  // namespace audio::virt
