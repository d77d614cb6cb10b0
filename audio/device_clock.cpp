/*
 * Provides the steady clock as a DeviceClock shared by the whole process; it runs at real speed,
 * so RealTimeFor returns its span unchanged.
 */
#include "audio/device_clock.h"

namespace audio {
namespace {

class SteadyClock final : public DeviceClock {
 public:
  std::chrono::nanoseconds Now() const override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  std::chrono::nanoseconds RealTimeFor(std::chrono::nanoseconds span) const override {
    return span;
  }
};

}  // namespace

const DeviceClock& SteadyDeviceClock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace audio
